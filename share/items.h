// What one series can send, and turning a chosen selection into files that
// travel: chapter folders are packed into stored CBZ archives in the
// transfer's staging folder, files are sent as they are.
//
// Staging lives in a private folder: "varnel-share" in $XDG_RUNTIME_DIR,
// else in the application cache folder, kept 0700 and owned by this user
// (a link or another owner's folder is refused); each transfer gets its own
// "{transfer id}.XXXXXX" made by mkdtemp. Blocking; any thread, no share
// lock taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "share/records.h"
#include "shell/result.h"

namespace varnel::share {

// The series' organized volume files, then its chapter folders and chapter
// archives (loose pages, chapters inside volumes and names that are not
// UTF-8 are left out).
std::vector<SendItem> series_items(const std::filesystem::path& series, const std::string& title);

// Sum of the direct entries' sizes (links followed, subfolders as entries).
std::uint64_t dir_size(const std::filesystem::path& folder);

// The folder's page images and ComicInfo.xml as a stored ZIP: entries at the
// root, dated 1980-01-01, in byte order of their Unicode lower case.
Result<void> pack_folder(const std::filesystem::path& folder, const std::filesystem::path& archive);

// The private folder that holds every transfer's staging folder; made when
// missing. `base` replaces the runtime/cache folder search (tests).
Result<std::filesystem::path> staging_root(const std::optional<std::filesystem::path>& base = std::nullopt);

// Deletes a staging folder with everything in it; errors are ignored.
void remove_staging(const std::optional<std::filesystem::path>& dir);

struct Prepared {
  std::vector<SendItem> items;
  std::optional<std::filesystem::path> staging;  // present when a folder was packed
};

// The chosen items ready to send; the failure is the user-facing sentence,
// and a staging folder made so far is removed with it.
Result<Prepared> prepare(const std::string& transfer_id, std::vector<SendItem> chosen,
                         const std::optional<std::filesystem::path>& staging_base = std::nullopt);

}  // namespace varnel::share
