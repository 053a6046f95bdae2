/*
 * Lists a folder's volume files in lower-case name order by sorting indices over keys worked out
 * beforehand, then moving the paths out in that order. The second listing filters the first.
 */
#include "library/model/volume_listing.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "library/model/names.h"
#include "library/model/volume_files.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"
#include "library/util/unicode_lower.h"

namespace varnel::library {

namespace fs = std::filesystem;

std::vector<fs::path> volume_files(const fs::path& folder) {
  std::vector<fs::path> files;
  DirEntries dir(folder);
  DirEntries::Entry e;
  while (dir.next(e))
    if (is_volume_file_ext(ext_lower(e.name)) && dir.is_file(e)) files.push_back(folder / e.name);
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& f : files) {
    std::string name = f.filename().native();
    // A name that is not UTF-8 gets an empty key, so such files come first, in the order the
    // folder was read.
    keys.push_back(is_valid_utf8(name) ? unicode_lower(name) : std::string());
  }
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<fs::path> out;
  out.reserve(files.size());
  // Each index occurs once in `order`, so no path is moved from twice.
  for (auto i : order) out.push_back(std::move(files[i]));
  return out;
}

std::vector<fs::path> listed_volume_files(const fs::path& folder) {
  auto files = volume_files(folder);
  std::erase_if(files, [](const fs::path& f) { return !is_valid_utf8(f.filename().native()); });
  return files;
}

}  // namespace varnel::library
