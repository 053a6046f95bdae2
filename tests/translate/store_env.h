// The notes and history stores set up once per test process in a data
// folder of their own.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "translate/history/history.h"
#include "translate/store_dirs.h"

namespace varnel::testing {

// DATA/translate-history of this process, created on first use.
inline const std::filesystem::path& history_root() {
  // Never destroyed: the exit handler below still reads it.
  static const auto* root = [] {
    auto data = std::filesystem::temp_directory_path() / ("varnel-history-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data);
    translate::history::init(data);
    translate::llm::init(data);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(history_root().parent_path(), ec);
    });
    return new std::filesystem::path(data / "translate-history");
  }();
  return *root;
}

// DATA/translate-context of this process.
inline std::filesystem::path context_root() { return history_root().parent_path() / "translate-context"; }

// A series path no other test uses.
inline std::string fresh_series(const std::string& name = "Series") {
  static std::atomic<int> n{0};
  history_root();
  return "/library/" + name + " " + std::to_string(n++);
}

// A file of tests/translate/golden.
inline std::string golden(const std::string& name) {
  std::ifstream in(VARNEL_SOURCE_DIR "/tests/translate/golden/" + name, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing golden>";
}

// Standard output of a shell command.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace varnel::testing
