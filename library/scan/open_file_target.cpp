/*
 * Maps a file path to a series folder and a chapter index. It settles on the folder first, then
 * walks that folder's cached chapter list for one whose path covers the file. Paths are compared
 * by components as text: symbolic links and ".." are not resolved.
 */
#include "library/scan/open_file_target.h"

#include <filesystem>
#include <vector>

#include "library/model/chapter_cache.h"
#include "library/util/path_text.h"
#include "shell/open_files.h"

namespace varnel::library {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const OpenFileTarget& t) {
  j = {{"series_path", t.series_path}, {"chapter_index", t.chapter_index}};
}

namespace {

// The path's components with repeated separators and inner "." dropped.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}

// `prefix` equals `p` or is a whole-component prefix of it.
bool under(const fs::path& p, const fs::path& prefix) {
  auto a = components(p), b = components(prefix);
  // The size test comes first, so equal cannot read past the end of a. Whole components are
  // compared: "/a/b" covers "/a/b/c" but not "/a/bc".
  return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

}  // namespace

Result<OpenFileTarget> open_file_target(const std::string& file, const std::optional<std::string>& series_path) {
  // Held until the function returns, so the chapter listing below is covered too.
  open_files::ForegroundGuard guard;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("File not found: " + file);
  fs::path target(file);
  fs::path series;
  if (series_path && under(target, *series_path)) {
    series = *series_path;
  } else {
    series = target.parent_path();
    // A bare relative name such as "x.cbz" has one component and an empty parent, leaving no
    // folder to list.
    if (components(target).size() < 2 || series.empty()) return fail("File has no folder");
  }
  auto chapters = list_chapters_cached(series);
  // A null list skips the loop and ends in the failure below. An archive chapter matches by being
  // the file itself, a folder chapter by containing it; the first match wins.
  for (std::size_t i = 0; chapters && i < chapters->size(); ++i) {
    if (under(target, (*chapters)[i].path)) return OpenFileTarget{path_text(series), i};
  }
  return fail("Varnel can't read this file");
}

}  // namespace varnel::library
