// Fixtures for page reading: images made with libvips, ZIP files from the
// shared builder, and archives made with the system's archivers.
#pragma once

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace varnel::testing {

inline std::string image_bytes(int w, int h, const char* suffix = ".jpg") {
  static std::once_flag once;
  std::call_once(once, [] { vips_init("test"); });
  VipsImage* img = nullptr;
  vips_black(&img, w, h, "bands", 3, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  vips_image_write_to_buffer(img, suffix, &buf, &len, nullptr);
  g_object_unref(img);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What `cmd`, run with /bin/sh, writes to standard output.
inline std::string sh_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Runs `cmd` with /bin/sh inside `dir`; true on exit status 0.
inline bool sh_in(const std::filesystem::path& dir, const std::string& cmd) {
  return std::system(("cd '" + dir.string() + "' && { " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace varnel::testing
