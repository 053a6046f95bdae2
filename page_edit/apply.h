// Applying a page edit to one unit: the plan (which page goes where under
// which name, the new bytes of every split, cropped or turned page), then
// the backup, the staged write and a fixed sequence of renames.
//
// Every failure before the commit leaves the library's files as they were
// and no backup behind; a failure during the commit keeps the backup and
// asks the user to undo. All transformed pages are held in memory until
// they are written. One blocking thread per call; two edits of one unit at
// once are guarded only by the signature check.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "page_edit/rewrite.h"
#include "page_edit/store.h"
#include "shell/result.h"

namespace varnel::page_edit {

inline constexpr std::uint64_t NEW_VOLUME_BASE = 9223372036854775807ull;

struct PageEditKeep {
  std::uint64_t id = 0;
  std::int32_t rotate = 0;
  std::optional<std::string> half;
  std::optional<std::array<float, 4>> crop;
  std::optional<std::uint64_t> chapter;
  std::optional<std::string> newVolume;
};

struct PageEditResult {
  std::string undoId;
  std::uint64_t kept = 0;
  std::uint64_t deleted = 0;
  std::uint64_t changedFiles = 0;
  std::vector<std::array<std::uint64_t, 4>> remap;
  std::vector<std::array<std::uint64_t, 2>> chapterMap;
  std::vector<std::string> warnings;
};
ojson to_json(const PageEditResult& r);

Result<PageEditResult> apply_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                  const std::string& sig, const std::vector<PageEditKeep>& keep,
                                  const std::optional<std::string>& title, const ProgressFn& progress);

}  // namespace varnel::page_edit
