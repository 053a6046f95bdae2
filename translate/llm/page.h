// Page translation through the language model: one chat request per page
// with the series notes, the glossary terms on the page, the 3 nearest
// earlier pages, up to 12 reader corrections and the page's lettered
// bubbles numbered in reading order; one translation read per number.
//
// Afterwards the page joins the notes' memory (at most 60 pages) and, when
// an earlier chapter is unlearned, the notes keeper starts on a detached
// thread, unless one already runs for the series. Blocks the calling
// (blocking-pool) thread for the request; locks are never nested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"
#include "translate/glossary.h"
#include "translate/llm/client.h"
#include "translate/llm/notes.h"

namespace varnel::translate::llm {

inline constexpr std::size_t kMaxMemory = 60;
inline constexpr std::size_t kPreviousPages = 3;

std::string page_system_prompt(std::string_view source_name, std::string_view target_name);

// Whether the bubble holds a letter (Unicode Alphabetic) and is sent.
bool has_letter(std::string_view text);

// The user message of a page whose sent bubbles are `sent`.
std::string page_prompt(const SeriesContext& notes, std::string_view series, std::uint64_t chapter, std::uint64_t page,
                        const std::vector<std::string>& sent, const std::vector<translate::GlossaryTerm>& glossary);

// One slot per sent bubble, filled from the reply's numbered lines.
std::vector<std::optional<std::string>> parse_reply(std::string_view reply, std::size_t sent);

// The remembered pages just before (chapter, page), at most 3, ascending.
std::vector<PageMemory> pages_before(const SeriesContext& notes, std::uint64_t chapter, std::uint64_t page);

// Records a translated page, replacing its earlier entry, keeping 60.
void remember(std::string_view series, std::uint64_t chapter, std::uint64_t page,
              std::vector<std::pair<std::string, std::string>> lines);

// One text per entry of `texts`, or a failure text of the client or
// "llmBadAnswer".
Result<std::vector<std::string>> translate_page(const Engine& engine, std::string_view series, std::uint64_t chapter,
                                                std::uint64_t page, const std::vector<std::string>& texts,
                                                std::string_view source_name, std::string_view target_name,
                                                const std::vector<translate::GlossaryTerm>& glossary);

// Waits until no background keeper runs (tests only).
void wait_for_keepers_for_testing();

}  // namespace varnel::translate::llm
