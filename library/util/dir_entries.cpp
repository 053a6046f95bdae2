#include "library/util/dir_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnel::library {
namespace {

bool stat_follow(int dirfd, std::string_view name, struct stat& st) {
  // Names in the entry buffer are NUL-terminated in place.
  return fstatat(dirfd, name.data(), &st, 0) == 0;
}

}  // namespace

DirEntries::DirEntries(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)) {}

DirEntries::~DirEntries() {
  if (fd_ >= 0) ::close(fd_);
}

int DirEntries::fd() const { return fd_; }

// The next batch of entries; false at the end or on a read error.
bool DirEntries::fill() {
  if (done_) return false;
  // A full small buffer means a large folder: read the rest in bigger steps.
  if (buf_ == small_ && end_ > kSmall / 2) {
    large_ = std::make_unique<char[]>(kLarge);
    buf_ = large_.get();
    cap_ = kLarge;
  }
  long n = ::syscall(SYS_getdents64, fd_, buf_, cap_);
  pos_ = 0;
  end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (n <= 0) done_ = true;
  return n > 0;
}

bool DirEntries::next(Entry& out) {
  if (fd_ < 0) return false;
  for (;;) {
    while (pos_ < end_) {
      const auto* d = reinterpret_cast<const dirent64*>(buf_ + pos_);
      pos_ += d->d_reclen;
      if (d->d_ino == 0) continue;  // a removed entry
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      out = Entry{name, d->d_type};
      return true;
    }
    if (!fill()) return false;
  }
}

bool DirEntries::is_dir(const Entry& e) const {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return stat_follow(fd(), e.name, st) && S_ISDIR(st.st_mode);
}

bool DirEntries::is_file(const Entry& e) const {
  if (e.d_type == DT_REG) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return stat_follow(fd(), e.name, st) && S_ISREG(st.st_mode);
}

bool dir_has_any_entry(const std::filesystem::path& folder) {
  DirEntries dir(folder);
  DirEntries::Entry e;
  return dir.next(e);
}

}  // namespace varnel::library
