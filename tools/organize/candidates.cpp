/*
 * Answers two questions about series folders on disk without changing anything. One function walks
 * a library root, filters the sub-folder names, reads the survivors in parallel and returns those
 * with chapters, sorted by lower-cased title. The other takes the chapter numbers of one series,
 * replaces those found inside volume archives with the numbers the plan gives that volume, then
 * checks each planned number against the result. The two share no state beyond the library's own
 * chapter listing helpers.
 */
#include "tools/organize/candidates.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/errno_text.h"
#include "library/model/chapter_cache.h"
#include "library/model/chapters.h"
#include "library/model/folder_listing.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"
#include "library/util/unicode_lower.h"
#include "library/util/worker_pool.h"

namespace varnel::organize {
namespace fs = std::filesystem;

namespace {

// Chapter numbers are doubles, so equality is a tolerance: 10.5 matches 10.5000001 but not 10.51.
bool near(double a, double b) { return std::abs(a - b) < 0.000001; }

}  // namespace

Result<std::vector<OrganizeCandidate>> organize_candidates_for(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("Not a folder: " + library::path_text(root));
  // Cleared first so that a failed open cannot pick up an errno left by an earlier call; EIO
  // stands in when the open sets none.
  errno = 0;
  library::DirEntries dir(root);
  if (!dir.ok()) return fail(base::errno_text(errno ? errno : EIO));

  // The series folders in listing order, then each read on the scan workers.
  std::vector<std::string> names;
  library::DirEntries::Entry e;
  while (dir.next(e)) {
    if (!library::is_valid_utf8(e.name) || e.name.starts_with(".") || !dir.is_dir(e)) continue;
    if (library::is_generated_dir_name(e.name) || library::is_chapter_like_name(e.name)) continue;
    names.emplace_back(e.name);
  }
  struct Keyed {
    std::string key;
    OrganizeCandidate c;
  };
  // One slot per name, filled by index: workers never write to the same element, so no lock is
  // needed, and listing order survives whatever order they finish in. A folder without chapters
  // leaves its slot empty.
  std::vector<std::optional<Keyed>> read(names.size());
  auto one = [&](std::size_t i) {
    const fs::path path = root / names[i];
    library::FolderListing listing(path);
    auto chapters = library::list_chapters_impl(listing, true);
    if (chapters.empty()) return;
    OrganizeCandidate c;
    c.title = names[i];
    c.path = library::path_text(path);
    c.chapters = chapters.size();
    c.organized = !library::organized_output_formats(listing).empty();
    read[i] = Keyed{library::unicode_lower(c.title), std::move(c)};
  };
  // When the pool reports false, every index is run again here on the calling thread; a slot
  // already filled is simply overwritten.
  if (!library::for_each_parallel(names.size(), library::scan_worker_count(), one))
    for (std::size_t i = 0; i < names.size(); ++i) one(i);
  std::vector<Keyed> found;
  for (auto& k : read)
    if (k) found.push_back(std::move(*k));
  // Titles that differ only in case have equal keys and keep their listing order.
  std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<OrganizeCandidate> out;
  out.reserve(found.size());
  for (auto& k : found) out.push_back(std::move(k.c));
  return out;
}

Result<std::vector<VolCompleteness>> plan_completeness_blocking(const fs::path& series,
                                                                const std::vector<PlanVolume>& plan) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return fail("Not a folder: " + library::path_text(series));
  auto list = library::list_chapters_cached(series);
  std::vector<std::optional<double>> numbers;
  numbers.reserve(list->size());
  for (const auto& ch : *list) numbers.push_back(ch.number);

  // Chapters inside one volume archive take the numbers its plan entry lists.
  for (std::size_t i = 0; i < list->size();) {
    const auto& first = (*list)[i];
    if (first.kind != library::ChapterKind::Archive || !first.inner) {
      ++i;
      continue;
    }
    // Inner chapters of one archive sit next to each other in the list, so [i, end) is the run
    // sharing this path.
    std::size_t end = i + 1;
    while (end < list->size() && (*list)[end].inner && (*list)[end].path == first.path) ++end;
    auto volume = library::marker_volume_num(first.path.filename().native());
    const PlanVolume* entry = nullptr;
    if (volume)
      for (const auto& p : plan)
        if (near(p.n, *volume)) {
          entry = &p;
          break;
        }
    if (entry)
      for (std::size_t j = 0; j < end - i; ++j)
        numbers[i + j] = j < entry->chapters.size() ? std::optional<double>(entry->chapters[j]) : std::nullopt;
    i = end;
  }

  std::vector<VolCompleteness> out;
  out.reserve(plan.size());
  for (const auto& p : plan) {
    VolCompleteness v;
    v.n = p.n;
    v.expected = p.chapters.size();
    for (double x : p.chapters) {
      bool hit =
          std::any_of(numbers.begin(), numbers.end(), [x](const std::optional<double>& y) { return y && near(*y, x); });
      if (hit)
        ++v.present;
      else
        v.missing.push_back(x);
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace varnel::organize
