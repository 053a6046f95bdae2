// Runs a shell command for a test and returns its standard output; the
// command must exit with 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace varnel::pemlox::testing {

inline std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(f), 0) << cmd;
  return out;
}

}  // namespace varnel::pemlox::testing
