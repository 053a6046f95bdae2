// Small folder trees made at test time, removed when the test ends.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace varnel::testing {

// Gives a test its own folder under the system's temporary directory, emptied and created by the
// constructor and deleted with its contents by the destructor. The helpers take paths relative to
// it, create the folders they need and return the full path.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter separates objects within
    // one program.
    path_ = std::filesystem::temp_directory_path() /
            ("varnel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a killed run may have left this path behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  // Writes `rel` (creating its folders) with `bytes`.
  std::filesystem::path file(const std::string& rel, const std::string& bytes = "x") const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // A chapter folder `rel` holding `pages` images.
  std::filesystem::path chapter(const std::string& rel, int pages = 2) const {
    auto p = dir(rel);
    // Zero-pads to three digits: page 7 gives "1007", then "007.jpg". Beyond 999 pages the names
    // repeat.
    for (int i = 1; i <= pages; ++i) file(rel + "/" + std::to_string(1000 + i).substr(1) + ".jpg");
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace varnel::testing
