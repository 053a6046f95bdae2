/*
 * Finds names by comparing English source texts with their machine translations, and gives known
 * names their capital in later texts. A reply word counts as a name when it is capitalized in
 * mid-sentence and also occurs in the source, meaning the engine carried it over unchanged.
 * learn_names fills the shared store with lower-case forms and capitalize_names looks runs of
 * letters up in it. Both split the source side with scan_letter_runs, so that a learned form
 * matches the runs looked up later.
 */
#include "translate/names.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "translate/glossary_protect.h"
#include "translate/text_chars.h"

namespace varnel::translate {

base::Guarded<std::optional<NameSet>> NAMES;

namespace {

bool sentence_end(std::uint32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

std::uint32_t last_char(std::string_view s) {
  std::size_t start = 0;
  return chars::before(s, s.size(), start);
}

// Closing quotes and brackets are peeled off before the second test, so a token ending in a full
// stop, a quote and a bracket still ends a sentence. A colon counts only as the very last
// character.
bool ends_sentence(std::string_view token) {
  auto last = last_char(token);
  if (sentence_end(last) || last == ':') return true;
  while (!token.empty()) {
    std::size_t start = 0;
    auto c = chars::before(token, token.size(), start);
    if (c != '"' && c != 0x201D && c != ')') break;
    token = token.substr(0, start);
  }
  return !token.empty() && sentence_end(last_char(token));
}

// Words of different lengths are unequal, since both ends are given to std::equal. Only A to Z are
// folded.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

bool placeholder(std::string_view word) {
  return std::any_of(PLACEHOLDERS.begin(), PLACEHOLDERS.end(), [&](auto p) { return ascii_iequal(p, word); });
}

// Capital first, lower-case after, at least three characters.
bool name_shaped(std::string_view word) {
  std::size_t i = 0, n = 0;
  if (!chars::upper(chars::next(word, i))) return false;
  // n counts characters, not bytes, and includes the capital. "Al" stops at 2 and is refused,
  // "Ana" reaches 3, and "McKay" fails at its second capital.
  for (n = 1; i < word.size(); ++n)
    if (!chars::lower(chars::next(word, i))) return false;
  return n >= 3;
}

// Calls on_run for each maximal run of letters and on_other for each other
// character, in text order.
template <class Run, class Other>
void scan_letter_runs(std::string_view text, Run on_run, Other on_other) {
  // Each piece of the text goes to exactly one callback, in order. capitalize_names depends on
  // this to rebuild the text without losing a character.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (!chars::letter(chars::next(text, i))) {
      on_other(text.substr(at, i - at));
      continue;
    }
    while (i < text.size()) {
      // Looks ahead with k and moves i only past a letter, so the character that ends the run is
      // left for the next round.
      std::size_t k = i;
      if (!chars::letter(chars::next(text, k))) break;
      i = k;
    }
    on_run(text.substr(at, i - at));
  }
}

}  // namespace

// "Hi, Ana-Li! Go" gives "Hi" flagged, "AnaLi" unflagged and "Go" flagged. A token without letters
// adds no word, but a lone "..." still makes the next word a sentence start.
std::vector<std::pair<std::string, bool>> words_with_starts(std::string_view text) {
  std::vector<std::pair<std::string, bool>> out;
  bool starts = true;
  for (auto token : chars::words(text)) {
    std::string letters;
    for (std::size_t i = 0; i < token.size();) {
      std::size_t at = i;
      if (chars::letter(chars::next(token, i))) letters.append(token.substr(at, i - at));
    }
    if (!letters.empty()) {
      out.emplace_back(std::move(letters), starts);
      starts = false;
    }
    if (ends_sentence(token)) starts = true;
  }
  return out;
}

void learn_names(const std::vector<std::string>& sent, const std::vector<std::string>& replies) {
  // Built before the store is locked, which keeps the case folding of the sent texts out of the
  // locked section.
  std::unordered_set<std::string> source;
  for (const auto& text : sent)
    scan_letter_runs(
        text, [&](std::string_view run) { source.insert(library::unicode_lower(run)); }, [](std::string_view) {});
  NAMES.with([&](std::optional<NameSet>& names) {
    if (!names) names.emplace();
    for (const auto& reply : replies)
      for (const auto& [word, starts] : words_with_starts(reply)) {
        // The first word of a sentence has a capital whatever it is, so it proves nothing about
        // being a name.
        if (starts || !name_shaped(word) || placeholder(word)) continue;
        auto lower = library::unicode_lower(word);
        // When the store is full new names are skipped; the ones already learned stay.
        if (!source.contains(lower) || names->size() >= kMaxNames) continue;
        names->insert(std::move(lower));
      }
  });
}

std::string capitalize_names(std::string_view text) {
  return NAMES.with([&](std::optional<NameSet>& names) {
    if (!names || names->empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    auto other = [&](std::string_view piece) { out.append(piece); };
    scan_letter_runs(
        text,
        [&](std::string_view run) {
          // The store holds lower-case forms and the lookup is exact, so "ana" becomes "Ana" while
          // "ANA" and "Ana" pass through as written.
          if (names->contains(run)) {
            std::size_t j = 0;
            out.append(chars::upper_of(chars::next(run, j)));
            run.remove_prefix(j);
          }
          out.append(run);
        },
        other);
    return out;
  });
}

void reset_names_ForTesting() {
  NAMES.with([](std::optional<NameSet>& names) { names.reset(); });
}

}  // namespace varnel::translate
