/*
 * Swaps glossary terms for placeholder words and back. Both directions use replace_words, which
 * looks for matches in a lower-cased copy and cuts the original at the same byte offsets;
 * protect() and restore() therefore compare the two lengths before each pass. The pairs that
 * protect() returns are all that restore() needs.
 */
#include "translate/glossary_protect.h"

#include <algorithm>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "translate/text_chars.h"

namespace varnel::translate {

const std::array<std::string_view, 24> PLACEHOLDERS = {"Zorvek", "Quelix",  "Bravon", "Tishka", "Morvane", "Kelzor",
                                                       "Druvik", "Fenzal",  "Yorlak", "Vashti", "Pelzor",  "Gundrak",
                                                       "Ostrel", "Wenvik",  "Halzor", "Ixtral", "Corvane", "Lumzek",
                                                       "Ravtik", "Sorvane", "Tarnex", "Ulzrik", "Velkor",  "Zandrel"};

namespace {

// `text` with every whole-word match of `needle` replaced by `with`, given
// `lowered`, the lower-cased text of the same byte length; nullopt when
// nothing matched.
std::optional<std::string> replace_words(std::string_view text, std::string_view lowered, std::string_view needle,
                                         std::string_view with) {
  auto first = lowered.find(needle);
  if (needle.empty() || first == std::string_view::npos) return std::nullopt;
  std::string out;
  bool any = false;
  for (std::size_t i = 0; i < text.size();) {
    // No match can start before `first`, so up to there characters are copied without the word
    // test.
    if (i >= first) {
      if (auto len = word_match_at(text, lowered, i, needle)) {
        out.append(with);
        i += *len;
        any = true;
        continue;
      }
    }
    std::size_t at = i;
    chars::next(text, i);
    out.append(text.substr(at, i - at));
  }
  if (!any) return std::nullopt;
  return out;
}

// Placeholders are ASCII words.
std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::size_t> word_match_at(std::string_view text, std::string_view lowered, std::size_t i,
                                         std::string_view needle) {
  if (needle.empty() || i + needle.size() > lowered.size() || lowered.compare(i, needle.size(), needle) != 0)
    return std::nullopt;
  std::size_t start = 0;
  // "art" is refused in "part" for the letter before it and in "arts" for the one after, but
  // matches in "art.".
  if (i > 0 && chars::alnum(chars::before(text, i, start))) return std::nullopt;
  auto end = i + needle.size();
  if (end < text.size() && chars::alnum(chars::next(text, end))) return std::nullopt;
  return needle.size();
}

Protected protect(std::string_view text, const std::vector<GlossaryTerm>& glossary) {
  struct Term {
    std::string_view from, to;
    std::size_t chars;
  };
  std::vector<Term> terms;
  for (const auto& g : glossary) {
    auto from = base::trim_white_space(g.from);
    if (from.empty()) continue;
    terms.push_back({from, base::trim_white_space(g.to), chars::count(from)});
  }
  // Longest first, so that "Dark Lord" is taken before "Dark" can break it up. The stable sort
  // lets the earlier of two equal terms win.
  std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.chars > b.chars; });

  Protected out{std::string(text), {}};
  auto lowered_input = library::unicode_lower(text);
  // Lower-cased afresh only when a term changed the text.
  std::optional<std::string> lowered = lowered_input;
  std::size_t cursor = 0;
  std::optional<std::string_view> pending;
  for (const auto& term : terms) {
    while (!pending && cursor < PLACEHOLDERS.size()) {
      auto word = PLACEHOLDERS[cursor++];
      // Any occurrence in the input, even inside a longer word, rules a placeholder out; restore()
      // could otherwise change a word that was in the text from the start. A word found free stays
      // pending until some term really uses it.
      if (lowered_input.find(ascii_lower(word)) == std::string::npos) pending = word;
    }
    if (!pending) break;
    if (!lowered) lowered = library::unicode_lower(out.text);
    if (lowered->size() != out.text.size()) continue;
    auto replaced = replace_words(out.text, *lowered, library::unicode_lower(term.from), *pending);
    if (!replaced) continue;
    out.text = std::move(*replaced);
    lowered.reset();
    // Without a translation the term comes back in the glossary's spelling: "dark lord" in the
    // text returns as "Dark Lord" if the glossary has it so.
    out.pairs.emplace_back(std::string(*pending), std::string(term.to.empty() ? term.from : term.to));
    pending.reset();
  }
  return out;
}

std::string restore(std::string_view text, const std::vector<ProtectPair>& pairs) {
  std::string s(text);
  for (const auto& [placeholder, replacement] : pairs) {
    // Made anew for each pair, since the replacement before it may have shifted the offsets.
    auto lowered = library::unicode_lower(s);
    if (lowered.size() != s.size()) continue;
    if (auto replaced = replace_words(s, lowered, library::unicode_lower(placeholder), replacement))
      s = std::move(*replaced);
  }
  return s;
}

}  // namespace varnel::translate
