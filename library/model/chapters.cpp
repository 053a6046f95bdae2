/*
 * Turns a series folder into its ordered chapter list and picks where a new chapter goes.
 * list_chapters_impl tries volume folders first, then a flat listing in which archives beat
 * chapter folders and folders beat loose images, and where needed adds the organizer's output
 * folder and the "chapters" shelf. Its flag decides whether archives or chapter folders win when a
 * series root holds both. Sorting goes through chapter_before, and it must come before archives
 * are expanded, since inner chapters are numbered by a running count.
 */
#include "library/model/chapters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_set>

#include "library/model/archive_layout.h"
#include "library/model/folder_listing.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volumes.h"
#include "library/util/dir_entries.h"

namespace varnel::library {

// While true on this thread, flat_listing opens no archive and lists each one as a single chapter.
thread_local bool SHALLOW_SCAN = false;
// Set when a shallow scan meets a ZIP that a full scan might split. The code here never clears it,
// so a caller must do so before the scan it asks about.
thread_local bool SHALLOW_SAW_EXPANDABLE = false;

namespace {

namespace fs = std::filesystem;

// A name the listings consider at all: UTF-8, non-empty, not hidden and
// not operating-system metadata.
bool listable_name(std::string_view name) { return !name.empty() && is_valid_utf8(name) && !is_metadata_name(name); }

struct Candidate {
  std::optional<double> number;
  std::string name;
  fs::path path;
};

std::optional<double> candidate_number(std::string_view file_name) {
  if (auto v = marker_volume_num(file_name)) return v;
  return parse_num(file_name);
}

Chapter folder_chapter(const fs::path& dir, std::string_view name) {
  return Chapter{parse_num(name), std::string(name), dir, std::nullopt, false, false, ChapterKind::Folder};
}

void sort_chapters(std::vector<Chapter>& chapters) {
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Chapter& a, const Chapter& b) { return chapter_before(a, b); });
}

// What one level of a folder holds, as the flat listing sees it.
struct FolderScan {
  std::vector<Chapter> folders;
  std::vector<Candidate> archives;
  bool loose_images = false;
};

// `known_nonempty` names sub-folders already seen to hold entries.
FolderScan scan_folder(const FolderListing& listing, const std::unordered_set<std::string>* known_nonempty = nullptr) {
  FolderScan out;
  const fs::path& folder = listing.path();
  for (const auto& e : listing.entries()) {
    if (!listable_name(e.name)) continue;
    if (e.dir && !is_generated_dir_name(e.name)) {
      auto sub = folder / e.name;
      // Absence from the set proves nothing, so such a folder is still probed. One without entries
      // isn't a chapter.
      bool known = known_nonempty && known_nonempty->contains(e.name);
      if (known || dir_has_any_entry(sub)) out.folders.push_back(folder_chapter(sub, e.name));
      continue;
    }
    auto ext = ext_lower(e.name);
    if (is_chapter_archive_ext(ext)) {
      out.archives.push_back(Candidate{candidate_number(e.name), std::string(e.name), folder / e.name});
    } else if (is_image_ext(ext)) {
      out.loose_images = true;
    }
  }
  return out;
}

void add_volume_dir_candidates(const fs::path& volumes_dir, std::vector<Candidate>& archives) {
  // Volume numbers of the archives found in the series root. A packed file with the same number is
  // left out, so volume 3 in both places is listed once, from the root, while 3.5 beside 3 stays.
  std::vector<double> present;
  for (const auto& c : archives)
    if (auto v = marker_volume_num(c.name)) present.push_back(*v);
  DirEntries dir(volumes_dir);
  DirEntries::Entry e;
  while (dir.next(e)) {
    if (!listable_name(e.name) || !is_chapter_archive_ext(ext_lower(e.name)) || !dir.is_file(e)) continue;
    auto v = marker_volume_num(e.name);
    if (!v) continue;
    bool dup = std::any_of(present.begin(), present.end(),
                           [&](double p) { return std::fabs(p - *v) < 2.220446049250313e-16; });
    if (!dup) archives.push_back(Candidate{v, std::string(e.name), volumes_dir / e.name});
  }
}

// Volume 3 gives "Vol 3" followed by a middle dot. Without a number the prefix is empty, and
// labels start with the folder name or "Ch.".
std::string volume_prefix(const fs::path& archive) {
  auto stem = archive.stem().string();
  auto n = marker_volume_num(stem);
  if (!n) n = parse_num(stem);
  if (!n) return {};
  return "Vol " + format_number(*n) + " \xC2\xB7 ";
}

