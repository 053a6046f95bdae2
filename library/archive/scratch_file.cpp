/*
 * Provides a temporary file without a name, to which bytes are appended and from which they are
 * read back by offset. append returns the offset its bytes start at, and read takes such an offset
 * with a size. The file's space is freed when the destructor closes its descriptor.
 */
#include "library/archive/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/errno_text.h"

namespace varnel::library::archive {
namespace fs = std::filesystem;

namespace {

int open_unnamed(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Network shares and some file systems have no O_TMPFILE.
  std::string name = (dir / ".varnel-scratch-XXXXXX").string();
  fd = ::mkstemp(name.data());
  if (fd < 0) return -1;
  // With the name gone, the data lives only as long as the descriptor, even if the process is
  // killed.
  if (::unlink(name.c_str()) != 0) {
    ::close(fd);
    ::unlink(name.c_str());
    return -1;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

std::optional<ScratchFile> ScratchFile::create(const fs::path& dir) {
  int fd = dir.empty() ? -1 : open_unnamed(dir);
  // An empty or unusable `dir` falls back to the system's temporary folder.
  if (fd < 0) {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (!ec) fd = open_unnamed(tmp);
  }
  if (fd < 0) return std::nullopt;
  return ScratchFile(fd);
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ScratchFile::append(std::string_view bytes) {
  const std::uint64_t at = size_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Writes at an explicit offset, so a failed append leaves size_ alone and the next one
    // overwrites its remains.
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(base::errno_text(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return at;
}

Result<void> ScratchFile::read(std::uint64_t offset, std::uint64_t size, std::string& out) const {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size` bytes; errno isn't set then, so EIO stands in.
    if (n <= 0) return fail(base::errno_text(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace varnel::library::archive
