// The reader's corrections of saved translations: the edit of one bubble of
// a saved page and the series' list of corrections (corrections.json in the
// series folder, at most 300, one per source text, oldest first), from
// which a language-model prompt takes the ones that concern its page.
//
// edit holds history::FILES from its read to its last write; the chapter
// file is written before corrections.json, so a correction is recorded
// only once it is on the page. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/history/history.h"

namespace varnel::translate::history {

struct Correction {
  std::string original;  // the bubble's source text as saved
  std::string machine;   // the back end's translation
  std::string text;      // the reader's, trimmed
  std::uint64_t at = 0;  // Unix seconds
};

void to_json(json& j, const Correction& c);
void from_json(const json& j, Correction& c);

inline constexpr std::size_t kMaxCorrections = 300;
inline constexpr std::size_t kPromptCorrections = 12;

// Sets bubble `index` of a saved page to `text` (trimmed), or restores the
// machine translation when `text` is none, empty or the machine text.
// Answers the changed page, or "no data folder", "that page isn't saved any
// more", "no such bubble" or the system's text of a failed write.
Result<SavedPage> edit(std::string_view series, std::string_view chapter_key, std::uint64_t page,
                       std::string_view source, std::string_view target, std::string_view engine, std::uint64_t index,
                       const std::optional<std::string>& text);

// Drops the records of `original` and appends `correction` when given.
// Silent on failure. Takes no lock: callers hold FILES.
void note_correction(std::string_view series, const std::optional<Correction>& correction, std::string_view original);

// The list in a corrections file; empty when missing or unreadable. No lock.
std::vector<Correction> read_corrections(const std::filesystem::path& file);

// At most 12 corrections of the series: those sharing a word with the page
// first, each part newest first. Holds FILES only while reading.
std::vector<Correction> corrections(std::string_view series, const std::vector<std::string>& texts);

// The words of `text`: runs of letters and digits of at least 4 characters,
// lower-cased. Pure.
std::vector<std::string> words(std::string_view text);

}  // namespace varnel::translate::history
