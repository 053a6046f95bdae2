// The optimizer run: re-encodes the loose page images and the CBZ/ZIP
// archives below one folder into "optimized {kind} ({label})" beside them,
// never touching the sources. Loose images are handled in parallel;
// archives one at a time, their image entries re-encoded in batches of
// 4 × workers and written in entry order, so one batch is in memory at a
// time. Every output is written under a temporary name and renamed into
// place, so a rerun that skips finished outputs never keeps a cut-short
// one. Blocking; one run at a time per OPTIMIZE_CANCEL.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/pages/archive.h"
#include "shell/result.h"

namespace varnel::optimize {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
// Called from the run's worker threads, several at a time.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& label)>;

// Raised by cancel_optimize, cleared when a run starts; polled by workers.
extern std::atomic<bool> OPTIMIZE_CANCEL;

struct VolumeOptimizeStat {
  std::string name;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  bool skipped = false;
};

struct OptimizeResult {
  std::string output_dir;
  std::uint64_t files = 0;
  std::uint64_t images = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  std::vector<VolumeOptimizeStat> volumes;
  // "{archive}: {what was lost}" for each archive left out as damaged (its
  // ZIP directory unreadable); sent as "damaged" only when there is one.
  std::vector<std::string> damaged;
  unsigned workers = 0;  // not sent
};

json to_json(const OptimizeResult& r);

struct OptimizeRequest {
  fs::path path;
  std::string format;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint8_t quality = 80;
  bool grayscale = false;
  unsigned threads = 0;  // 0 = automatic
  std::optional<std::vector<std::string>> only;
};

// Trimmed and ASCII lower-cased.
std::string normalized_format(std::string_view format);

// 0 becomes 1, above 100 becomes 100.
std::uint8_t clamped_quality(unsigned quality);

// Processors − 1 (at least 1); `wanted` 0 gives that, more is capped to it.
unsigned optimize_worker_count(unsigned wanted, unsigned processors);

// The parent when `folder` is itself a volume output folder ("volumes
// cbz" …), so the output lands beside it; else `folder`.
fs::path optimize_output_base(const fs::path& folder);

// "optimized {kind} ({format}[, grayscale])".
std::string optimize_output_name(bool archives, std::string_view format, bool grayscale);

// The file entries of an archive to rebuild, folders left out; page names
// take "/" separators, other entries keep theirs.
struct ArchiveItem {
  std::uint64_t index;
  std::string name;
  bool image;
};
std::vector<ArchiveItem> archive_items(const library::archive::ZipReader& reader);

// Positions of the pages that keep their own name: in each group of images
// sharing a stem, all but the one converted (the one already in `format`,
// else the first by name).
std::set<std::size_t> own_name_items(const std::vector<ArchiveItem>& items, std::string_view format);

Result<OptimizeResult> optimize_images_impl(const OptimizeRequest& request, const ProgressFn& progress);

}  // namespace varnel::optimize
