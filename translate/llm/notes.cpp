/*
 * Stores a series' notes as JSON and renders them as prompt text. file_for maps the series key to
 * a path, read and write move the whole record, and the functions that edit it take FILES, read,
 * change their own members and write everything back. Members they do not touch survive for that
 * reason, so an edit has to start from a read under the same lock. context_block and series_title
 * work on their arguments alone and need no lock.
 */
#include "translate/llm/notes.h"

#include <algorithm>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "translate/store_dirs.h"
#include "translate/store_files.h"

namespace varnel::translate::llm {
namespace {

namespace fs = std::filesystem;
using base::trim_white_space;
using store_files::member;

// A missing key leaves the field as it was, which is empty after the reset in from_json. A null
// counts as a wrong type, and the error text is the key's name.
template <class T>
void records(const json& j, const char* key, std::vector<T>& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (!it->is_array()) throw std::invalid_argument(key);
  field = it->get<std::vector<T>>();
}

// Needed because find on a json value that is not an object simply finds nothing, so records would
// take such a value for one without keys.
void require_object(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("expected an object");
}

}  // namespace

base::Mutex& FILES = *new base::Mutex;

void to_json(json& j, const Character& c) { j = json{{"name", c.name}, {"gender", c.gender}, {"notes", c.notes}}; }
void to_json(json& j, const PageMemory& m) {
  json lines = json::array();
  for (const auto& [a, b] : m.lines) lines.push_back(json::array({a, b}));
  j = json{{"chapter", m.chapter}, {"page", m.page}, {"lines", lines}};
}
void to_json(json& j, const Suggestion& s) { j = json{{"from", s.from}, {"to", s.to}, {"note", s.note}}; }
// An ordered_json keeps insertion order, so the order here is the order of the keys in the file.
void to_json(json& j, const SeriesContext& c) {
  j = json{{"summary", c.summary}, {"characters", c.characters},   {"notes", c.notes},      {"memory", c.memory},
           {"learned", c.learned}, {"suggestions", c.suggestions}, {"resolved", c.resolved}};
}

void from_json(const json& j, Character& c) {
  require_object(j);
  c = {};
  member(j, "name", c.name);
  member(j, "gender", c.gender);
  member(j, "notes", c.notes);
}
void from_json(const json& j, PageMemory& m) {
  require_object(j);
  m = {};
  member(j, "chapter", m.chapter);
  member(j, "page", m.page);
  member(j, "lines", m.lines);
}
void from_json(const json& j, Suggestion& s) {
  require_object(j);
  s = {};
  member(j, "from", s.from);
  member(j, "to", s.to);
  member(j, "note", s.note);
}
void from_json(const json& j, SeriesContext& c) {
  require_object(j);
  // Clears what the target held before, so a key missing from the JSON gives the default and not a
  // leftover value.
  c = {};
  member(j, "summary", c.summary);
  records(j, "characters", c.characters);
  member(j, "notes", c.notes);
  records(j, "memory", c.memory);
  member(j, "learned", c.learned);
  records(j, "suggestions", c.suggestions);
  member(j, "resolved", c.resolved);
}

// Without a data folder there is no path, and the callers differ: read gives empty notes, write
// fails and clear succeeds.
std::optional<fs::path> file_for(std::string_view series) {
  auto dir = context_dir();
  if (dir.empty()) return std::nullopt;
  return dir / (store_files::fnv_name(series) + ".json");
}

SeriesContext read(std::string_view series) {
  auto file = file_for(series);
  if (!file) return {};
  return store_files::read_record<SeriesContext>(*file).value_or(SeriesContext{});
}

SeriesContext load(std::string_view series) {
  base::MutexLock lock(FILES);
  return read(series);
}

std::string encode(const SeriesContext& notes) { return store_files::dump(json(notes), 2); }

Result<void> write(std::string_view series, const SeriesContext& notes) {
  auto file = file_for(series);
  if (!file) return fail("no data folder");
  return store_files::replace_file(*file, encode(notes));
}

Result<void> save_notes(std::string_view series, std::string summary, std::vector<Character> characters,
                        std::string instructions) {
  base::MutexLock lock(FILES);
  // Reading first preserves the page memory, learned chapters, suggestions and resolved terms,
  // which the caller does not pass.
  auto notes = read(series);
  notes.summary = std::move(summary);
  notes.notes = std::move(instructions);
  std::erase_if(characters, [](const Character& c) { return trim_white_space(c.name).empty(); });
  notes.characters = std::move(characters);
  return write(series, notes);
}

Result<void> resolve_suggestion(std::string_view series, std::string_view from) {
  base::MutexLock lock(FILES);
  auto notes = read(series);
  auto key = library::unicode_lower(from);
  std::erase_if(notes.suggestions, [&](const Suggestion& s) { return library::unicode_lower(s.from) == key; });
  // Recorded even when no suggestion matched, and once per term. merge_learned checks this list,
  // so a resolved term is not suggested again in whatever case the model writes it.
  if (std::find(notes.resolved.begin(), notes.resolved.end(), key) == notes.resolved.end())
    notes.resolved.push_back(key);
  return write(series, notes);
}

Result<void> clear(std::string_view series) {
  base::MutexLock lock(FILES);
  auto file = file_for(series);
  if (!file) return {};
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is removed.
  if (!fs::exists(fs::symlink_status(*file, ec))) return {};
  // remove returns false without an error code when the file vanished after the check, and that
  // counts as success.
  if (!fs::remove(*file, ec) && ec) return fail(store_files::os_error_text(ec));
  return {};
}

// "/books/Blue Sky.cbz/" loses its last slash, then its folders, then the extension, and gives
// "Blue Sky". A key with no usable last part, such as "/" or "..", is returned as it is.
std::string series_title(std::string_view series) {
  std::string_view s = series;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  auto slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::string(series);
  auto dot = name.rfind('.');
  // A dot in first place is part of the name, so ".hidden" stays whole; with several dots only the
  // part after the last one goes, and "Vol.1.cbz" gives "Vol.1".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (!base::is_valid_utf8(name)) return std::string(series);
  return std::string(name);
}

std::string context_block(const SeriesContext& notes, std::string_view title,
                          const std::vector<std::string>& page_texts,
                          const std::vector<translate::GlossaryTerm>& glossary) {
  std::string page;
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    if (i) page += '\n';
    page += page_texts[i];
  }
  // Lowered once here, as the glossary keys are below, so terms are found in either case. The
  // texts are joined by newlines, which keeps a term from matching across the seam between two of
  // them.
  page = library::unicode_lower(page);

