// Folder change signature.
//
// The newest modification time (whole seconds since the Unix epoch) and the
// number of entries of one folder level, ignoring names that begin with "."
// and "desktop.ini" / "thumbs.db" in any ASCII case. Sub-folders count as one
// entry each and are not read, so a change deep inside a chapter folder that
// leaves the series folder's own entries alone keeps the signature. An
// unreadable folder gives (0, 0). `stamp` adds what whole seconds miss: a
// digest of every counted file's nanosecond modification and change times,
// size and file number (of a sub-folder, its file number only), so a file
// replaced twice within one second still changes it. Only ever compared for equality. Costs one directory read and
// one stat per entry; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace varnel::library {

struct DirStat {
  std::uint64_t mtime = 0;
  std::uint64_t entries = 0;
  std::uint64_t stamp = 0;
  bool operator==(const DirStat&) const = default;
};

DirStat dir_stat(const std::filesystem::path& folder);

}  // namespace varnel::library
