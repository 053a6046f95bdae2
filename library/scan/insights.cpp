/*
 * Surveys the folders directly under a library root and reports on those that hold chapters. For
 * each such folder it lists the chapters, derives warnings from their numbers, and measures size
 * and file types on disk; the results are sorted by size at the end. Folders without chapters are
 * left out of the report, not treated as errors.
 */
#include "library/scan/insights.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "library/model/chapters.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volumes.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"

namespace varnel::library {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const InspectorSeries& s) {
  nlohmann::ordered_json formats = nlohmann::ordered_json::array();
  // Formats go out as an array of pairs, such as [["cbz",12],["jpg",3]], which keeps their order.
  for (const auto& [ext, n] : s.formats) formats.push_back({ext, n});
  j = {{"title", s.title},       {"path", s.path},         {"bytes", s.bytes},
       {"chapters", s.chapters}, {"warnings", s.warnings}, {"formats", formats}};
}

namespace {

// Thousandths, rounded half away from zero, saturating; NaN gives 0.
std::int64_t number_key(double n) {
  if (std::isnan(n)) return 0;
  double k = std::round(n * 1000.0);
  // The limits come before the cast, as converting an out-of-range double is undefined. The
  // constant rounds to 2^63 as a double, one past INT64_MAX, hence >=.
  if (k >= 9223372036854775807.0) return INT64_MAX;
  if (k <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(k);
}

// Warnings follow chapter order. The first chapter with a number passes and later ones are
// reported, so three chapters numbered 5 give two warnings. Chapters without a number never enter
// `seen`.
std::vector<std::string> chapter_warnings(const std::vector<Chapter>& chapters) {
  std::vector<std::string> out;
  std::set<std::int64_t> seen;
  for (const auto& c : chapters) {
    if (!c.number) {
      out.push_back("Unrecognized chapter name: " + c.label);
    } else if (!seen.insert(number_key(*c.number)).second) {
      out.push_back("Duplicate chapter number: " + format_number(*c.number));
    }
  }
  return out;
}

}  // namespace

Result<std::vector<InspectorSeries>> library_insights_impl(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("Choose a library folder first");
  DirEntries dir(root);
  if (!dir.ok()) {
    // Copied at once, before another call can overwrite errno.
    int err = errno;
    return fail(std::strerror(err));
  }
  std::vector<InspectorSeries> out;
  DirEntries::Entry e;
  while (dir.next(e)) {
    // Skips hidden entries, plain files and names that are not UTF-8; the name becomes the title,
    // and the JSON library refuses to write invalid UTF-8.
    if (e.name.empty() || e.name.starts_with('.') || !is_valid_utf8(e.name) || !dir.is_dir(e)) continue;
    if (is_generated_dir_name(e.name)) continue;
    fs::path folder = fs::path(root) / e.name;
    auto chapters = list_chapters_impl(folder, true);
    if (chapters.empty()) continue;
    InspectorSeries s;
    s.title = std::string(e.name);
    s.path = path_text(folder);
    s.chapters = chapters.size();
    s.warnings = chapter_warnings(chapters);
    if (!organized_output_formats(folder).empty()) s.warnings.push_back("Contains existing organized output");
    // A fresh map per series, so counts do not carry over. dir_size_and_formats fills it and
    // returns the byte total; the map's key order becomes the order of `formats`.
    std::map<std::string, std::uint64_t> formats;
    s.bytes = dir_size_and_formats(folder, formats);
    s.formats.assign(formats.begin(), formats.end());
    out.push_back(std::move(s));
  }
  // Stable, so series of equal size keep the order in which the directory listed them.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace varnel::library
