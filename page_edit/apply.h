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

// The pure plan of an edit over a unit's pages: the keep list checked, each
// kept page's slot, the new volumes and where each old page lands. Fails
// with the editor's texts ("Invalid page list", "Keep at least one page.",
// "Each chapter's pages must stay together.", a volume-name refusal).
struct EditPlan {
  std::vector<unsigned> count;  // kept entries per unit page
  std::uint64_t deleted = 0;
  std::vector<std::uint64_t> codes;  // per keep: chapter index or volume number
  std::vector<bool> to_volume;
  std::vector<std::string> volume_names;
  std::vector<Assign> assigns;  // per keep, final names not yet set
  std::vector<FileRef> created;
  std::vector<std::array<std::uint64_t, 4>> seed;  // per page: chapter, page, code, position
  bool unchanged = false;
};
Result<EditPlan> plan_targets(const std::vector<UnitPage>& pages, const std::vector<PageEditKeep>& keep);

// The maps of a committed edit, read from the series list before and after.
struct EditOutcome {
  PageEditResult result;
  std::vector<bool> in_remap;  // per page: listed in result.remap
};
EditOutcome map_outcome(const EditPlan& plan, const std::vector<UnitPage>& pages,
                        const std::vector<library::Chapter>& before, const std::vector<library::Chapter>& after,
                        const std::vector<std::filesystem::path>& converted);

Result<PageEditResult> apply_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                  const std::string& sig, const std::vector<PageEditKeep>& keep,
                                  const std::optional<std::string>& title, const ProgressFn& progress);

}  // namespace varnel::page_edit
