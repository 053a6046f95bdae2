// Edit units: the pages of some chapters of one series, the reader of their
// bytes for one operation, and the unit's file signature.
//
// A unit is named by chapter indices into the series' cached chapter list
// (the reader's list, so indices mean the same everywhere). The signature
// reads file metadata only (size and modification time in nanoseconds), so
// it is cheap, and it changes whenever a file of the unit is touched, added
// to one of its folders or removed. A Sources belongs to one operation on
// one thread: it opens each ZIP once and extracts each RAR/7z archive once,
// holding all of that archive's images in memory until it is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/model/chapter_cache.h"
#include "library/pages/archive.h"
#include "shell/result.h"

namespace varnel::page_edit {

inline constexpr std::uint64_t NOT_ZIP_INDEX = std::numeric_limits<std::uint64_t>::max();

struct UnitPage {
  // The archive for an archive page; the folder holding a loose image.
  std::filesystem::path file;
  // The entry name; for a loose image the image's full path as text.
  std::string name;
  std::size_t chapter = 0;      // index in the series chapter list
  std::size_t page = 0;         // position in that chapter's page list
  std::uint64_t zip_index = 0;  // NOT_ZIP_INDEX for RAR/7z entries
  bool in_archive = false;
};

struct CollectedUnit {
  std::vector<UnitPage> pages;
  std::vector<std::size_t> chapters;  // the selected indices, ascending
  std::vector<std::string> labels;    // one per selected chapter
  std::optional<std::string> note;    // set when a page lies in a RAR/7z archive
  library::ChapterList list;          // the series list the indices refer to
};

inline constexpr const char* CONVERT_NOTE =
    "Saving converts this RAR/7z archive to CBZ (the original is kept as a backup).";

// Fails with "Not a folder: {}", "Nothing to edit here" or "No pages found".
Result<CollectedUnit> collect_unit(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices);

using ZipCache = std::map<std::filesystem::path, std::unique_ptr<library::archive::ZipReader>>;

// The cached reader of `path`, opened on first use. Fails with the system's
// text, or says the file is not a readable ZIP archive.
Result<library::archive::ZipReader*> open_zip(const std::filesystem::path& path, ZipCache& cache);

class Sources {
 public:
  // The whole page; fails with the system's text, "Can't read {}" (a RAR/7z
  // archive that does not extract) or "Missing page {}".
  Result<std::string> read(const UnitPage& page);
  ZipCache& zips() { return zips_; }

 private:
  ZipCache zips_;
  std::map<std::filesystem::path, std::map<std::string, std::string>> extracted_;
};

// Entry name → (chapter index, page position) of the ZIP pages of `archive`,
// the first chapter listing a name keeping it.
std::map<std::string, std::pair<std::size_t, std::size_t>> zip_positions(const std::vector<library::Chapter>& chapters,
                                                                         const std::filesystem::path& archive);

// Each distinct page file in page order, with its in-archive flag.
std::vector<std::pair<std::filesystem::path, bool>> unique_files(const std::vector<UnitPage>& pages);

// "{path}|{size}|{mtime ns}", or "{path}|-" when it cannot be read.
std::string stat_line(const std::filesystem::path& path);

// 16 hex digits over the stat lines of the unit's archives and of every
// image in its folders.
std::string unit_sig(const std::vector<UnitPage>& pages);

// The regular files (links followed) of `folder` whose UTF-8 names are
// image names, sorted; empty when it cannot be listed.
std::vector<std::filesystem::path> image_files_in(const std::filesystem::path& folder);

// The whole file; fails with the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace varnel::page_edit
