// translate_page: one page of a series turned into the bubbles the reader
// draws over it.
//
// translate_page_impl claims the page's cache key (page_key.h) so the same
// request never runs twice at once, answers from the page cache when it
// can (page_cache.h), and otherwise recognizes the page, reuses its saved
// translation or translates the bubble texts (language model, else offline
// engine, else system service), saves it, measures shapes and lettering on
// the page image and caches the finished list. Failures are never cached
// or saved; the back ends' messages pass through unchanged. Blocks the
// calling (blocking-pool) thread for the whole page; a second caller of
// the same key waits for the first. Any worker thread, many pages at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"
#include "translate/glossary.h"
#include "translate/llm/client.h"
#include "translate/translated_bubble.h"

namespace varnel::translate {

struct PageRequest {
  std::string path;  // series folder
  std::uint64_t chapter_index = 0;
  std::uint64_t page_index = 0;
  bool rtl = false;
  std::string source = "en";
  std::string target;
  std::vector<GlossaryTerm> glossary;
  std::optional<llm::Engine> llm;
  bool offline = false;
  std::string source_name = "English";
  std::string target_name;  // the command fills in `target` when absent
  bool force = false;       // skip the page cache and the saved translation
};

// "{model}@{url}", "offline" or "" (system service).
std::string engine_tag(const PageRequest& r);
// The saved translations' engine name: "llm", "offline" or "apple".
std::string history_engine(const PageRequest& r);
// The request's page cache key at `epoch`.
std::string page_key(const PageRequest& r, std::uint64_t epoch);

Result<std::vector<TranslatedBubble>> translate_page_impl(const PageRequest& r);

// Attaches translate_page to the command table.
void register_page_commands();

}  // namespace varnel::translate
