/*
 * Works out how a series is laid out in volumes, and measures folders. volume_folders judges the
 * sub-folders and leaves its answer in the listing's memo, so volume_info on the same listing does
 * not judge them again. series_volumes_impl takes the cached chapter list and goes by volume
 * folders first and by archives otherwise, and the indices in its result are positions in that
 * list. Both size functions share one recursive walk.
 */
#include "library/model/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "library/model/chapter_cache.h"
#include "library/model/folder_listing.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/util/dir_entries.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

bool is_volume_test_ext(std::string_view ext) { return is_image_ext(ext) || is_chapter_archive_ext(ext); }

// A folder G directly holding a page or archive (metadata files excepted).
bool holds_test_file(const fs::path& folder) {
  DirEntries dir(folder);
  DirEntries::Entry e;
  while (dir.next(e)) {
    // The extension is tested before the type, so a folder named "x.cbz" passes here and is turned
    // away by is_dir below.
    if (is_metadata_name(e.name) || !is_volume_test_ext(ext_lower(e.name))) continue;
    if (!dir.is_dir(e)) return true;
  }
  return false;
}

// `plain` tells whether the folder opened and held no folder or link but
// metadata ones.
bool is_volume_folder(const fs::path& folder, bool* has_entries, bool* plain) {
  DirEntries dir(folder);
  DirEntries::Entry e;
  *plain = dir.ok();
  while (dir.next(e)) {
    *has_entries = true;
    if (is_metadata_name(e.name)) continue;
    // The entry alone does not tell what a link points to or what an unreported type is, so either
    // one costs the folder its plain mark, even if is_dir then says it is no folder.
    if (e.d_type == DT_DIR || e.d_type == DT_LNK || e.d_type == DT_UNKNOWN) *plain = false;
    if (!dir.is_dir(e)) continue;
    // A name that is not UTF-8 is judged as empty text, while the path built below keeps its real
    // bytes.
    std::string_view name = is_valid_utf8(e.name) ? e.name : std::string_view();
    if (is_generated_dir_name(name)) continue;
    if (holds_test_file(folder / e.name)) return true;
  }
  return false;
}

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

std::uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct DevIno {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const DevIno&) const = default;
};

