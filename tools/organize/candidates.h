// The two read-only questions asked before an organize run: which series
// under a library root can be organized, and how complete each volume of a
// plan is in one series folder. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"
#include "tools/organize/pack.h"

namespace varnel::organize {

struct OrganizeCandidate {
  std::string title;  // the folder name
  std::string path;
  std::uint64_t chapters = 0;
  bool organized = false;  // organized volumes of some format exist
};

struct VolCompleteness {
  std::uint32_t n = 0;
  std::uint64_t expected = 0;  // chapter numbers the plan lists, repeats counted
  std::uint64_t present = 0;
  std::vector<double> missing;  // in plan order
};

// The sub-folders of `root` that hold chapters, except hidden, generated
// and chapter-like ones, sorted by title lower-cased (full Unicode) as
// bytes, stably. Lists every series uncached: one read of each series
// folder. Fails with "Not a folder: {}" or the system's text.
Result<std::vector<OrganizeCandidate>> organize_candidates_for(const std::filesystem::path& root);

// One entry per plan entry. Chapters inside a volume archive whose name
// carries a volume number that the plan holds take that plan entry's
// numbers in order, so a series organized by the same plan is complete
// whatever its inner folders are called. Reads the cached chapter list.
// Fails only with "Not a folder: {}".
Result<std::vector<VolCompleteness>> plan_completeness_blocking(const std::filesystem::path& series,
                                                                const std::vector<PlanVolume>& plan);

}  // namespace varnel::organize
