// An unnamed scratch file: bytes too large to keep in memory, parked on
// disk while one volume is written.
//
// The file has no name (O_TMPFILE, or a name unlinked at once), so nothing
// is left behind when the process dies. It is made in the folder it is
// asked for (the output folder, so the bytes stay on that disk rather than
// in a memory-backed /tmp), else in the system temporary folder. Appends
// and reads are one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::library::archive {

class ScratchFile {
 public:
  // None when neither `dir` nor the system temporary folder takes one.
  static std::optional<ScratchFile> create(const std::filesystem::path& dir);
  ScratchFile(ScratchFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile();

  // Appends `bytes`; gives their offset.
  Result<std::uint64_t> append(std::string_view bytes);
  // `size` bytes from `offset` into `out` (resized).
  Result<void> read(std::uint64_t offset, std::uint64_t size, std::string& out) const;
  std::uint64_t size() const { return size_; }

 private:
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t size_ = 0;
};

}  // namespace varnel::library::archive
