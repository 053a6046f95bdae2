// Deleting the pages picked from a duplicate report: loose image files are
// removed, and each ZIP/CBZ archive is rewritten once without its picked
// entries (every other entry copied raw, its compressed bytes and metadata
// unchanged) into "NAME.cbz.part" beside it and renamed over it. An
// archive is replaced whole or left as it was.
//
// Nothing fails as a whole: each file or archive that cannot be changed,
// or that the selection checks of selection.h refuse, adds one warning and
// the rest goes on. Before anything changes, every archive and folder of
// the selection is kept in the page editor's backup store (a delete it
// cannot back up deletes nothing), so the page editor's Undo brings the
// pages back byte-exact; a folder left without pages stays. No progress. When any file was
// removed or replaced the page-edit epoch advances, so page addresses and
// caches keyed by page index are not reused across the shift. Blocking;
// one call at a time per archive.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/dedup/selection.h"

namespace varnel::dedup {

struct DeleteDuplicatesResult {
  std::uint64_t deleted = 0;
  std::uint64_t repacked_archives = 0;
  std::uint64_t skipped = 0;  // always 0
  std::vector<std::string> warnings;
  std::string undo_id;  // the backup's id; empty when nothing changed
};

void to_json(nlohmann::ordered_json& j, const DeleteDuplicatesResult& r);

DeleteDuplicatesResult delete_duplicate_pages_impl(const std::vector<PageSel>& selections);

}  // namespace varnel::dedup
