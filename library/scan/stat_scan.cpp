/*
 * Gathers a path, time and entry count per series folder without looking inside chapters.
 * Candidate names come from the caller's list or the root's listing, then pass one shared filter
 * before the folder's figures are read on the calling thread.
 */
#include "library/scan/stat_scan.h"

#include <filesystem>

#include "library/model/dir_stat.h"
#include "library/model/names.h"
#include "library/scan/scan.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"

namespace varnel::library {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const SeriesStat& s) {
  j = {{"path", s.path}, {"mtime", s.mtime}, {"entries", s.entries}};
}

namespace {

bool usable_name(std::string_view n) {
  // Keeps a caller's name to one component, so the joined path stays directly under the root:
  // "a/b" and ".." are dropped.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\\') == std::string_view::npos;
}

}  // namespace

Result<std::vector<SeriesStat>> scan_library_stat_blocking(const std::string& root,
                                                           const std::optional<std::vector<std::string>>& only) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("Not a folder: " + root);
  std::vector<std::string> names;
  if (only) {
    for (const auto& n : *only)
      if (usable_name(n)) names.push_back(n);
  } else {
    DirEntries dir(root);
    DirEntries::Entry e;
    while (dir.next(e)) names.emplace_back(e.name);
  }
  std::vector<SeriesStat> out;
  for (const auto& name : names) {
    // Records gathered before the stop are returned as a success.
    if (SCAN_STOP.load()) break;
    if (name.starts_with('.') || !is_valid_utf8(name)) continue;
    fs::path folder = fs::path(root) / name;
    if (!fs::is_directory(folder, ec)) continue;
    DirStat st = dir_stat(folder);
    out.push_back({path_text(folder), st.mtime, st.entries});
  }
  return out;
}

}  // namespace varnel::library
