// The program as it ships (linked with the test switches off) keeps the
// build's origins and page policy whatever the tests' variables say.
#include <gtest/gtest.h>

#include <string>

#include "tests/invoke_cli.h"
#include "tests/library/fixture.h"
#include "tests/served_cli.h"

namespace varnel::testing {
namespace {

// Runs the shipped executable with and without two test variables and expects the same origins and
// the same page policy. The string goes in front of the command, so its trailing space is needed,
// and env hands the variables to that one child rather than to the test process.
constexpr const char* kSwitches = "env VARNEL_TEST_ORIGINS_PORT=41000 VARNEL_TEST_AUTH_INTEGRITY=sha384-abc ";

std::string page_policy(const std::filesystem::path& dir, const std::string& prefix) {
  std::filesystem::create_directories(dir);
  Served served(VARNEL_SHIPPED_EXE, dir, prefix);
  auto page = served.get("/");
  EXPECT_EQ(page.status, 200);
  return page.headers["content-security-policy"];
}

TEST(ShippedProgram, IgnoresTheTestOriginsPort) {
  TempDir dir;
  auto plain = invoke_cli(VARNEL_SHIPPED_EXE, dir.path(), "app_origins", nlohmann::ordered_json::object());
  auto asked = invoke_cli(std::string(kSwitches) + VARNEL_SHIPPED_EXE, dir.path(), "app_origins",
                          nlohmann::ordered_json::object());
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(asked.out, plain.out);
  EXPECT_EQ(plain.out.find("127.0.0.1"), std::string::npos) << plain.out;

  const std::string policy = page_policy(dir.path() / "plain", "");
  // Two empty policies would compare equal and prove nothing.
  ASSERT_FALSE(policy.empty());
  EXPECT_EQ(page_policy(dir.path() / "asked", kSwitches), policy);
  // The shortened port also matches 41000 to 41009, so origins numbered upward from the variable's
  // port are caught as well.
  EXPECT_EQ(policy.find("127.0.0.1:4100"), std::string::npos) << policy;
}

}  // namespace
}  // namespace varnel::testing