// `layout` is the archive's, none in a shallow scan.
void append_archive_chapters(const Candidate& c, std::shared_ptr<const InnerLayout> layout, double& ordinal,
                             std::vector<Chapter>& out) {
  if (SHALLOW_SCAN && is_zip_archive(c.name)) SHALLOW_SAW_EXPANDABLE = true;
  if (layout && layout->mode != InnerMode::Whole && !layout->names.empty()) {
    auto prefix = volume_prefix(c.path);
    bool by_prefix = layout->mode == InnerMode::Prefixes;
    for (std::size_t i = 0; i < layout->names.size(); ++i) {
      // Inner chapters are numbered by position in the whole list, not by their names. With
      // ordinal at 1, a volume of three inner chapters takes 1 to 3, a whole archive next keeps
      // its own number but uses up 4, and a following split volume starts at 5.
      double number = ordinal + static_cast<double>(i);
      const auto& inner = layout->names[i];
      auto label = by_prefix ? prefix + "Ch. " + format_number(number) : prefix + inner;
      out.push_back(Chapter{number, std::move(label), c.path, inner, i == 0 && layout->root_entries, by_prefix,
                            ChapterKind::Archive});
    }
    ordinal += static_cast<double>(layout->names.size());
    return;
  }
  out.push_back(Chapter{c.number, c.name, c.path, std::nullopt, false, false, ChapterKind::Archive});
  ordinal += 1;
}

std::vector<Chapter> chapter_subdirs(const FolderListing& folder,
                                     const std::unordered_set<std::string>* known_nonempty) {
  auto scan = scan_folder(folder, known_nonempty);
  sort_chapters(scan.folders);
  return std::move(scan.folders);
}

// Organized volumes first, then the loose chapters newer than all of them.
std::vector<Chapter> merge_packed_with_new_chapters(std::vector<Chapter> packed, const std::vector<Chapter>& flat) {
  // With packed chapters up to 10, loose 9 and 10 are dropped, 11 is added, and so is any chapter
  // without a number. If no packed chapter has a number, the limit stays 0. The result isn't
  // sorted again, so flat must arrive sorted.
  double m = 0;
  for (const auto& c : packed)
    if (c.number && !std::isnan(*c.number)) m = std::max(m, *c.number);
  for (const auto& c : flat)
    if (!c.number || *c.number > m) packed.push_back(c);
  return packed;
}

bool has_archive(const std::vector<Chapter>& chapters) {
  return std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.kind == ChapterKind::Archive; });
}

std::optional<fs::path> volumes_dir_for(const FolderListing& series) {
  if (root_volume_formats(series).empty()) return std::nullopt;
  // The order is a preference: the first of these folders that holds volume files is used and the
  // rest are ignored.
  for (auto name : {"volumes cbz", "volumes cbr", "volumes epub", "volumes pdf", "volumes"}) {
    if (!series.may_hold_folder(name)) continue;
    auto dir = series.path() / name;
    if (directory_has_volume_files(dir)) return dir;
  }
  return std::nullopt;
}

// The chapters on the series' "chapters" shelf.
std::vector<Chapter> shelf_chapters(const FolderListing& series) {
  if (!series.may_hold_folder("chapters")) return {};
  auto staging = series.path() / "chapters";
  std::error_code ec;
  // The error_code form returns false for a missing path rather than throwing. The shelf is listed
  // flat, so a shelf inside it isn't followed.
  if (fs::is_directory(staging, ec)) return list_chapters_flat_with(staging, std::nullopt);
  return {};
}

// Chapter folders read with the shelf's chapters, in chapter order.
std::vector<Chapter> with_shelf(std::vector<Chapter> chapters, const FolderListing& series) {
  auto shelf = shelf_chapters(series);
  if (shelf.empty()) return chapters;
  chapters.insert(chapters.end(), std::make_move_iterator(shelf.begin()), std::make_move_iterator(shelf.end()));
  // Both lists arrive sorted but may interleave, so the union is sorted again. Chapters present in
  // both stay twice.
  sort_chapters(chapters);
  return chapters;
}

// Organized volumes, then the shelf's chapters newer than all of them.
std::vector<Chapter> nothing_found_fallback(const FolderListing& series) {
  auto shelf = shelf_chapters(series);
  if (auto out = organized_output_dir(series)) {
    auto packed = list_chapters_flat_with(*out, std::nullopt);
    if (packed.empty()) return shelf;
    return merge_packed_with_new_chapters(std::move(packed), shelf);
  }
  return shelf;
}

std::vector<Chapter> flat_listing(const FolderListing& folder, const std::optional<fs::path>& volumes_dir,
                                  const std::unordered_set<std::string>* known_nonempty) {
  auto scan = scan_folder(folder, known_nonempty);
  if (volumes_dir) add_volume_dir_candidates(*volumes_dir, scan.archives);
  // Must precede the layout lookup and the numbering: layouts[i] belongs to archives[i], and
  // ordinals follow this order.
  std::stable_sort(scan.archives.begin(), scan.archives.end(), [](const Candidate& a, const Candidate& b) {
    return chapter_before(a.number, a.name, b.number, b.name);
  });
  std::vector<Chapter> out;
  if (!scan.archives.empty()) {
    std::vector<std::shared_ptr<const InnerLayout>> layouts(scan.archives.size());
    if (!SHALLOW_SCAN) {
      std::vector<fs::path> paths;
      for (const auto& c : scan.archives) paths.push_back(c.path);
      layouts = inner_layouts_cached(paths);
    }
    double ordinal = 1;
    for (std::size_t i = 0; i < scan.archives.size(); ++i)
      append_archive_chapters(scan.archives[i], std::move(layouts[i]), ordinal, out);
    return out;
  }
  // Reached only without archives; a single archive is enough to hide the folders and images
  // beside it.
  if (!scan.folders.empty()) {
    sort_chapters(scan.folders);
    return std::move(scan.folders);
  }
  if (scan.loose_images)
    out.push_back(Chapter{1.0, "Chapter 1", folder.path(), std::nullopt, false, false, ChapterKind::Loose});
  return out;
}

}  // namespace

