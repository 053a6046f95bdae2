// Series translation notes: one pretty-printed JSON file per series in
// DATA/translate-context, named by the FNV-1a hash of the series key.
//
// Every read-modify-write of a notes file holds llm::FILES from the read to
// the end of the write; llm::load holds it for the read alone. The lock is
// never held during a model request nor together with another lock. A
// missing or invalid file reads as empty notes. Any thread.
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
#include "shell/result.h"
#include "translate/glossary.h"

namespace varnel::translate::llm {

using json = nlohmann::ordered_json;

struct Character {
  std::string name;
  std::string gender;  // "female", "male" or empty
  std::string notes;
};

struct PageMemory {
  std::uint64_t chapter = 0;
  std::uint64_t page = 0;
  std::vector<std::pair<std::string, std::string>> lines;  // [source, translation]
};

struct Suggestion {
  std::string from;
  std::string to;
  std::string note;
};

struct SeriesContext {
  std::string summary;
  std::vector<Character> characters;
  std::string notes;               // the reader's instructions
  std::vector<PageMemory> memory;  // oldest first, at most 60
  std::vector<std::uint64_t> learned;
  std::vector<Suggestion> suggestions;  // at most 40
  std::vector<std::string> resolved;    // lower-cased terms
};

void to_json(json& j, const Character& c);
void to_json(json& j, const PageMemory& m);
void to_json(json& j, const Suggestion& s);
void to_json(json& j, const SeriesContext& c);
// Every member optional, unknown keys ignored; a wrong type throws.
void from_json(const json& j, Character& c);
void from_json(const json& j, PageMemory& m);
void from_json(const json& j, Suggestion& s);
void from_json(const json& j, SeriesContext& c);

// The one lock of every notes file. Never destroyed.
extern base::Mutex& FILES;

std::optional<std::filesystem::path> file_for(std::string_view series);
// The notes; empty when missing or unreadable. No lock.
SeriesContext read(std::string_view series);
// read() under FILES.
SeriesContext load(std::string_view series);
// The pretty form of the file: two-space indent, UTF-8, no final newline.
std::string encode(const SeriesContext& notes);
// Replaces the notes file. No lock: callers hold FILES.
Result<void> write(std::string_view series, const SeriesContext& notes);

// Replaces summary, characters (dropping blank names) and instructions.
Result<void> save_notes(std::string_view series, std::string summary, std::vector<Character> characters,
                        std::string instructions);
// Drops the suggestions of `from` (any case) and records it as resolved.
Result<void> resolve_suggestion(std::string_view series, std::string_view from);
// Deletes the notes file; a missing one is no error.
Result<void> clear(std::string_view series);

// The last path component of the key without its extension, or the key.
std::string series_title(std::string_view series);

// The notes part of a prompt; `page_texts` pick the glossary lines.
std::string context_block(const SeriesContext& notes, std::string_view title,
                          const std::vector<std::string>& page_texts,
                          const std::vector<translate::GlossaryTerm>& glossary);

}  // namespace varnel::translate::llm
