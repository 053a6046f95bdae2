// Packing a series' chapters into numbered volume files (CBZ, EPUB or PDF).
//
// pack_volumes groups the chapter list by a fixed count; pack_by_plan
// follows a plan of volumes, each naming the chapter numbers it collects
// (matched within 1e-6, first chapter in list order). Both share one
// per-volume step: name the file, refuse an existing one, collect the
// pages, write "{file}.part" and rename it into place.
//
// A page that can no longer be read when its volume is written is left out
// and named in the volume's `skipped_pages` (with one "Organize:" log line);
// a volume left with no page fails. A chapter archive whose ZIP directory
// is gone gives the pages a front-to-back walk reads and is named, with
// what was lost, in `damaged_chapters`. A run that fails part-way gives the
// volumes it finished along with the failure, so they can be undone.
//
// Progress runs on a scale of 100 per volume (per plan entry). Everything
// runs on the caller's (blocking) thread; there is no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/output_format.h"

namespace varnel::organize {

struct PlanVolume {
  std::uint32_t n = 0;
  std::vector<double> chapters;  // in the plan's order
};

struct VolumeResult {
  std::string n;      // the volume number text ("03")
  std::string range;  // "Ch. 1–10"
  std::uint64_t chapters = 0;
  std::string file;                        // the final path, invalid UTF-8 replaced
  std::vector<std::string> skipped_pages;  // entry names of pages left out
  // "{chapter file}: {what was lost}" for each damaged chapter archive.
  std::vector<std::string> damaged_chapters;
};

// The volumes written, in order, and the failure that ended the run early.
struct PackResult {
  std::vector<VolumeResult> volumes;
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

// (done, total, volume number text without any prefix).
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& number)>;

// `per_volume` 0 counts as 1. The volume writers use at most `threads`
// threads; 0 gives the processors less one (at least 1), and a larger
// number than that is cut to it.
PackResult pack_volumes(const std::filesystem::path& series, std::uint64_t per_volume, library::OutputFormat format,
                        const std::optional<std::string>& name_template, const PackProgress& progress,
                        unsigned threads = 0);

// `volumes_in_series_folder` writes into the series folder itself instead
// of "volumes {ext}"; `unique_names` takes the first free "{stem} ({n})"
// instead of refusing a taken name.
PackResult pack_by_plan(const std::filesystem::path& series, const std::vector<PlanVolume>& plan,
                        library::OutputFormat format, const std::optional<std::string>& name_template,
                        bool volumes_in_series_folder, bool unique_names, const PackProgress& progress);

// A chapter number as ranges show it: whole numbers without a fraction
// (clamped to the 64-bit signed range), others in their shortest form.
std::string chapter_number_text(double n);

// The volume number zero-padded to two digits.
std::string volume_number_text(std::uint64_t n);

}  // namespace varnel::organize
