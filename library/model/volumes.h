// Series volumes: which shape a series has and what its volumes are.
//
// A series holds loose chapters (folders or archives), whole-volume
// archives (some with chapter folders or page groups inside), or volume
// folders that each hold chapter folders or archives. None of these
// functions fails: unreadable folders, entries and metadata contribute
// nothing. They keep no state of their own and run on any thread; the
// chapter list they index comes from the chapter cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/model/chapters.h"
#include "library/model/folder_listing.h"

namespace varnel::library {

struct SeriesVolumeChapter {
  double num = 0;           // the chapter's number (null in JSON when not finite)
  std::uint64_t index = 0;  // position in list_chapters_cached, as the reader uses it
};

struct SeriesVolume {
  double n = 0;  // volume number (null in JSON when not finite)
  std::vector<SeriesVolumeChapter> chapters;
  std::uint64_t bytes = 0;  // archive file size, or recursive folder size
};

void to_json(nlohmann::ordered_json& j, const SeriesVolumeChapter& c);
void to_json(nlohmann::ordered_json& j, const SeriesVolume& v);

struct VolumeInfo {
  std::uint64_t vols = 1;  // never 0
  bool volume_archives = false;
  bool volumes_estimated = false;
};

// The series' volume folders sorted by path, when at least one sub-folder
// holds a sub-folder with pages or archives and such folders are at least
// half of the series' sub-folders; none otherwise. Reads at most two
// levels below the series, every sub-folder included, and with `nonempty`
// records the names of those holding at least one entry, which spares the
// chapter listing a second read of each.
std::optional<std::vector<std::filesystem::path>> volume_folders(const std::filesystem::path& series,
                                                                 std::unordered_set<std::string>* nonempty = nullptr);

// The volume count and shape flags a scan reports for a series, given the
// series' chapter list as the caller listed it.
VolumeInfo volume_info(const std::filesystem::path& series, const std::vector<Chapter>& chapters);

// The same two on a listing of the series already made: volume_folders is
// worked out once per listing (every sub-folder read) and kept by it.
std::optional<std::vector<std::filesystem::path>> volume_folders(const FolderListing& series,
                                                                 std::unordered_set<std::string>* nonempty = nullptr);
VolumeInfo volume_info(const FolderListing& series, const std::vector<Chapter>& chapters);

// The volumes of a multi-volume series with the chapters each contains;
// none when the path is not a folder, the series has no chapters, or it is
// not laid out in volumes (loose chapters, or one chapter per archive).
std::optional<std::vector<SeriesVolume>> series_volumes_impl(std::string_view path);

// Recursive size of everything below `folder` (links to folders followed,
// link cycles cut; other entries by their own size, links not followed).
std::uint64_t dir_size_bytes(const std::filesystem::path& folder);

// The same size; also counts every file per lower-cased extension.
std::uint64_t dir_size_and_formats(const std::filesystem::path& folder, std::map<std::string, std::uint64_t>& formats);

}  // namespace varnel::library
