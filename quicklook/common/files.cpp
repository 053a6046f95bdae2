/*
 * Finds and reads files shipped with the program, and writes the finished output. Reading tries
 * fixed places relative to the running executable, while writing either fills an empty file
 * already at the target or builds a temporary and renames it into place.
 */
#include "quicklook/common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

namespace varnel::quicklook {

namespace {

std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_resource(std::string_view name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto dir = exe.parent_path();
  for (const auto& p : {dir / name, dir.parent_path() / "share" / "varnel" / name}) {
    // A candidate that exists but cannot be read falls through to the next one.
    if (std::filesystem::is_regular_file(p, ec))
      if (auto bytes = read_whole(p)) return bytes;
  }
  return std::nullopt;
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return false;
    // write() may take fewer bytes than asked, so the next round continues from done.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  // A thumbnail factory hands us a temporary file it has made and reads it
  // back through its own descriptor: fill that file in place.
  struct stat st {};
  // lstat() does not follow links, so a symbolic link goes to the rename branch and is itself
  // replaced.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    if (!ok) (void)::ftruncate(fd, 0);
    ok = ::close(fd) == 0 && ok;
    return ok;
  }
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The temporary shares the target's folder because rename() cannot cross file systems.
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  // mkstemp() creates the file readable by its owner alone.
  ok = ok && ::fchmod(fd, 0644) == 0;
  // close() stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

}  // namespace varnel::quicklook
