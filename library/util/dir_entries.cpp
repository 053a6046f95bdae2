#include "library/util/dir_entries.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace varnel::library {
namespace {

bool stat_follow(int dirfd, std::string_view name, struct stat& st) {
  // Names from readdir are NUL-terminated in place.
  return fstatat(dirfd, name.data(), &st, 0) == 0;
}

}  // namespace

DirEntries::DirEntries(const std::filesystem::path& folder) { dir_ = opendir(folder.c_str()); }

DirEntries::~DirEntries() {
  if (dir_) closedir(dir_);
}

int DirEntries::fd() const { return dir_ ? dirfd(dir_) : -1; }

bool DirEntries::next(Entry& out) {
  if (!dir_) return false;
  while (dirent* d = readdir(dir_)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    out = Entry{name, d->d_type};
    return true;
  }
  return false;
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
