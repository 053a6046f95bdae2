/*
 * Finds where a series keeps its organized volumes by probing the kOutputDirs names in turn and
 * then the marked files of the series folder. Where a query has two forms, the path form makes a
 * FolderListing and passes it on. Labels collect in a std::set, which gives both the byte order
 * and the absence of repeats.
 */
#include "library/model/folders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "library/model/folder_listing.h"
#include "library/model/names.h"
#include "library/model/output_format.h"
#include "library/model/volume_files.h"
#include "library/util/dir_entries.h"

namespace varnel::library {

namespace {

namespace fs = std::filesystem;

std::string normalized(std::string_view name) { return ascii_lower(trim_white_space(name)); }

// Output folders in the order organized_output_dir probes them.
constexpr std::array<std::string_view, 5> kOutputDirs = {"volumes cbz", "volumes cbr", "volumes epub", "volumes pdf",
                                                         "volumes"};

std::vector<std::string> sorted_labels(const std::set<std::string>& labels) {
  return std::vector<std::string>(labels.begin(), labels.end());
}

void add_root_formats(const FolderListing& folder, std::set<std::string>& labels) {
  for (const auto& e : folder.entries()) {
    auto f = OutputFormat::from_extension(ext_lower(e.name));
    if (!f || !e.file) continue;
    // An invalid UTF-8 name is read as empty, which holds no marker, so the file adds no label.
    std::string_view name = is_valid_utf8(e.name) ? std::string_view(e.name) : std::string_view();
    if (marker_volume_num(name)) labels.emplace(f->label());
  }
}

}  // namespace

bool is_volume_output_dir_name(std::string_view name) {
  auto n = normalized(name);
  return std::find(kOutputDirs.begin(), kOutputDirs.end(), n) != kOutputDirs.end();
}

bool is_generated_dir_name(std::string_view name) {
  auto n = normalized(name);
  if (n.empty()) return false;
  if (std::find(kOutputDirs.begin(), kOutputDirs.end(), n) != kOutputDirs.end()) return true;
  // Trimming has removed any trailing space, so a bare "optimized " fails here at 9 bytes while
  // "Optimized 80" passes.
  return n == "chapters" || (n.size() >= 10 && n.starts_with("optimized "));
}

std::vector<std::string> root_volume_formats(const FolderListing& folder) {
  std::set<std::string> labels;
  add_root_formats(folder, labels);
  return sorted_labels(labels);
}

std::vector<std::string> root_volume_formats(const fs::path& folder) {
  return root_volume_formats(FolderListing(folder));
}

std::optional<fs::path> organized_output_dir(const FolderListing& series) {
  for (auto name : kOutputDirs) {
    if (!series.may_hold_folder(name)) continue;
    auto dir = series.path() / name;
    if (directory_has_volume_files(dir)) return dir;
  }
  if (!root_volume_formats(series).empty()) return series.path();
  return std::nullopt;
}

std::optional<fs::path> organized_output_dir(const fs::path& series) {
  return organized_output_dir(FolderListing(series));
}

std::vector<std::string> organized_output_formats(const FolderListing& series) {
  std::set<std::string> labels;
  for (auto name : kOutputDirs) {
    if (!series.may_hold_folder(name)) continue;
    auto dir = series.path() / name;
    if (name != "volumes") {
      // Past the 8 bytes of "volumes " lies the extension: "volumes cbz" gives "cbz". The result
      // is dereferenced unchecked, so each labelled name in kOutputDirs must end in an extension
      // OutputFormat knows.
      if (directory_has_volume_files(dir)) labels.emplace(OutputFormat::from_extension(name.substr(8))->label());
      continue;
    }
    // The plain folder may mix formats, so its files are looked at one by one; unlike in the
    // series folder, no volume marker is needed.
    DirEntries entries(dir);
    DirEntries::Entry e;
    while (entries.next(e)) {
      auto f = OutputFormat::from_extension(ext_lower(e.name));
      if (f && entries.is_file(e)) labels.emplace(f->label());
    }
  }
  add_root_formats(series, labels);
  return sorted_labels(labels);
}

std::vector<std::string> organized_output_formats(const fs::path& series) {
  return organized_output_formats(FolderListing(series));
}

bool volumes_in_root_for(const fs::path& series, OutputFormat format, bool prefer_series_folder) {
  const bool root_has = !root_volume_formats(series).empty();
  // Only the output folder of this format is asked, so volumes in "volumes cbr" do not sway where
  // CBZ volumes go.
  if (directory_has_volume_files(series / format.output_dir_name())) return prefer_series_folder && root_has;
  return prefer_series_folder || root_has;
}

}  // namespace varnel::library
