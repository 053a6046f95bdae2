// Saved translations: one compact JSON file per chapter inside one folder
// per series under DATA/translate-history, named by FNV-1a hashes.
//
// Page translation looks a page up before calling a back end and stores it
// after a successful translation; a store carries the reader's corrections
// over to a fresh translation of the same page. Nothing here reports a
// failure: an unreadable file reads as empty and a failed save is lost.
// Every read and write of the history files happens under history::FILES;
// lookup and store take it themselves. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "translate/glossary.h"

namespace varnel::translate::history {

using json = nlohmann::ordered_json;
using Term = std::pair<std::string, std::string>;  // [lower-cased source term, translation]

// "en": the source of a saved page that names none.
std::string english();

struct SavedPage {
  std::uint64_t page = 0;
  std::string source = english();
  std::string target;
  std::string engine;  // "llm", "offline" or "apple"
  std::vector<Term> terms;
  std::vector<std::string> texts;     // recognized source text per bubble
  std::vector<std::string> out;       // translation per bubble, corrections included
  std::vector<std::uint64_t> edited;  // corrected indexes of `out`, ascending
  std::vector<std::string> machine;   // the back end's `out`, kept from the first correction on
  std::uint64_t at = 0;               // Unix seconds
};

struct ChapterFile {
  std::string series;
  std::string chapter;
  std::vector<SavedPage> pages;
};

void to_json(json& j, const SavedPage& p);
void to_json(json& j, const ChapterFile& f);
// Tolerant of missing and unknown keys; a value of the wrong type throws.
void from_json(const json& j, SavedPage& p);
void from_json(const json& j, ChapterFile& f);

// The one lock of every history file, for all series. Never destroyed.
extern base::Mutex& FILES;

// DATA/translate-history once history::init ran (see store_dirs.h).
std::optional<std::filesystem::path> dir();
std::optional<std::filesystem::path> series_dir(std::string_view series);
std::optional<std::filesystem::path> chapter_file(std::string_view series, std::string_view chapter_key);

// The chapter's name within its series: the chapter path relative to the
// series folder (compared by components; the whole path when outside it),
// lossy UTF-8 with slashes, then "#prefix" for a chapter inside a volume
// archive. Pure.
std::string chapter_key(const std::filesystem::path& series_dir, const std::filesystem::path& chapter_path,
                        const std::optional<std::string>& inner_prefix);

// A chapter file's record; the empty record when missing or unreadable.
// Takes no lock: callers hold FILES.
ChapterFile read(const std::filesystem::path& file);

// Encodes `file` and replaces `path` with it. Takes no lock.
std::string encode(const ChapterFile& file);

// The glossary terms that occur on the page (case-insensitively), sorted
// and without repeats. Pure.
std::vector<Term> terms_on_page(const std::vector<std::string>& texts,
                                const std::vector<translate::GlossaryTerm>& glossary);

// The saved translations of an identical request, or none.
std::optional<std::vector<std::string>> lookup(std::string_view series, std::string_view chapter_key,
                                               std::uint64_t page, std::string_view source, std::string_view target,
                                               std::string_view engine, const std::vector<std::string>& texts,
                                               const std::vector<Term>& terms);

// Saves `page`, replacing the entry of its page, languages and engine and
// carrying its corrections over. Silent on failure.
void store(std::string_view series, std::string_view chapter_key, SavedPage page);

}  // namespace varnel::translate::history
