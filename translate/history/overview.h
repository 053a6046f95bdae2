// The overview of the saved translations and their deletion: the series
// that have saved pages, per-series and overall totals, one series' pages
// by chapter, and clearing one series or all of them.
//
// Every call reads and decodes each chapter file it covers (no index) and
// holds history::FILES for its whole scan. Reading never fails as a whole:
// unreadable folders and files are skipped or count as empty. Blocking;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/history/history.h"

namespace varnel::translate::history {

struct SeriesSummary {
  std::string series;
  std::string title;  // last component of `series`
  std::uint64_t pages = 0;
  std::uint64_t chapters = 0;        // chapter files with at least one page
  std::uint64_t bytes = 0;           // all chapter files, empty and broken ones too
  std::uint64_t last = 0;            // newest `at`
  std::vector<std::string> targets;  // in the order first met
};

struct ChapterPages {
  std::string chapter;
  std::vector<SavedPage> pages;
};

// `chapters` counts distinct chapter keys for one series (stats) and
// series folders holding a chapter file overall (total).
struct Stats {
  std::uint64_t pages = 0;
  std::uint64_t chapters = 0;
  std::uint64_t bytes = 0;
};

void to_json(json& j, const SeriesSummary& s);
void to_json(json& j, const ChapterPages& c);
void to_json(json& j, const Stats& s);

// Series with saved pages, newest `last` first (stable).
std::vector<SeriesSummary> list();
Stats stats(std::string_view series);
Stats total();
// The chapters with saved pages, by chapter key in byte order.
std::vector<ChapterPages> detail(std::string_view series);
// Removes the series folder; a missing one is no error.
Result<void> clear(std::string_view series);
// Removes every series folder, stopping at the first failure; plain files
// in the history folder stay.
Result<void> clear_all();

}  // namespace varnel::translate::history
