// Undo and discard of a page edit by its backup id. Undo restores every
// copy of the backup (archives through a ".cbz.part" temporary renamed over
// the original), deletes what the edit created, drops the backup and bumps
// the epoch; an undo that fails part-way keeps its backup, so it can be run
// again. Blocking worker threads; no lock (the interface queues undos).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "page_edit/store.h"
#include "shell/result.h"

namespace varnel::page_edit {

struct UndoResult {
  std::string seriesPath;
  std::vector<std::array<std::uint64_t, 4>> remap;
  std::vector<std::array<std::uint64_t, 2>> chapterMap;
};
ojson to_json(const UndoResult& r);

// Fails with "Nothing to undo", "Page editor isn't ready", "This edit can
// no longer be undone" or the system's text of the step that failed.
Result<UndoResult> undo_impl(const std::string& id);

// Deletes the backup; fails with backup_dir's messages or the system's text
// (also when it is already gone).
Result<void> discard_impl(const std::string& id);

}  // namespace varnel::page_edit
