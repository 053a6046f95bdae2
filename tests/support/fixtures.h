// The ready-made RAR archives the tests read. They live outside the
// repository, in shared/fixtures beside the checkout (CI lays out a clone
// the same way), or wherever VARNEL_FIXTURES_DIR was set at configure time.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnel::testing {

inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(VARNEL_FIXTURES_DIR) / name;
}

// Why the fixture `name` cannot be used; empty when it is there.
inline std::string missing_fixture(std::string_view name) {
  const std::filesystem::path p = fixture_path(name);
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return {};
  return "the test fixture " + p.string() +
         " is missing: lay the shared fixtures beside the checkout (../shared/fixtures) or configure with "
         "-DVARNEL_FIXTURES_DIR=DIR";
}

// CI always has the fixtures: a missing one fails there instead of skipping.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false";
}

}  // namespace varnel::testing

// Declares `var`, the path of the fixture `name` ("archives/rar.rar"); when
// it is missing the test is skipped with the reason, or fails under CI.
#define VARNEL_FIXTURE(var, name)                                                             \
  const std::filesystem::path var = ::varnel::testing::fixture_path(name);                    \
  if (std::string why_##var = ::varnel::testing::missing_fixture(name); !why_##var.empty()) { \
    if (::varnel::testing::in_ci()) FAIL() << why_##var;                                      \
    GTEST_SKIP() << why_##var;                                                                \
  }
