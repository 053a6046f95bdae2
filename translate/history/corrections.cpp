/*
 * Changes the text of a saved bubble and keeps a list of such corrections for each series. edit()
 * rewrites the chapter file first and then updates the list through note_correction(), so a failed
 * save records nothing. corrections() reads the list back and ranks it by the words it shares with
 * the given texts. The FILES lock covers both the edit and the reading of the list.
 */
#include "translate/history/corrections.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "translate/store_files.h"
#include "translate/text_chars.h"

namespace varnel::translate::history {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> corrections_file(std::string_view series) {
  auto folder = series_dir(series);
  if (!folder) return std::nullopt;
  return *folder / "corrections.json";
}

}  // namespace

void to_json(json& j, const Correction& c) {
  j = json{{"original", c.original}, {"machine", c.machine}, {"text", c.text}, {"at", c.at}};
}

void from_json(const json& j, Correction& c) {
  if (!j.is_object()) throw std::invalid_argument("correction");
  c = Correction{};
  store_files::member(j, "original", c.original);
  store_files::member(j, "machine", c.machine);
  store_files::member(j, "text", c.text);
  store_files::member(j, "at", c.at);
}

// Gives the lower-cased runs of at least four letters or digits, counted in characters and not in
// bytes: "The old castle" gives only "castle".
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto n = static_cast<int32_t>(text.size());
  int32_t i = 0, start = 0, count = 0;
  auto flush = [&](int32_t end) {
    if (count >= 4) out.push_back(library::unicode_lower(text.substr(start, end - start)));
    count = 0;
  };
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which ends a run just as a space does.
    if (c >= 0 && translate::chars::alnum(static_cast<std::uint32_t>(c))) {
      if (count == 0) start = at;
      ++count;
    } else {
      flush(at);
    }
  }
  // The last run has no separator behind it, so the end of the text closes it.
  flush(n);
  return out;
}

std::vector<Correction> read_corrections(const fs::path& file) {
  // A file that can't be read as a record counts as an empty list.
  return store_files::read_record<std::vector<Correction>>(file).value_or(std::vector<Correction>{});
}

// Reads, changes and rewrites the file without taking a lock, so the caller must hold FILES, as
// edit() does.
void note_correction(std::string_view series, const std::optional<Correction>& correction, std::string_view original) {
  auto file = corrections_file(series);
  if (!file) return;
  auto list = read_corrections(*file);
  // Keeps one correction for each original. The old one goes even when no new one follows, which
  // is how undoing an edit withdraws it.
  std::erase_if(list, [&](const Correction& c) { return c.original == original; });
  if (correction) list.push_back(*correction);
  // New entries go to the end, so cutting at the front drops the oldest.
  if (list.size() > kMaxCorrections) list.erase(list.begin(), list.end() - kMaxCorrections);
  (void)store_files::replace_file(*file, store_files::dump(json(list)));
}

Result<SavedPage> edit(std::string_view series, std::string_view chapter_key, std::uint64_t page,
                       std::string_view source, std::string_view target, std::string_view engine, std::uint64_t index,
                       const std::optional<std::string>& text) {
  auto file = chapter_file(series, chapter_key);
  if (!file) return fail("no data folder");
  // Held until the return, so no other holder of FILES can come between the read and the two
  // writes.
  base::MutexLock lock(FILES);
  auto record = read(*file);
  auto it = std::find_if(record.pages.begin(), record.pages.end(), [&](const SavedPage& p) {
    return p.page == page && p.source == source && p.target == target && p.engine == engine;
  });
  if (it == record.pages.end()) return fail("that page isn't saved any more");
  SavedPage& p = *it;
  if (index >= p.out.size() || index >= p.texts.size()) return fail("no such bubble");
  // Without one machine text for each bubble, the current output is taken as the machine's. This
  // must happen before `out` changes, and it makes `index` valid for `machine` too.
  if (p.machine.size() != p.out.size()) p.machine = p.out;
  const std::string original = p.texts[index];
  const std::string machine = p.machine[index];

  std::optional<Correction> correction;
  std::string trimmed = text ? std::string(base::trim_white_space(*text)) : std::string();
  // Entering the machine's own text counts as undoing the edit, as blank or absent text does.
  if (!trimmed.empty() && trimmed != machine) {
    p.out[index] = trimmed;
    // `edited` holds each index once, in ascending order.
    if (std::find(p.edited.begin(), p.edited.end(), index) == p.edited.end()) {
      p.edited.push_back(index);
      std::sort(p.edited.begin(), p.edited.end());
    }
    correction = Correction{original, machine, trimmed, store_files::unix_now()};
  } else {
    p.out[index] = machine;
    std::erase(p.edited, index);
  }
  SavedPage changed = p;
  if (auto written = store_files::replace_file(*file, encode(record)); !written) return fail(written.error());
  note_correction(series, correction, original);
  return changed;
}

std::vector<Correction> corrections(std::string_view series, const std::vector<std::string>& texts) {
  auto file = corrections_file(series);
  if (!file) return {};
  std::vector<Correction> list;
  {
    // Only the read needs the lock; the ranking works on a local copy.
    base::MutexLock lock(FILES);
    list = read_corrections(*file);
  }
  std::set<std::string> page_words;
  for (const auto& t : texts)
    for (auto& w : words(t)) page_words.insert(std::move(w));
  std::vector<Correction> related, others;
  for (auto& c : list) {
    auto ws = words(c.original);
    // One shared word is enough. An original with no word of four characters can't count as
    // related.
    bool hit = std::any_of(ws.begin(), ws.end(), [&](const std::string& w) { return page_words.count(w) > 0; });
    (hit ? related : others).push_back(std::move(c));
  }
  auto newest_first = [](const Correction& a, const Correction& b) { return a.at > b.at; };
  std::stable_sort(related.begin(), related.end(), newest_first);
  std::stable_sort(others.begin(), others.end(), newest_first);
  related.insert(related.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  // Related entries come first however old they are: with a limit of 5, two related and nine
  // others give the two and the three newest others.
  if (related.size() > kPromptCorrections) related.resize(kPromptCorrections);
  return related;
}

}  // namespace varnel::translate::history
