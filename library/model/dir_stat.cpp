#include "library/model/dir_stat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "library/model/names.h"
#include "library/util/dir_entries.h"

namespace varnel::library {

DirStat dir_stat(const std::filesystem::path& folder) {
  DirEntries dir(folder);
  DirStat out;
  DirEntries::Entry e;
  while (dir.next(e)) {
    if (e.name.starts_with('.')) continue;
    auto lowered = ascii_lower(e.name);
    if (lowered == "desktop.ini" || lowered == "thumbs.db") continue;
    ++out.entries;
    struct stat st;
    if (fstatat(dir.fd(), e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtim.tv_sec > 0)
      out.mtime = std::max(out.mtime, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  }
  return out;
}

}  // namespace varnel::library
