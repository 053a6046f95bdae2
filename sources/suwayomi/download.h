// A series download from a Suwayomi server into a library folder: the
// chapters are fetched page by page into "Chapter NNNN" folders, packed
// into volumes with the organize packer, shelved in "chapters" or deleted,
// and CBZ volumes get their MangaDex covers.
//
// One run at a time (the interface queues them); SUWA_CANCEL stops the
// run before the next page and aborts the page request in flight. An
// answer that is not an image by its first bytes counts as an unreachable
// page and is never kept. Page files are written under "{name}.part" and
// renamed into place, so a run that dies mid-page leaves no page a later
// run counts or packs. A volume whose chapters miss pages is named with
// them in `incomplete_volumes`; one that misses every page is not written.
// Blocking: runs on the caller's thread, packing included; events go
// through `emit` in the order they happen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/args.h"
#include "shell/result.h"
#include "sources/suwayomi/matching.h"
#include "tools/organize/pack.h"

namespace varnel::suwayomi {

extern std::atomic<bool> SUWA_CANCEL;

struct DownloadArgs {
  std::string base_url, username, password;
  std::int64_t manga_id = 0;
  std::string library_root;
  std::string series_name;
  std::vector<organize::PlanVolume> plan;
  std::string format;
  std::optional<std::string> name_template;
  bool delete_loose = false;
  bool raw = false;
  bool chapters_folder = false;
  bool volumes_in_root = false;
  bool force = false;
};

// A volume written, or left out, without every page of its chapters.
struct IncompleteVolume {
  std::string n;                           // the volume number text ("03")
  std::string file;                        // the volume file; "" when none was written
  std::vector<std::string> missing_pages;  // "Ch. {} · page {}", in chapter order
};

struct DownloadResult {
  std::string series_path;
  std::uint64_t chapters_downloaded = 0;
  std::vector<organize::VolumeResult> volumes;
  bool cancelled = false;
  std::vector<std::pair<std::int64_t, std::string>> volume_covers;
  std::vector<std::string> skipped_pages;
  // Volumes whose chapters miss pages: packed under their name all the
  // same, or not written when every page is missing.
  std::vector<IncompleteVolume> incomplete_volumes;
  std::uint64_t bytes_downloaded = 0;
  std::vector<std::string> partial_paths;
};

json to_json(const DownloadResult& r);

// {phase, done, total, label, bytes_per_sec}
json progress(const std::string& phase, std::uint64_t done, std::uint64_t total, const std::string& label,
              std::uint64_t bytes_per_sec = 0);

// The transfer rate of a run: after each page, once the window is at
// least 700 ms old, the rate becomes its bytes per second and a new window
// starts; until then the rate stays (0 before the first window closes).
struct RateWindow {
  using Clock = std::chrono::steady_clock;
  explicit RateWindow(Clock::time_point start) : began(start) {}
  void add(std::uint64_t bytes, Clock::time_point now);
  std::uint64_t rate = 0;
  std::uint64_t bytes = 0;
  Clock::time_point began;
};

using Emit = std::function<void(const std::string& event, const json& payload)>;

Result<DownloadResult> download_series(const DownloadArgs& args, const Emit& emit);

// Scales the waits between page attempts (1.0 normal; tests use less).
void set_retry_pacing_ForTesting(double scale);

struct RedownloadNames {
  std::vector<std::string> chapters;
  std::vector<std::string> volumes;
};

// The chapter folders a forced chapters-only download and the volume files
// a forced packing would name now. Reads the disk, changes nothing.
Result<RedownloadNames> redownload_names(const std::filesystem::path& library_root, const std::string& series_name,
                                         const std::vector<double>& chapters, const std::vector<std::int64_t>& volumes,
                                         const std::string& format, const std::optional<std::string>& name_template,
                                         bool volumes_in_root);

}  // namespace varnel::suwayomi
