// The notes keeper: sends a finished chapter's translated lines with the
// notes to the model and merges the summary, characters and term
// suggestions it answers back into the notes, marking the chapter learned.
//
// One request per chapter (1,200 reply tokens), one chapter after another,
// made without holding llm::FILES; each merge re-reads the notes under the
// lock. Blocking; any thread (page translation runs it on a detached one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/glossary.h"
#include "translate/llm/client.h"
#include "translate/llm/notes.h"

namespace varnel::translate::llm {

inline constexpr std::size_t kMaxSuggestions = 40;
inline constexpr std::uint64_t kLearnTokens = 1200;
inline constexpr std::size_t kMinLearnPairs = 8;

// The keeper's system prompt (797 bytes).
const std::string& keeper_prompt();

struct Learned {
  std::string summary;
  std::vector<Character> characters;
  std::vector<Suggestion> terms;
};

Learned parse_learned(std::string_view reply);

// Merges `learned` into `notes` (reader's texts win; suggestions deduped
// against the glossary, the waiting and resolved ones, at most 40).
void merge_learned(SeriesContext& notes, const Learned& learned, const std::vector<translate::GlossaryTerm>& glossary);

// Chapters in memory, below `bound` when given, not yet learned; ascending.
std::vector<std::uint64_t> unlearned(const SeriesContext& notes, std::optional<std::uint64_t> bound);

// One chapter's request and merge. An empty or blank reply fails with
// "llmBadAnswer" and leaves the chapter a candidate.
Result<void> learn_chapter(const Engine& engine, std::string_view series, std::uint64_t chapter,
                           const std::vector<translate::GlossaryTerm>& glossary);

// Learns every candidate (without a bound) or the candidates below `bound`
// with at least 8 remembered line pairs; the number learned or the first
// failure.
Result<std::uint64_t> learn(const Engine& engine, std::string_view series, std::optional<std::uint64_t> bound,
                            const std::vector<translate::GlossaryTerm>& glossary);

}  // namespace varnel::translate::llm
