/*
 * Reads series folders into ScannedSeries records, one at a time or on a worker pool.
 * scan_library_impl lists a root, has the workers fill one slot per folder, then gives out unique
 * ids and sorts by title on the calling thread. scan_paths_blocking takes ready-made paths, sends
 * them through read_series and streams the records out in batches while also collecting them. All
 * routes build their records in make_record.
 */
#include "library/scan/scan.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/mutex.h"
#include "library/model/chapters.h"
#include "library/model/dir_stat.h"
#include "library/model/folder_listing.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volumes.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"
#include "library/util/unicode_lower.h"
#include "library/util/worker_pool.h"
#include "shell/events.h"
#include "shell/open_files.h"

namespace varnel::library {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const ScannedSeries& s) {
  j = {{"id", s.id},
       {"title", s.title},
       {"path", s.path},
       {"chapters", s.chapters},
       {"vols", s.vols},
       {"volume_archives", s.volume_archives},
       {"volumes_estimated", s.volumes_estimated},
       {"organized_formats", s.organized_formats},
       {"chapters_pending", s.chapters_pending},
       {"mtime", s.mtime},
       {"entries", s.entries}};
}

void to_json(nlohmann::ordered_json& j, const ScanProgress& p) {
  j = {{"root", p.root}, {"done", p.done}, {"total", p.total}, {"label", p.label}};
}

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The last name component as the path is written ("a/b/" gives "b"); none
// for a path ending in ".." or made only of separators.
std::optional<std::string> last_name(const std::string& path) {
  std::string_view s = path;
  // Repeats because one cut can expose another: "a/b/./" loses "/", then "/.", and leaves "a/b". A
  // lone "/" is kept here and yields an empty name below.
  while (true) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.ends_with("/."))
      s.remove_suffix(2);
    else
      break;
  }
  auto slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// Every rule reads the series folder through the one listing.
ScannedSeries make_record(const FolderListing& folder, std::string title, std::string path_as_text,
                          const std::vector<Chapter>& chapters) {
  ScannedSeries s;
  VolumeInfo v = volume_info(folder, chapters);
  DirStat st = folder.stat();
  // The slug is taken before the title is moved away. It may repeat between folders;
  // scan_library_impl settles that, while read_series returns it as is.
  s.id = slugify(title);
  s.title = std::move(title);
  s.path = std::move(path_as_text);
  s.chapters = chapters.size();
  s.vols = v.vols;
  s.volume_archives = v.volume_archives;
  s.volumes_estimated = v.volumes_estimated;
  s.organized_formats = organized_output_formats(folder);
  s.mtime = st.mtime;
  s.entries = st.entries;
  return s;
}

void emit_progress(const std::string& root, std::uint64_t done, std::uint64_t total, const std::string& label) {
  events::emit("scan:progress", ScanProgress{root, done, total, label});
}

void emit_batch(const std::string& root, const std::vector<ScannedSeries>& items) {
  events::emit("scan:batch", {{"root", root}, {"items", items}});
}

}  // namespace

Result<std::optional<ScannedSeries>> read_series(const std::string& path, bool shallow) {
  if (!is_folder(path)) return fail("Not a folder: " + path);
  auto title = last_name(path);
  if (!title || !is_valid_utf8(*title) || title->starts_with('.')) return std::optional<ScannedSeries>{};
  FolderListing listing(path);
  std::vector<Chapter> chapters;
  bool pending = false;
  if (shallow) {
    // Cleared before the listing, so that an earlier read's finding can't leak into this one's
    // pending mark.
    SHALLOW_SAW_EXPANDABLE = false;
    SHALLOW_SCAN = true;
    try {
      chapters = list_chapters_impl(listing, true);
    } catch (...) {
      // Lowered on the throwing path too; otherwise later full listings would still see the flag
      // raised.
      SHALLOW_SCAN = false;
      throw;
    }
    SHALLOW_SCAN = false;
    pending = SHALLOW_SAW_EXPANDABLE;
  } else {
    chapters = list_chapters_impl(listing, true);
  }
  if (chapters.empty()) return std::optional<ScannedSeries>{};
  ScannedSeries s = make_record(listing, std::move(*title), lossy_utf8(path), chapters);
  s.chapters_pending = pending;
  return std::optional<ScannedSeries>{std::move(s)};
}

Result<std::optional<ScannedSeries>> scan_series_impl(const std::string& path) { return read_series(path, false); }

