/*
 * Decides which bubble texts belong to one sentence and joins them. continues() weighs how one
 * text ends against how the next begins, using small tables of English words; plainly_continues()
 * looks at the beginning alone and is the stricter check for skipping a bubble. sentence_runs()
 * applies both greedily from the first text on, and join_run() turns the texts of one run into a
 * single string.
 */
#include "translate/sentence_runs.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "translate/text_chars.h"

namespace varnel::translate {

// Entries here and in the tables below are lower case, as the words looked up are lower-cased
// first.
const std::array<std::string_view, 43> CONTINUATION_STARTS = {
    "than",   "and",    "but",      "or",   "nor",  "so",      "because", "cause", "to",    "that",    "which",
    "who",    "whom",   "whose",    "if",   "when", "while",   "with",    "of",    "for",   "like",    "as",
    "until",  "unless", "about",    "from", "in",   "on",      "at",      "by",    "into",  "without", "after",
    "before", "though", "although", "even", "then", "instead", "rather",  "since", "where", "whether"};

// Narrower than CONTINUATION_STARTS: after "Wait..." a text starting "But" begins a new sentence,
// while after plain "Wait" it carries on.
const std::array<std::string_view, 28> ELLIPSIS_CONTINUATIONS = {
    "than",    "that", "which",   "who",     "whom",   "whose",   "to",   "of",    "for", "with",
    "because", "like", "as",      "until",   "unless", "from",    "into", "about", "in",  "on",
    "at",      "by",   "without", "instead", "rather", "whether", "and",  "or"};

const std::array<std::string_view, 56> OPEN_ENDINGS = {
    "the",   "a",     "an",     "of",  "for",  "to",      "and",    "but",  "or",  "with",    "my",    "your",
    "his",   "her",   "their",  "our", "its",  "than",    "at",     "in",   "on",  "by",      "from",  "into",
    "about", "is",    "are",    "was", "were", "be",      "been",   "am",   "if",  "because", "that",  "this",
    "these", "those", "so",     "as",  "like", "very",    "really", "just", "not", "can't",   "won't", "don't",
    "i",     "we",    "you're", "i'm", "it's", "there's", "gonna",  "wanna"};

const std::array<std::string_view, 6> CLAUSE_STARTS = {"who", "which", "whose", "whom", "than", "that"};

namespace {

constexpr std::string_view kEllipsis = "\u2026";

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool starts_with_ellipsis(std::string_view s) { return s.starts_with("...") || s.starts_with(kEllipsis); }
bool ends_with_ellipsis(std::string_view s) { return s.ends_with("...") || s.ends_with(kEllipsis); }

template <class Pred>
std::string_view strip_front(std::string_view s, Pred drop) {
  while (!s.empty()) {
    std::size_t i = 0;
    if (!drop(chars::next(s, i))) break;
    s.remove_prefix(i);
  }
  return s;
}

template <class Pred>
std::string_view strip_back(std::string_view s, Pred drop) {
  while (!s.empty()) {
    std::size_t start = 0;
    if (!drop(chars::before(s, s.size(), start))) break;
    s = s.substr(0, start);
  }
  return s;
}

bool opening_mark(std::uint32_t c) {
  return c == ' ' || c == '(' || c == '"' || c == '\'' || c == 0x2018 || c == 0x201C;
}

std::uint32_t first_char(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? base::kInvalidCodePoint : chars::next(s, i);
}

std::uint32_t last_char(std::string_view s) {
  std::size_t start = 0;
  return s.empty() ? base::kInvalidCodePoint : chars::before(s, s.size(), start);
}

// The longest prefix of letters (and apostrophes when asked), lower-cased.
std::string first_word(std::string_view s, bool apostrophes) {
  // `end` trails `i` by one character, so the character that stops the scan is left out.
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    auto c = chars::next(s, i);
    if (!chars::letter(c) && !(apostrophes && c == '\'')) break;
    end = i;
  }
  return library::unicode_lower(s.substr(0, end));
}

}  // namespace

bool continues(std::string_view previous, std::string_view next) {
  // Closing quotes and brackets go first, so that a text ending in .") is judged by its full stop.
  auto p = strip_back(previous, [](std::uint32_t c) {
    return c == ' ' || c == '"' || c == '\'' || c == ')' || c == 0x201D || c == 0x2019;
  });
  auto n = strip_front(next, opening_mark);
  // Apostrophes are kept here, so "That's" is not taken for "that".
  auto w = first_word(n, true);
  bool lower_start = chars::lower(first_char(n));
  bool mid = starts_with_ellipsis(n) || lower_start || in(CONTINUATION_STARTS, w);
  // Must come before the full stop test below, since "..." also ends in ".".
  if (ends_with_ellipsis(p)) return starts_with_ellipsis(n) || lower_start || in(ELLIPSIS_CONTINUATIONS, w);
  if (!p.empty()) {
    auto last = last_char(p);
    // An end mark settles it, even if the next text starts in lower case.
    if (last == '.' || last == '!' || last == '?') return false;
    if (last == ',' || last == '-' || last == ':' || last == ';' || last == 0x2014) return true;
  }
  auto space = p.rfind(' ');
  auto tail = space == std::string_view::npos ? p : p.substr(space + 1);
  // Only letters and apostrophes of the last word are kept, so "(the" is looked up as "the" and
  // "don't" stays whole.
  std::string ending;
  for (std::size_t i = 0; i < tail.size();) {
    std::size_t at = i;
    auto c = chars::next(tail, i);
    if (chars::letter(c) || c == '\'') ending.append(tail.substr(at, i - at));
  }
  if (in(OPEN_ENDINGS, library::unicode_lower(ending))) return true;
  return mid;
}

bool plainly_continues(std::string_view text) {
  auto n = strip_front(text, opening_mark);
  if (starts_with_ellipsis(n)) return true;
  if (chars::lower(first_char(n))) return true;
  // Without apostrophes "That's" counts as "that" here, unlike in continues().
  return in(CLAUSE_STARTS, first_word(n, false));
}

std::vector<std::vector<std::size_t>> sentence_runs(const std::vector<std::string>& texts) {
  std::vector<std::vector<std::size_t>> runs;
  std::vector<bool> taken(texts.size(), false);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    std::vector<std::size_t> run{i};
    // The run grows from its last member, up to four texts, and ends as soon as neither of the
    // next two fits.
    while (run.size() < 4) {
      auto a = run.back();
      std::optional<std::size_t> pick;
      for (auto j : {a + 1, a + 2}) {
        if (j >= texts.size() || taken[j] || !continues(texts[a], texts[j])) continue;
        if (j == a + 2 && (!plainly_continues(texts[j]) || continues(texts[a + 1], texts[a + 2]))) continue;
        pick = j;
        break;
      }
      if (!pick) break;
      taken[*pick] = true;
      run.push_back(*pick);
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string join_run(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    auto part = base::trim_white_space(parts[k]);
    if (k == 0) {
      out.append(part);
      continue;
    }
    // "Wait..." and "...for me" become "Wait... for me", as the second text loses its leading
    // dots.
    if (ends_with_ellipsis(out))
      part = strip_front(part, [](std::uint32_t c) { return c == ' ' || c == '.' || c == 0x2026; });
    out.push_back(' ');
    if (in(CONTINUATION_STARTS, first_word(part, false))) {
      std::size_t i = 0;
      auto c = chars::next(part, i);
      out.append(chars::lower_of(c));
      part.remove_prefix(i);
    }
    out.append(part);
  }
  return out;
}

}  // namespace varnel::translate