// Walks `folder` recursively; `ancestors` holds the folders on the current
// path so that a link back up is not followed again.
std::uint64_t size_walk(const fs::path& folder, std::set<DevIno>& ancestors,
                        std::map<std::string, std::uint64_t>* formats) {
  struct stat self;
  if (stat(folder.c_str(), &self) != 0) return 0;
  DevIno id{self.st_dev, self.st_ino};
  // A failed insert means this folder is already open further up the path, so it adds nothing and
  // the cycle ends here.
  if (!ancestors.insert(id).second) return 0;
  std::uint64_t total = 0;
  DirEntries dir(folder);
  DirEntries::Entry e;
  while (dir.next(e)) {
    if (dir.is_dir(e)) {
      total += size_walk(folder / e.name, ancestors, formats);
      continue;
    }
    struct stat st;
    // The name is looked up relative to the open folder and must end in a null byte. A link counts
    // with its own size, not that of its target.
    if (fstatat(dir.fd(), e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    total += static_cast<std::uint64_t>(st.st_size);
    if (formats) {
      auto ext = ext_lower(e.name);
      if (!ext.empty()) ++(*formats)[ext];
    }
  }
  // Leaving the set again limits it to ancestors: a folder reached by two separate paths is
  // counted both times.
  ancestors.erase(id);
  return total;
}

std::optional<std::vector<SeriesVolume>> volumes_from_folders(const std::vector<fs::path>& folders,
                                                              const std::vector<Chapter>& series_chapters) {
  // Pairs of chapter number and position in the series list, in list order. Chapters without a
  // number are left out and so cannot be matched.
  std::vector<std::pair<double, std::uint64_t>> reference;
  for (std::size_t i = 0; i < series_chapters.size(); ++i)
    if (series_chapters[i].number) reference.emplace_back(*series_chapters[i].number, i);

  std::vector<SeriesVolume> volumes;
  for (std::size_t k = 0; k < folders.size(); ++k) {
    const auto& folder = folders[k];
    auto name = folder.filename().string();
    SeriesVolume vol;
    vol.n = parse_volume_num(is_valid_utf8(name) ? name : std::string(), static_cast<long long>(k + 1));
    for (const auto& c : list_chapters_flat_with(folder, std::nullopt)) {
      if (!c.number) continue;
      double x = *c.number;
      // Numbers count as equal within 1e-9. If the series list holds a number twice, the first
      // position is taken.
      auto match = std::find_if(reference.begin(), reference.end(),
                                [x](const auto& r) { return std::fabs(r.first - x) < 1e-9; });
      if (match != reference.end()) vol.chapters.push_back({x, match->second});
    }
    // A folder with no chapter known to the series list is dropped before its size is walked, so
    // the result can be an empty list rather than none.
    if (vol.chapters.empty()) continue;
    std::stable_sort(vol.chapters.begin(), vol.chapters.end(),
                     [](const auto& a, const auto& b) { return a.num < b.num; });
    vol.bytes = dir_size_bytes(folder);
    volumes.push_back(std::move(vol));
  }
  // The sort is stable, so volumes with the same number keep the order of their folders.
  std::stable_sort(volumes.begin(), volumes.end(), [](const auto& a, const auto& b) { return a.n < b.n; });
  return volumes;
}

std::optional<std::vector<SeriesVolume>> volumes_from_archives(const std::vector<Chapter>& chapters) {
  // A single chapter that is not in an archive is enough to rule out this layout.
  if (std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.kind != ChapterKind::Archive; }))
    return std::nullopt;
  std::vector<SeriesVolume> volumes;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const auto& c = chapters[i];
    // A chapter without a number takes its 1-based place in the whole list, not its place in the
    // volume.
    double num = c.number.value_or(static_cast<double>(i + 1));
    // This relies on the chapters of one archive being adjacent in the list. Paths A, A, B give
    // one volume with indices 0 and 1 and another with index 2. volumes.back() exists here because
    // the first chapter has already added a volume.
    if (i > 0 && c.path == chapters[i - 1].path) {
      volumes.back().chapters.push_back({num, i});
      continue;
    }
    SeriesVolume vol;
    vol.n = parse_volume_num(c.path.filename().string(), static_cast<long long>(volumes.size() + 1));
    vol.bytes = file_size_or_zero(c.path);
    vol.chapters.push_back({num, i});
    volumes.push_back(std::move(vol));
  }
  if (std::none_of(volumes.begin(), volumes.end(), [](const auto& v) { return v.chapters.size() >= 2; }))
    return std::nullopt;
  return volumes;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SeriesVolumeChapter& c) {
  j = json{{"num", finite_or_null(c.num)}, {"index", c.index}};
}

void to_json(nlohmann::ordered_json& j, const SeriesVolume& v) {
  j = json{{"n", finite_or_null(v.n)}, {"chapters", v.chapters}, {"bytes", v.bytes}};
}