Result<std::vector<ScannedSeries>> scan_library_impl(const std::string& root, const ProgressFn& progress) {
  if (!is_folder(root)) return fail("Not a folder: " + root);
  std::vector<std::string> names;
  {
    DirEntries dir(root);
    DirEntries::Entry e;
    while (dir.next(e)) {
      if (e.name.empty() || e.name.starts_with('.') || !is_valid_utf8(e.name) || !dir.is_dir(e)) continue;
      names.emplace_back(e.name);
    }
  }
  // A fixed byte order, whatever order the disk lists in, so progress reports and id suffixes come
  // out the same for the same folders.
  std::sort(names.begin(), names.end());
  const std::uint64_t total = names.size();
  // The series are read on the scan pool; ids are then given in folder
  // order, so the result does not depend on which worker finished first.
  std::vector<std::optional<ScannedSeries>> read(names.size());
  // Each item takes the next folder and reports it under one lock, so the
  // reports go out in folder order, as from one thread.
  base::Guarded<std::size_t> next{0};
  auto pooled = for_each_parallel(names.size(), scan_worker_count(), [&](std::size_t) {
    // The pool's own index is ignored: the counter decides which folder comes next. progress runs
    // inside the lock, so a slow callback holds up the workers waiting for a folder.
    std::size_t i = next.with([&](std::size_t& k) {
      progress(k, total, names[k]);
      return k++;
    });
    open_files::yield_to_foreground();
    fs::path folder = fs::path(root) / names[i];
    FolderListing listing(folder);
    auto chapters = list_chapters_impl(listing, true);
    // Each worker writes only the slot of the index it claimed, so the vector needs no lock. A
    // folder without chapters leaves its slot empty.
    if (!chapters.empty()) read[i] = make_record(listing, names[i], path_text(folder), chapters);
  });
  if (!pooled) return fail(pooled.error());
  std::vector<ScannedSeries> out;
  std::set<std::string> ids;
  for (auto& r : read) {
    if (!r) continue;
    ScannedSeries s = std::move(*r);
    std::string id = s.id;
    // Three series slugged "x", "x" and "x-2" get "x", "x-2" and "x-2-2": the suffix is added to
    // the series' own slug and counts up from 2 until the id is free.
    for (std::uint64_t n = 2; ids.contains(id); ++n) id = s.id + "-" + std::to_string(n);
    ids.insert(id);
    s.id = std::move(id);
    out.push_back(std::move(s));
  }
  progress(total, total, "");
  std::vector<std::string> keys;
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    order[i] = i;
    keys.push_back(unicode_lower(out[i].title));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ScannedSeries> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

Result<std::vector<ScannedSeries>> scan_paths_blocking(const std::string& root, const std::vector<std::string>& paths,
                                                       bool shallow) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kBatchFull = 25;
  constexpr auto kBatchEvery = std::chrono::milliseconds(400);

  std::atomic<std::uint64_t> done{0};
  struct Results {
    base::Mutex mu;
    std::vector<ScannedSeries> all GUARDED_BY(mu);
  } results;
  struct Batch {
    base::Mutex mu;
    std::vector<ScannedSeries> series GUARDED_BY(mu);
    // Starts at the scan's start. The age is checked only when a series is added, so no timer
    // sends a waiting batch.
    Clock::time_point last_flush GUARDED_BY(mu) = Clock::now();
  } batch;
  const std::uint64_t total = paths.size();

  auto pooled = for_each_parallel(paths.size(), scan_worker_count(), [&](std::size_t i) {
    // A raised stop skips the remaining paths without failing: what was read so far is still
    // returned, and the closing progress still says total of total.
    if (SCAN_STOP.load()) return;
    open_files::yield_to_foreground();
    const std::string& path = paths[i];
    std::string label = last_name(path).value_or("");
    auto read = read_series(path, shallow);
    // fetch_add gives the old value, so three paths report 1, 2 and 3, though the events may go
    // out in another order. Paths that turn out to be no series count too.
    std::uint64_t now_done = done.fetch_add(1) + 1;
    emit_progress(root, now_done, total, label);
    if (!read || !*read) return;
    {
      base::MutexLock lock(results.mu);
      // Copied here because the batch below takes the record by move.
      results.all.push_back(**read);
    }
    // Filled under the lock and sent after it, so other workers can add series while the event
    // goes out.
    std::vector<ScannedSeries> flush;
    {
      base::MutexLock lock(batch.mu);
      batch.series.push_back(std::move(**read));
      auto now = Clock::now();
      // With 60 series found within 400 ms, two batches of 25 leave here and the last 10 go out
      // after the pool ends.
      if (batch.series.size() >= kBatchFull || now - batch.last_flush >= kBatchEvery) {
        flush.swap(batch.series);
        batch.last_flush = now;
      }
    }
    if (!flush.empty()) emit_batch(root, flush);
  });
  if (!pooled) return fail(pooled.error());
  // The workers are done; the locks only satisfy the checks.
  base::MutexLock batch_lock(batch.mu);
  if (!batch.series.empty()) emit_batch(root, batch.series);
  emit_progress(root, total, total, "");
  base::MutexLock results_lock(results.mu);
  return std::move(results.all);
}

}  // namespace varnel::library
