#include "library/model/folder_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "library/model/names.h"

namespace varnel::library {

FolderListing::FolderListing(const std::filesystem::path& folder) : path_(folder), dir_(folder) {
  DirEntries::Entry e;
  while (dir_.next(e)) {
    Entry out{std::string(e.name)};
    if (e.d_type == DT_DIR) {
      out.dir = true;
    } else if (e.d_type == DT_REG) {
      out.file = true;
    } else if (e.d_type == DT_LNK || e.d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dir_.fd(), e.name.data(), &st, 0) == 0) {
        out.dir = S_ISDIR(st.st_mode);
        out.file = S_ISREG(st.st_mode);
      }
    }
    entries_.push_back(std::move(out));
  }
}

bool FolderListing::may_hold_folder(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.dir && e.name.size() == name.size() && ascii_lower(e.name) == wanted;
  });
}

DirStat FolderListing::stat() const {
  if (stat_) return *stat_;
  DirStat out;
  for (const auto& e : entries_) {
    if (e.name.starts_with('.')) continue;
    auto lowered = ascii_lower(e.name);
    if (lowered == "desktop.ini" || lowered == "thumbs.db") continue;
    ++out.entries;
    struct stat st;
    if (fstatat(dir_.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtim.tv_sec > 0)
      out.mtime = std::max(out.mtime, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  }
  stat_ = out;
  return out;
}

}  // namespace varnel::library
