/*
 * Writes whole files through POSIX calls; write_replacing puts the bytes in a temporary with
 * write_file, then renames it, so a reader of the path finds either the old contents or the new,
 * not half of them.
 */
#include "mt/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/errno_text.h"

namespace varnel::offline_mt {

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(base::errno_text(errno));
  std::size_t off = 0;
  // A write may take fewer bytes than asked, so off marks where the next one starts; an
  // interrupted call is repeated from there.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the write's own error is saved first.
      int e = errno;
      ::close(fd);
      return fail(base::errno_text(e));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(base::errno_text(errno));
  return {};
}

Result<void> write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  auto temp = path;
  // Process id and counter keep temporaries of different processes and threads apart.
  temp += "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
  auto written = write_file(temp, bytes);
  if (written && std::rename(temp.c_str(), path.c_str()) == 0) return {};
  std::string why = written ? base::errno_text(errno) : written.error();
  std::error_code ec;
  std::filesystem::remove(temp, ec);
  return fail(why);
}

}  // namespace varnel::offline_mt
