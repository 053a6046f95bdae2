/*
 * Turns a series folder, or the list of files one run wrote, into numbered volumes and has covers
 * baked into them. add_volume_covers picks the files, numbered_cbz_volumes reads their numbers,
 * and cover_lookup_names supplies the names for the MangaDex search. The covers found go to
 * mangadex::insert_covers, and the result counts the volumes changed against those considered. The
 * registered command wraps this and forwards progress as app events.
 */
#include "sources/covers/bake.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "base/utf8.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/pages/page_epoch.h"
#include "library/util/path_text.h"
#include "shell/dispatcher.h"
#include "sources/cover_insert.h"
#include "sources/mangadex.h"

namespace varnel::sources {
namespace fs = std::filesystem;

namespace {

// Converting a double outside the target's range is undefined, so such values are clamped first.
// The upper literal rounds to 2^63 as a double, hence >= and not >. 7.5 gives 7, -1.5 gives -1 and
// NaN gives 0.
std::int64_t truncate_number(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return library::ascii_lower(a) == library::ascii_lower(b);
}

}  // namespace

nlohmann::ordered_json to_json(const CoverBakeResult& r) {
  nlohmann::ordered_json j;
  j["added"] = r.added;
  j["total"] = r.total;
  return j;
}

std::vector<std::pair<std::int64_t, fs::path>> numbered_cbz_volumes(const std::vector<fs::path>& files) {
  std::vector<std::pair<std::int64_t, fs::path>> out;
  for (const auto& file : files) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || library::ext_lower(file.filename().native()) != "cbz") continue;
    std::string name = file.filename().native();
    // A name that is not valid UTF-8 reaches the number parsers as empty text, not as broken
    // bytes.
    if (!base::is_valid_utf8(name)) name.clear();
    auto number = library::marker_volume_num(name);
    if (!number) number = library::parse_num(name);
    if (!number) continue;
    out.emplace_back(truncate_number(*number), file);
  }
  // Files that share a number keep their input order, and each of them stays in the list as a
  // volume of its own.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<fs::path> folder_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Uses increment(ec) because a range-based for would throw on a read error. An error ends the
  // walk and keeps what was gathered; a folder that cannot be opened gives an empty list. The
  // order is whatever the file system yields.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

std::vector<std::string> cover_lookup_names(const fs::path& series, const std::string& title) {
  std::vector<std::string> names;
  std::string trimmed(base::trim_white_space(title));
  if (!trimmed.empty()) names.push_back(trimmed);
  std::string folder = series.lexically_normal().filename().native();
  // A path with a trailing slash, such as "/manga/Foo/", has an empty file name; its parent path
  // "/manga/Foo" then yields "Foo".
  if (folder.empty()) folder = series.lexically_normal().parent_path().filename().native();
  if (folder.empty() || !base::is_valid_utf8(folder)) folder = "series";
  const auto folder_trimmed = base::trim_white_space(folder);
  if (folder_trimmed.empty()) return names;
  // Trimming serves the blank test and this comparison only; the folder name is added as it stands
  // on disk. Title " Foo " with folder "foo" gives just "Foo".
  for (const auto& n : names)
    if (ascii_equal_ignoring_case(n, folder_trimmed)) return names;
  names.push_back(folder);
  return names;
}

Result<CoverBakeResult> add_volume_covers(const fs::path& series, const std::string& title,
                                          const std::optional<std::vector<fs::path>>& only,
                                          const CoverBakeProgress& progress) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return fail("Not a folder: " + library::path_text(series));
  std::vector<std::pair<std::int64_t, fs::path>> volumes;
  if (only) {
    // Only what this run wrote: an EPUB or PDF run leaves older CBZ sets be.
    volumes = numbered_cbz_volumes(*only);
    if (volumes.empty()) return CoverBakeResult{};
  } else {
    auto out_dir = library::organized_output_dir(series);
    if (!out_dir) return fail("This series has no organized .cbz volumes yet — organize it into volumes first.");
    volumes = numbered_cbz_volumes(folder_files(*out_dir));
  }
  if (volumes.empty()) return fail("No .cbz volumes found to add covers to (covers can only be baked into .cbz).");

  std::set<std::int64_t> wanted;
  for (const auto& v : volumes) wanted.insert(v.first);
  // Volumes 1, 2 and 12 give the set {1, 2, 12} and the highest number, 12, as the count. The set
  // cannot be empty here, since empty volumes returned above, so rbegin is valid.
  auto covers = mangadex::resolve_covers(cover_lookup_names(series, title), wanted, *wanted.rbegin());
  if (!covers) return fail(covers.error());
  if (covers->empty()) return fail("Couldn't match this series on MangaDex to fetch its covers.");

  auto inserted = mangadex::insert_covers(progress, *covers, volumes);
  if (!inserted.empty()) library::bump_epoch();
  // Volumes without a cover or with a failed insert lower only the first number; they do not make
  // the call fail.
  return CoverBakeResult{inserted.size(), volumes.size()};
}

void register_cover_commands() {
  register_command("add_volume_covers", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto title = c.args.req<std::string>("title");
    auto files = c.args.opt<std::vector<std::string>>("files");
    std::optional<std::vector<fs::path>> only;
    // An absent list means the whole output folder, while a present but empty one means no volumes
    // at all, so the two must stay distinct.
    if (files) only.emplace(files->begin(), files->end());
    App& app = c.app;
    auto progress = [&app](std::uint64_t done, std::uint64_t total) {
      json payload = json::object();
      payload["done"] = done;
      payload["total"] = total;
      payload["label"] = "Adding covers…";
      app.emit("organize:progress", payload);
    };
    auto r = add_volume_covers(path, title, only, progress);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
}

}  // namespace varnel::sources