  std::string out = "Series: ";
  out.append(title).append("\n");
  if (auto summary = trim_white_space(notes.summary); !summary.empty())
    out.append("\nStory so far:\n").append(summary).append("\n");
  if (!notes.characters.empty()) {
    out += "\nCharacters:\n";
    for (const auto& c : notes.characters) {
      out.append("- ").append(trim_white_space(c.name));
      if (!c.gender.empty()) out.append(" (").append(c.gender).append(")");
      if (auto n = trim_white_space(c.notes); !n.empty()) out.append(": ").append(n);
      out += "\n";
    }
  }
  // Gathered apart from the output so that the glossary heading appears only when at least one
  // term is on the page.
  std::string terms;
  for (const auto& g : glossary) {
    auto from = trim_white_space(g.from);
    auto key = library::unicode_lower(from);
    // An empty key must be skipped, as find would report it in any text.
    if (key.empty() || page.find(key) == std::string::npos) continue;
    auto to = trim_white_space(g.to);
    // A term without a translation is listed as itself, "Aki → Aki", which tells the model to
    // leave it unchanged.
    terms.append("- ").append(from).append(" \u2192 ").append(to.empty() ? from : to).append("\n");
  }
  if (!terms.empty()) out.append("\nGlossary (always translate these exactly like this):\n").append(terms);
  if (auto instructions = trim_white_space(notes.notes); !instructions.empty())
    out.append("\nThe reader's instructions for this series:\n").append(instructions).append("\n");
  return out;
}

}  // namespace varnel::translate::llm
