/*
 * Adds up what the history folder holds and deletes it by series or as a whole. list and total
 * walk the series folders and the chapter files in each, while stats and detail go straight to one
 * series folder. The two walkers hand entries to a callback that adds to the caller's local
 * result. They take no lock themselves, so a caller must hold FILES before it starts one.
 */
#include "translate/history/overview.h"

#include <algorithm>
#include <functional>
#include <set>

#include "base/utf8.h"
#include "translate/store_files.h"

namespace varnel::translate::history {
namespace {

namespace fs = std::filesystem;

// The corrections list shares the folder with the chapter files. Without this test it would add to
// the byte counts and make a folder count in total.
bool is_chapter_file(const fs::path& p) { return p.extension() == ".json" && p.stem() != "corrections"; }

// Calls `fn` with each entry of `folder` that is a chapter file and its size
// (0 when its metadata cannot be read). False when the folder cannot be listed.
bool each_chapter_file(const fs::path& folder, const std::function<void(const fs::path&, std::uint64_t)>& fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    // A failure partway ends the walk but keeps what `fn` has already seen, and the result is
    // still true.
    if (ec) break;
    const auto& p = it->path();
    if (!is_chapter_file(p)) continue;
    std::error_code size_ec;
    auto size = it->file_size(size_ec);
    fn(p, size_ec ? 0 : size);
  }
  return true;
}

// Each entry of the history folder, skipping the ones that cannot be read.
void each_series_folder(const fs::path& root, const std::function<void(const fs::path&)>& fn) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Plain files are passed on too. each_chapter_file cannot list them, so they add nothing to
    // list or total, and clear_all checks for folders itself.
    fn(it->path());
  }
}

std::string title_of(const std::string& series) {
  std::string_view s = series;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  // "/manga/One/" has lost its trailing slash by now and gives "One". For "/" the part after the
  // slash is empty, so the whole name is used.
  auto slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == ".." || last == "/") return base::lossy_utf8(series);
  return base::lossy_utf8(last);
}

}  // namespace

void to_json(json& j, const SeriesSummary& s) {
  j = json{{"series", s.series}, {"title", s.title}, {"pages", s.pages},    {"chapters", s.chapters},
           {"bytes", s.bytes},   {"last", s.last},   {"targets", s.targets}};
}
void to_json(json& j, const ChapterPages& c) { j = json{{"chapter", c.chapter}, {"pages", c.pages}}; }
void to_json(json& j, const Stats& s) { j = json{{"pages", s.pages}, {"chapters", s.chapters}, {"bytes", s.bytes}}; }

std::vector<SeriesSummary> list() {
  auto root = dir();
  if (!root) return {};
  base::MutexLock lock(FILES);
  std::vector<SeriesSummary> out;
  each_series_folder(*root, [&](const fs::path& folder) {
    SeriesSummary s;
    each_chapter_file(folder, [&](const fs::path& file, std::uint64_t size) {
      s.bytes += size;
      auto record = read(file);
      if (record.pages.empty()) return;
      // The folder name is only a hash, so the series name has to come from a record that has
      // pages.
      s.series = record.series;
      s.pages += record.pages.size();
      s.chapters += 1;
      for (const auto& p : record.pages) {
        s.last = std::max(s.last, p.at);
        if (std::find(s.targets.begin(), s.targets.end(), p.target) == s.targets.end()) s.targets.push_back(p.target);
      }
    });
    if (s.pages == 0) return;
    s.title = title_of(s.series);
    out.push_back(std::move(s));
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const SeriesSummary& a, const SeriesSummary& b) { return a.last > b.last; });
  return out;
}

Stats stats(std::string_view series) {
  auto folder = series_dir(series);
  if (!folder) return {};
  base::MutexLock lock(FILES);
  Stats s;
  std::set<std::string> keys;
  each_chapter_file(*folder, [&](const fs::path& file, std::uint64_t size) {
    s.bytes += size;
    auto record = read(file);
    keys.insert(record.chapter);
    s.pages += record.pages.size();
  });
  s.chapters = keys.size();
  return s;
}

Stats total() {
  auto root = dir();
  if (!root) return {};
  base::MutexLock lock(FILES);
  Stats s;
  each_series_folder(*root, [&](const fs::path& folder) {
    bool any = false;
    each_chapter_file(folder, [&](const fs::path& file, std::uint64_t size) {
      s.bytes += size;
      // Set even by a file without pages, while list drops such a folder, so this count can be
      // higher than the number of series listed.
      any = true;
      s.pages += read(file).pages.size();
    });
    if (any) s.chapters += 1;
  });
  return s;
}

std::vector<ChapterPages> detail(std::string_view series) {
  auto folder = series_dir(series);
  if (!folder) return {};
  base::MutexLock lock(FILES);
  std::vector<ChapterPages> out;
  each_chapter_file(*folder, [&](const fs::path& file, std::uint64_t) {
    auto record = read(file);
    if (record.pages.empty()) return;
    out.push_back({std::move(record.chapter), std::move(record.pages)});
  });
  // Byte order puts "c10" before "c2".
  std::stable_sort(out.begin(), out.end(),
                   [](const ChapterPages& a, const ChapterPages& b) { return a.chapter < b.chapter; });
  return out;
}

Result<void> clear(std::string_view series) {
  auto folder = series_dir(series);
  if (!folder) return {};
  base::MutexLock lock(FILES);
  std::error_code ec;
  // This takes corrections.json along with the chapter files, so the series' recorded corrections
  // go too.
  fs::remove_all(*folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(store_files::os_error_text(ec));
  return {};
}

Result<void> clear_all() {
  auto root = dir();
  if (!root) return {};
  base::MutexLock lock(FILES);
  // Folders are collected first and removed afterwards, because it is unspecified whether a
  // directory iterator notices entries deleted during the walk.
  std::vector<fs::path> folders;
  each_series_folder(*root, [&](const fs::path& entry) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is not collected and stays in
    // place.
    if (fs::is_directory(fs::symlink_status(entry, ec))) folders.push_back(entry);
  });
  for (const auto& f : folders) {
    std::error_code ec;
    fs::remove_all(f, ec);
    // Folders removed before the failure stay removed; a later call goes on with what is left.
    if (ec) return fail(store_files::os_error_text(ec));
  }
  return {};
}

}  // namespace varnel::translate::history
