/*
 * Reads one folder level in the constructor and answers later questions from that snapshot. The
 * folder's descriptor stays open in dir_, so link targets and signature stats are looked up
 * relative to it. stat() does its work once and fills stamps_ along the way; until then stamp_of
 * has nothing to return.
 */
#include "library/model/folder_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "library/model/names.h"

namespace varnel::library {

namespace {

// FNV-1a 64 over the fields of one entry that a rewrite changes. A folder
// counts by its file number alone: its times move with every change inside it.
std::uint64_t entry_stamp(const struct stat& st) {
  const bool folder = S_ISDIR(st.st_mode);
  const std::uint64_t fields[] = {folder ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                  folder ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                                  folder ? 0 : static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                                  folder ? 0 : static_cast<std::uint64_t>(st.st_ctim.tv_nsec),
                                  folder ? 0 : static_cast<std::uint64_t>(st.st_size),
                                  static_cast<std::uint64_t>(st.st_ino)};
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Each field is fed in low byte first, so the digest does not depend on the machine's byte
  // order.
  for (std::uint64_t f : fields)
    for (int i = 0; i < 8; ++i) {
      h ^= (f >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  return h;
}

}  // namespace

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
      // Flags of 0 follow links, so a link to a folder counts as a folder. A dangling link stays
      // listed with both flags false.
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

const FolderListing::Stamp* FolderListing::stamp_of(std::size_t entry) const {
  return entry < stamps_.size() && stamps_[entry] ? &*stamps_[entry] : nullptr;
}

DirStat FolderListing::stat() const {
  if (stat_) return *stat_;
  DirStat out;
  // Kept parallel to entries_, so one index serves both; skipped or failed entries stay empty.
  stamps_.assign(entries_.size(), std::nullopt);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    if (e.name.starts_with('.')) continue;
    auto lowered = ascii_lower(e.name);
    if (lowered == "desktop.ini" || lowered == "thumbs.db") continue;
    // Counted before the stat, so an entry that cannot be read still shows in the signature.
    ++out.entries;
    struct stat st;
    if (fstatat(dir_.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    stamps_[i] = Stamp{S_ISDIR(st.st_mode), st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    // A time before 1970 would become a huge number in the unsigned cast and win every later max.
    if (st.st_mtim.tv_sec > 0) out.mtime = std::max(out.mtime, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    // Summed, so the order the folder lists its entries in does not matter.
    out.stamp += entry_stamp(st);
  }
  stat_ = out;
  return out;
}

}  // namespace varnel::library
