// Library scans: series folders turned into the rows of the library grid.
//
// Every scan lists chapters uncached (list_chapters_impl), so it sees the
// disk as it is now, and reads each series folder's own level once for all
// its rules (FolderListing). scan_library reads one root's series and
// scan_paths_blocking a list of series folders, each on a pool of
// min(processors, 4) threads of its own; scan_series reads one folder.
// scan_paths_blocking emits
// "scan:progress" after each path and "scan:batch" with up to 25 series at
// a time (or every 400 ms). The pooled scans and the stat scan check the
// process-wide SCAN_STOP before each folder; only the scan commands lower
// and raise it. Every scan yields to a file being opened from the system
// before each folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

struct ScannedSeries {
  std::string id;  // slug of the title
  std::string title;
  std::string path;
  std::uint64_t chapters = 0;
  std::uint64_t vols = 1;
  bool volume_archives = false;
  bool volumes_estimated = false;
  std::vector<std::string> organized_formats;
  bool chapters_pending = false;  // a shallow read left a ZIP unopened
  std::uint64_t mtime = 0;
  std::uint64_t entries = 0;
};
void to_json(nlohmann::ordered_json& j, const ScannedSeries& s);

struct ScanProgress {
  std::string root;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string label;
};
void to_json(nlohmann::ordered_json& j, const ScanProgress& p);

inline std::atomic<bool> SCAN_STOP{false};

// (done, total, label).
using ProgressFn = std::function<void(std::uint64_t, std::uint64_t, const std::string&)>;

// One series folder. "Not a folder: {path}" unless it is a folder; none for
// a hidden or unnamed folder, a name that is not UTF-8, or no chapters.
// `shallow` leaves ZIP volumes unopened and sets chapters_pending when it
// met one.
Result<std::optional<ScannedSeries>> read_series(const std::string& path, bool shallow);

Result<std::optional<ScannedSeries>> scan_series_impl(const std::string& path);

// The root's series, their ids made unique within the scan in folder
// order, ordered by lower-cased title. "Not a folder: {root}". `progress`
// gets (k, total, name of folder k) as folder k starts, in folder order,
// from the pool's threads one call at a time, and (total, total, "") at
// the end.
Result<std::vector<ScannedSeries>> scan_library_impl(const std::string& root, const ProgressFn& progress);

// The series among `paths`, in the order the workers finished them.
// Paths that are no series are left out without a message.
Result<std::vector<ScannedSeries>> scan_paths_blocking(const std::string& root, const std::vector<std::string>& paths,
                                                       bool shallow);

}  // namespace varnel::library