std::optional<std::vector<fs::path>> volume_folders(const FolderListing& series,
                                                    std::unordered_set<std::string>* nonempty) {
  // The memo is set even when no volume folders were found, so a negative answer is recalled as
  // well.
  if (auto& memo = series.volume_folders_memo) {
    if (nonempty) nonempty->insert(memo->nonempty.begin(), memo->nonempty.end());
    return memo->found;
  }
  const auto& entries = series.entries();
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.name.empty() || !is_valid_utf8(e.name) || is_metadata_name(e.name)) continue;
    if (!e.dir || is_generated_dir_name(e.name)) continue;
    kept.push_back(i);
  }
  // Every sub-folder is read (or recalled unchanged), so the answer and the
  // sub-folders holding entries are kept for the listing's other users.
  FolderListing::VolumeFolders memo;
  std::vector<fs::path> found;
  for (std::size_t i : kept) {
    const std::string& name = entries[i].name;
    bool has_entries = false;
    // A recalled folder is not added to `found`: it was remembered as holding no sub-folder, and
    // without one it cannot be a volume folder.
    if (!series.recall_plain_folders || !recall_plain_folder(series, i, has_entries)) {
      bool plain = false;
      auto f = series.path() / name;
      if (is_volume_folder(f, &has_entries, &plain)) found.push_back(std::move(f));
      if (plain && series.recall_plain_folders) remember_plain_folder(series, i, has_entries);
    }
    if (has_entries) memo.nonempty.insert(name);
  }
  // With 5 kept sub-folders, 3 volume folders pass (6 >= 5) and 2 do not (4 < 5). Metadata and
  // generated folders are not in `kept`, so they do not weigh against the series.
  if (!kept.empty() && !found.empty() && 2 * found.size() >= kept.size()) {
    std::sort(found.begin(), found.end());
    memo.found = std::move(found);
  }
  if (nonempty) nonempty->insert(memo.nonempty.begin(), memo.nonempty.end());
  // The move empties the local memo, so `nonempty` is filled before it and the answer is returned
  // from the stored copy.
  series.volume_folders_memo = std::move(memo);
  return series.volume_folders_memo->found;
}

std::optional<std::vector<fs::path>> volume_folders(const fs::path& series, std::unordered_set<std::string>* nonempty) {
  return volume_folders(FolderListing(series), nonempty);
}

VolumeInfo volume_info(const fs::path& series, const std::vector<Chapter>& chapters) {
  return volume_info(FolderListing(series), chapters);
}

VolumeInfo volume_info(const FolderListing& series, const std::vector<Chapter>& chapters) {
  auto estimate = [&] {
    // Assumes eight chapters to a volume, rounded up: 17 chapters give 24 / 8 = 3, and an empty
    // list is raised to 1.
    std::uint64_t n = chapters.size();
    return VolumeInfo{std::max<std::uint64_t>(1, (n + 7) / 8), false, true};
  };
  if (auto folders = volume_folders(series))
    return VolumeInfo{std::max<std::uint64_t>(1, folders->size()), false, false};
  std::vector<fs::path> archives;
  for (const auto& c : chapters)
    if (c.kind == ChapterKind::Archive) archives.push_back(c.path);
  // Chapters inside one archive share its path, so sorting and removing repeats leaves the number
  // of distinct archives.
  std::sort(archives.begin(), archives.end());
  archives.erase(std::unique(archives.begin(), archives.end()), archives.end());
  std::uint64_t a = archives.size();
  if (a == 0) return estimate();
  // One chapter with `inner` set is enough to take the archive count as the volume count.
  if (std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.inner.has_value(); }))
    return VolumeInfo{a, false, false};
  std::uint64_t named = 0;
  for (const auto& c : chapters)
    if (!is_chapter_like_name(c.label) && marker_volume_num(c.label)) ++named;
  // Half is measured against the whole chapter list, folders included: 3 of 6 labels pass, 2 of 5
  // fall back to the estimate.
  if (2 * named >= chapters.size()) return VolumeInfo{a, true, false};
  return estimate();
}

std::optional<std::vector<SeriesVolume>> series_volumes_impl(std::string_view path) {
  fs::path series(path);
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return std::nullopt;
  auto chapters = list_chapters_cached(series);
  if (chapters->empty()) return std::nullopt;
  // Once volume folders are recognised their answer stands, even if it is an empty list, and the
  // archives are not tried.
  if (auto folders = volume_folders(series)) return volumes_from_folders(*folders, *chapters);
  return volumes_from_archives(*chapters);
}

std::uint64_t dir_size_bytes(const fs::path& folder) {
  std::set<DevIno> ancestors;
  return size_walk(folder, ancestors, nullptr);
}

std::uint64_t dir_size_and_formats(const fs::path& folder, std::map<std::string, std::uint64_t>& formats) {
  std::set<DevIno> ancestors;
  return size_walk(folder, ancestors, &formats);
}

}  // namespace varnel::library
