// One level of a folder, read with the operating system's directory calls.
//
// The listings read thousands of folders per scan, so this avoids building
// a path object per entry: each entry comes as its name plus a lazily
// resolved type (symbolic links followed). "." and ".." are never given.
// Entries that fail to read are skipped. Any thread.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace varnel::library {

class DirEntries {
 public:
  explicit DirEntries(const std::filesystem::path& folder);
  ~DirEntries();
  DirEntries(const DirEntries&) = delete;
  DirEntries& operator=(const DirEntries&) = delete;

  // False when the folder could not be opened.
  bool ok() const { return fd_ >= 0; }

  struct Entry {
    std::string_view name;
    // The type as the folder reports it (DT_UNKNOWN, DT_LNK are resolved
    // by is_dir()/is_file() with a stat that follows links).
    unsigned char d_type;
  };

  // The next entry, or false at the end.
  bool next(Entry& out);

  // Type tests for the entry last returned by next(), following links.
  bool is_dir(const Entry& e) const;
  bool is_file(const Entry& e) const;
  // The raw file descriptor, for fstatat on entry names.
  int fd() const;

 private:
  bool fill();

  int fd_ = -1;
  // Entries are read straight into a small buffer held here, which serves
  // the common folder of a few dozen names in one read; a folder that fills
  // it moves on to a larger one.
  static constexpr std::size_t kSmall = 2048;
  static constexpr std::size_t kLarge = 32768;
  alignas(8) char small_[kSmall];
  std::unique_ptr<char[]> large_;
  char* buf_ = small_;
  std::size_t cap_ = kSmall;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

// True when `folder` can be opened and yields at least one entry.
bool dir_has_any_entry(const std::filesystem::path& folder);

}  // namespace varnel::library
