// One read of a folder level, shared by every rule a scan applies to a
// series folder: the volume-folder test, the root volume formats, the
// probes of organized output folders, the flat chapter listing and the
// change signature. Each of those also has a path form that makes its own
// listing.
//
// Entry types follow links, as DirEntries::is_dir/is_file do. The folder
// stays open while the listing lives, so the signature's stats are taken on
// first use, relative to it. An unreadable folder lists no entries. One
// thread at a time.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/model/dir_stat.h"
#include "library/util/dir_entries.h"

namespace varnel::library {

class FolderListing {
 public:
  struct Entry {
    std::string name;
    bool dir = false;   // a folder, or a link to one
    bool file = false;  // a regular file, or a link to one
  };

  explicit FolderListing(const std::filesystem::path& folder);
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // False when the folder could not be opened (then it lists nothing).
  bool opened() const { return dir_.ok(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Whether opening `path() / name` may find a folder: an entry that is a
  // folder bears the name in some ASCII case (a share may ignore case). A
  // false answer spares opening a folder that is not there.
  bool may_hold_folder(std::string_view name) const;

  // dir_stat of the folder, from this listing.
  DirStat stat() const;

  // The entry's own file as stat() found it (links not followed); null
  // before stat() and for an entry it did not count or could not stat.
  struct Stamp {
    bool folder = false;  // a folder itself, not a link to one
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
  };
  const Stamp* stamp_of(std::size_t entry) const;

  // Set by the chapter cache for its own listings: sub-folders seen to hold
  // only files may be answered from what it remembers of them.
  mutable bool recall_plain_folders = false;

  // volume_folders' answer for this folder, kept by it for the listing's
  // life (the sub-folders holding entries included).
  struct VolumeFolders {
    std::optional<std::vector<std::filesystem::path>> found;
    std::unordered_set<std::string> nonempty;
  };
  mutable std::optional<VolumeFolders> volume_folders_memo;

 private:
  std::filesystem::path path_;
  DirEntries dir_;
  std::vector<Entry> entries_;
  mutable std::optional<DirStat> stat_;
  mutable std::vector<std::optional<Stamp>> stamps_;
};

}  // namespace varnel::library