std::vector<Chapter> list_chapters_flat_with(const fs::path& folder, const std::optional<fs::path>& volumes_dir) {
  return flat_listing(FolderListing(folder), volumes_dir, nullptr);
}

bool chapter_before(const std::optional<double>& a_num, std::string_view a_label, const std::optional<double>& b_num,
                    std::string_view b_label) {
  // A missing number counts as the largest double, so unnumbered chapters come last, ordered by
  // label. 2 comes before 10 whatever the labels say, and equal numbers fall back to comparing
  // labels.
  double a = a_num.value_or(DBL_MAX);
  double b = b_num.value_or(DBL_MAX);
  if (a < b) return true;
  if (b < a) return false;
  return a_label < b_label;
}

std::vector<Chapter> list_chapters_impl(const fs::path& series, bool include_volumes) {
  return list_chapters_impl(FolderListing(series), include_volumes);
}

std::vector<Chapter> list_chapters_impl(const FolderListing& series, bool include_volumes) {
  // Reading every sub-folder here once spares the flat listing its probes.
  std::unordered_set<std::string> nonempty;
  if (auto vols = volume_folders(series, &nonempty)) {
    std::vector<Chapter> joined;
    for (const auto& f : *vols) {
      auto part = list_chapters_flat_with(f, std::nullopt);
      joined.insert(joined.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    // Volume folders that yield no chapter fall through to the ordinary listing.
    if (!joined.empty()) {
      sort_chapters(joined);
      return with_shelf(std::move(joined), series);
    }
  }
  if (include_volumes) {
    auto flat = flat_listing(series, volumes_dir_for(series), &nonempty);
    if (flat.empty()) return nothing_found_fallback(series);
    // These archives already include the ones from the volumes folder and end the search, so shelf
    // and output folder aren't consulted.
    if (has_archive(flat)) return flat;
    flat = with_shelf(std::move(flat), series);
    auto out_dir = organized_output_dir(series);
    // If the output folder is the series itself, its content is already in flat, and merging would
    // repeat the unnumbered chapters.
    if (!out_dir || *out_dir == series.path()) return flat;
    auto packed = list_chapters_flat_with(*out_dir, std::nullopt);
    if (packed.empty()) return flat;
    return merge_packed_with_new_chapters(std::move(packed), flat);
  }
  auto flat = flat_listing(series, std::nullopt, &nonempty);
  // The reverse of the branch above: with archives and chapter folders side by side, the folders
  // win and the archives are left out. Archives are returned only if no chapter folder has
  // entries.
  if (has_archive(flat)) {
    auto subdirs = chapter_subdirs(series, &nonempty);
    if (!subdirs.empty()) return with_shelf(std::move(subdirs), series);
    return flat;
  }
  if (!flat.empty()) return with_shelf(std::move(flat), series);
  return nothing_found_fallback(series);
}

fs::path new_chapter_folder(const fs::path& series) {
  // The whole folder is read before deciding, because an archive found late still outranks folders
  // seen earlier.
  bool archives = false, folders = false;
  DirEntries dir(series);
  DirEntries::Entry e;
  while (dir.next(e)) {
    if (!listable_name(e.name)) continue;
    if (dir.is_dir(e)) {
      if (!is_generated_dir_name(e.name)) folders = true;
      continue;
    }
    if (dir.is_file(e) && is_chapter_archive_ext(ext_lower(e.name)) && !marker_volume_num(e.name)) archives = true;
  }
  if (archives) return series;
  // An archive saved beside chapter folders would make the reader's listing show archives only. On
  // the shelf, new chapters are joined to the folders by with_shelf, or to the packed volumes by
  // nothing_found_fallback.
  if (folders || organized_output_dir(series)) return series / "chapters";
  return series;
}

bool has_loose_chapters(const fs::path& series) {
  DirEntries dir(series);
  DirEntries::Entry e;
  // Stops at the first sign. Generated folders and archives with a volume number don't count,
  // while a chapter folder counts even when empty, as it isn't probed here.
  while (dir.next(e)) {
    if (!listable_name(e.name)) continue;
    bool is_dir = dir.is_dir(e);
    if (is_dir && !is_generated_dir_name(e.name)) return true;
    if (is_dir || !dir.is_file(e)) continue;
    auto ext = ext_lower(e.name);
    if (is_image_ext(ext)) return true;
    if (is_chapter_archive_ext(ext) && !marker_volume_num(e.name)) return true;
  }
  return false;
}

}  // namespace varnel::library
