// The write stage of a page edit: every changed file of the unit and every
// new volume is written beside its target under a staging name, and the
// renames and removals that put them in place are listed for the commit.
// Nothing existing is changed here. Pages are never decoded: ZIP pages are
// copied raw, loose pages that stay in their folder are moved at commit,
// other pages pass through memory once. One blocking thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/archive/run_journal.h"
#include "page_edit/store.h"
#include "page_edit/transform.h"
#include "page_edit/unit.h"
#include "shell/result.h"

namespace varnel::page_edit {

// The planned place of one kept page.
struct Assign {
  std::filesystem::path file;  // target archive or folder
  std::string name;            // slot: entry name, or full path text in a folder
  std::string final_name;      // the slot with the extension of the bytes written
  std::size_t page = 0;        // source page of the unit
  std::optional<Crop> crop;
  int rotate = 0;  // 0, 90, 180 or 270
  std::optional<Half> half;
};

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& label)>;

struct StagedLists {
  std::vector<FileRef> emptied;                                                          // targets left without pages
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> staged_archives;  // temporary → final
  std::vector<std::filesystem::path> converted;                                          // RAR/7z replaced by a CBZ
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;            // loose page → temporary
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> staged_pages;     // temporary → final
  // Notes the staged archives until they are renamed into place or removed.
  std::shared_ptr<library::archive::RunJournal> journal;
};

struct RewriteInput {
  const std::vector<FileRef>& existing;  // the unit's files, in unit order
  const std::vector<FileRef>& created;   // new volumes
  const std::set<std::filesystem::path>& changed;
  const std::vector<Assign>& assigns;  // keep order, final names set
  const std::vector<UnitPage>& pages;
  std::map<std::size_t, std::string>& encoded;  // by assign position; moved out as written
  Sources& sources;
  const ProgressFn& progress;
};

// Fails with the first system or ZIP error's text, or "{} already exists,
// so this archive can't be converted to CBZ next to it."; the lists keep
// what was staged so far for the caller to remove.
Result<void> rewrite_targets(const RewriteInput& in, StagedLists& out);

// Called after each page is staged with the running count; a message fails
// the rewrite there. For tests only; empty removes it.
void set_rewrite_fault_for_testing(std::function<std::optional<std::string>(std::uint64_t done)> fault);

// Called as an edit or an undo passes each of its steps ("backed up",
// "staged", "committed"; an undo's "restoring" before each archive is
// renamed back and "restored" after each file), so
// a test can end the process there. For tests only; empty removes it.
void set_step_hook_for_testing(std::function<void(std::string_view step)> hook);
void passed_step(std::string_view step);

}  // namespace varnel::page_edit
