// Chapter listing: a series folder turned into its ordered chapters.
//
// A chapter is a sub-folder of images, an archive file, an inner folder or
// page group of a ZIP volume, or the loose images of the listed folder
// ("Chapter 1"). Every reader, scan and tool addresses a chapter by its
// position in this list, so the order is part of the contract: by number
// (no number last), then label as bytes.
//
// Listing never fails: what cannot be read is left out, and a missing folder
// gives an empty list. Nothing here caches a chapter list (the reader's
// cached entry point is chapter_cache.h); the inner layout of ZIP volumes is
// cached per archive path and signature (archive_layout.h). ZIP volumes are
// read for their central directory only. Any thread, several at once.
//
// Operating-system metadata ("__MACOSX" folders, "._name" AppleDouble
// files and archive entries under either) never becomes a chapter or page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/model/volume_files.h"

namespace varnel::library {

enum class ChapterKind { Folder, Archive, Loose };

struct Chapter {
  std::optional<double> number;  // absent sorts last
  std::string label;             // what the interface shows
  // The chapter folder; the archive (also for chapters inside one); the
  // listed folder itself for loose images.
  std::filesystem::path path;
  // Inside a volume archive: the top-level folder name (no "/") or the
  // page-name prefix (digits and "_") selecting its entries.
  std::optional<std::string> inner;
  // The inner chapter also owns the archive's entries outside every inner
  // chapter (the cover); only ever set on an archive's first inner chapter.
  bool takes_root_entries = false;
  bool by_prefix = false;  // `inner` is a page-name prefix, not a folder
  ChapterKind kind = ChapterKind::Folder;
};

// The chapter order: number (absent counts as the largest double), then
// label as bytes. Sorts using it are stable.
bool chapter_before(const std::optional<double>& a_num, std::string_view a_label, const std::optional<double>& b_num,
                    std::string_view b_label);
inline bool chapter_before(const Chapter& a, const Chapter& b) {
  return chapter_before(a.number, a.label, b.number, b.label);
}

// One folder: its archives (cbz, zip, cbr, rar, 7z) if it holds any, each a
// chapter or divided into inner chapters; else its chapter folders; else its
// loose images as "Chapter 1". `volumes_dir` adds the marked volume
// archives of an output folder whose volume numbers the folder lacks.
std::vector<Chapter> list_chapters_flat_with(const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& volumes_dir);

// A series: volume folders, the series folder, organized volumes merged with
// newer chapters, or the "chapters" shelf; chapter folders and volumes are
// read with the shelf's chapters (chapters received or staged there). `include_volumes` is
// true for readers and scans; false for tools that want the loose chapters
// even where volume archives lie beside them.
std::vector<Chapter> list_chapters_impl(const std::filesystem::path& series, bool include_volumes);
// The same on a listing of the series already made, which the scans share
// with the other rules they apply to the series.
class FolderListing;
std::vector<Chapter> list_chapters_impl(const FolderListing& series, bool include_volumes);

// Where a new chapter archive of the series goes so that the listing reads
// it beside what it reads now, and hides nothing: the series folder when it
// keeps chapter archives there (or holds nothing yet); its "chapters" shelf
// when it keeps chapter folders or is organized into volumes, since a
// folder's archives would be taken over its chapter folders and volumes.
std::filesystem::path new_chapter_folder(const std::filesystem::path& series);

// Whether the series folder directly holds a chapter folder, a loose image
// or an archive without a volume number.
bool has_loose_chapters(const std::filesystem::path& series);

// Per-thread switches of the shallow scan: while SHALLOW_SCAN is set the
// listing opens no archive and raises SHALLOW_SAW_EXPANDABLE when it meets
// a ZIP that it left unopened. Neither is ever reset here.
extern thread_local bool SHALLOW_SCAN;
extern thread_local bool SHALLOW_SAW_EXPANDABLE;

}  // namespace varnel::library
