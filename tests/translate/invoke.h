// Runs `varnel --invoke NAME JSON` with its own data and cache folders.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::testing {

// The status is the shell's exit code, or -1 when the shell did not exit normally, for instance
// after a signal.
struct Answer {
  int status;
  std::string out;  // standard output without its final line feed
};

// A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The name goes in unquoted, so it must be a plain shell word. Standard error is dropped, so tests
// see error texts through standard output.
inline Answer invoke_in(const std::filesystem::path& home, const std::string& name,
                        const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
  std::string cmd = "env XDG_CACHE_HOME=" + shell_quoted((home / "cache").string()) +
                    " XDG_DATA_HOME=" + shell_quoted((home / "data").string()) + " " VARNEL_EXE " --invoke " + name +
                    " " + shell_quoted(args.dump()) + " 2>/dev/null";
  Answer a{};
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) a.out.append(buf, n);
  // pclose waits for the shell and returns its wait status, which the macros below take apart.
  int st = ::pclose(p);
  a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (!a.out.empty() && a.out.back() == '\n') a.out.pop_back();
  return a;
}

}  // namespace varnel::testing
