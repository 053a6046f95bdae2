// Which entries of a Suwayomi chapter list a download fetches, how a miss
// is worded, how the plan is reshaped when the source lists volumes, and
// the folder names of a download. Pure computation; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/args.h"
#include "shell/result.h"
#include "tools/organize/pack.h"

namespace varnel::suwayomi {

struct WantChapter {
  std::string name;
  std::int64_t index = 0;  // "index", else "sourceOrder"
  double number = 0;
  std::int64_t page_count = 0;
};

struct ChapterChoice {
  bool volume_entries = false;  // the source's entries are whole volumes
  std::vector<WantChapter> chapters;
};

// A folder name from a server's text: control characters and
// bidirectional overrides removed, the nine characters some file system
// refuses (< > : / \ | ? * and the double quote) made spaces, trimmed,
// trailing dots dropped, trimmed again, cut to kFolderNameBytes at a
// character boundary; `fallback` for a name left empty or made only of
// dots and blanks.
inline constexpr std::size_t kFolderNameBytes = 180;
std::string sanitize_folder(std::string_view name, std::string_view fallback = "series");

// "Chapter 0012", "Chapter 00012.5".
std::string chapter_label(double number);

// 12 → "12", 12.5 → "12.5" (whole within 1e-9; clamped to 64 bits).
std::string number_text(double n);

bool entries_are_volumes(const json& list);

std::string missing_chapters_message(const json& list, const std::vector<double>& wanted);

// The entries to fetch, sorted by number (stable), or the miss message.
Result<ChapterChoice> choose_chapters(const json& list, const std::vector<organize::PlanVolume>& plan, bool raw);

struct Replan {
  std::vector<organize::PlanVolume> plan;
  std::optional<std::string> label;  // the "organize" event's label when the plan changed shape
};

// The plan for the packer, given the downloaded chapter folders.
Replan replan(const std::vector<organize::PlanVolume>& plan, bool volume_entries,
              const std::vector<WantChapter>& chapters, const std::vector<std::filesystem::path>& folders);

}  // namespace varnel::suwayomi
