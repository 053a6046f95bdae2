// Where organized volumes live inside a series folder, and which folders
// the tools generate themselves.
//
// A series keeps its organized volumes in "volumes cbz", "volumes cbr",
// "volumes epub", "volumes pdf" or "volumes", or directly in the series
// folder when their names carry a volume marker; "chapters" is the staging
// folder of downloads and "optimized …" folders hold optimizer output.
// Scans, chapter listings and page collectors skip generated folders. The
// name tests are pure; the folder queries read at most one level of a few
// folders, treat unreadable folders as holding no volumes and never fail;
// given a FolderListing of the series they open only the output folders it
// may hold.
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "library/model/folder_listing.h"
#include "library/model/output_format.h"

namespace varnel::library {

using base::trim_white_space;

// Trimmed and ASCII lower-cased: exactly "volumes", "volumes cbz",
// "volumes cbr", "volumes epub" or "volumes pdf".
bool is_volume_output_dir_name(std::string_view name);

// Trimmed and ASCII lower-cased: a volume output folder name, exactly
// "chapters", or at least 10 bytes beginning with "optimized ". False for an
// empty name.
bool is_generated_dir_name(std::string_view name);

// The labels ("CBR", "CBZ", "EPUB", "PDF", byte order, no repeats) of the
// regular files lying directly in `folder` whose names carry a volume
// marker and whose extension is one of the four.
std::vector<std::string> root_volume_formats(const std::filesystem::path& folder);
std::vector<std::string> root_volume_formats(const FolderListing& folder);

// The folder that holds a series' organized volumes: the first of "volumes
// cbz", "volumes cbr", "volumes epub", "volumes pdf", "volumes" that
// directly holds volume files; else the series folder itself when it holds
// marked volume files (root_volume_formats); else none.
std::optional<std::filesystem::path> organized_output_dir(const std::filesystem::path& series);
std::optional<std::filesystem::path> organized_output_dir(const FolderListing& series);

// The labels of the organized volumes a series holds (byte order, no
// repeats): a labelled output folder with volume files gives its own label,
// the plain "volumes" folder the label of each volume file in it, and the
// marked volume files of the series folder theirs.
std::vector<std::string> organized_output_formats(const std::filesystem::path& series);
std::vector<std::string> organized_output_formats(const FolderListing& series);

// Whether new volumes of `format` go directly into the series folder rather
// than its "volumes {ext}" folder. With such a folder already holding volume
// files: only when `prefer_series_folder` is set and the series folder
// holds marked volume files too. Otherwise: when either holds.
bool volumes_in_root_for(const std::filesystem::path& series, OutputFormat format, bool prefer_series_folder);

}  // namespace varnel::library
