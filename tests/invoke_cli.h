// Runs one command through the real program (`varnel --invoke`), with its
// own cache folder, for tests that check what the program wrote.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace varnel::testing {

struct CliRun {
  int status = -1;
  std::string out;  // the result, or the failure text
  std::string err;  // the events, one JSON line each
};

// `work` holds the arguments, stderr and the XDG cache folder "xdg-cache".
inline CliRun invoke_cli(const std::string& exe, const std::filesystem::path& work, const std::string& name,
                         const nlohmann::ordered_json& args) {
  const std::filesystem::path args_file = work / "args.json", err_file = work / "stderr.txt";
  std::ofstream(args_file, std::ios::binary) << args.dump();
  std::string cmd = "XDG_CACHE_HOME='" + (work / "xdg-cache").string() + "' " + exe + " --invoke " + name +
                    " \"$(cat '" + args_file.string() + "')\" 2>'" + err_file.string() + "'";
  CliRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(err_file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  r.err = s.str();
  return r;
}

}  // namespace varnel::testing
