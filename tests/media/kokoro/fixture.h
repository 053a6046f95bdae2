// What the speech engine's tests share: a temporary folder, the package
// server of fixture.py on 127.0.0.1, packages packed with tar at test time,
// and the engine folder of a test HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "media/kokoro/child.h"

namespace varnel::kokoro::testing {

namespace fs = std::filesystem;

inline void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Bytes that gzip cannot shrink, the same on every run.
inline std::string noise(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = fs::temp_directory_path() / ("varnel-kokoro-" + tag + "-XXXXXX");
    std::string t = path_.string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void run_ok(const std::vector<std::string>& argv) {
  auto r = run(argv);
  ASSERT_TRUE(r && *r) << argv[0] << " " << argv[1];
}

// A .tar.gz of `files` (names relative to the archive's top).
inline std::string package(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir t("pkg");
  for (const auto& [name, bytes] : files) write(t.path() / "in" / name, bytes);
  fs::create_directories(t.path() / "in");
  run_ok({"tar", "-czf", (t.path() / "p.tar.gz").string(), "-C", (t.path() / "in").string(), "."});
  return slurp(t.path() / "p.tar.gz");
}

// fixture.py serve: files under root(), requests logged beside it.
class Server {
 public:
  Server() {
    auto c = Child::start(
        {KOKORO_PYTHON, VARNEL_SOURCE_DIR "/tests/media/kokoro/fixture.py", "serve", (dir_.path() / "root").string()},
        {.pipe_in = true, .pipe_out = true, .err = Child::Err::Inherit});
    if (!c) throw std::runtime_error(c.error());
    child_.emplace(std::move(*c));
    std::string port;
    char ch;
    while (child_->read_exact(&ch, 1) && ch != '\n') port += ch;
    origin_ = "http://127.0.0.1:" + port;
    fs::create_directories(root());
  }
  fs::path root() const { return dir_.path() / "root"; }
  const std::string& origin() const { return origin_; }
  std::string requests() const { return slurp(dir_.path() / "root.requests"); }

 private:
  TempDir dir_{"server"};
  std::optional<Child> child_;
  std::string origin_;
};

}  // namespace varnel::kokoro::testing
