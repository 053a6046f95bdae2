/*
 * Cleans recognized text one code point at a time: the functions decode to UTF-32, test or rewrite
 * characters, and encode again where they return text. Spelling repair rests on two lower-cased
 * word sets that live in function-local statics and are filled on first use. The filters judge
 * lines by confidence, height, letter case or word count and keep no state. speakable() runs its
 * steps in a fixed order, with the English pronoun restored last because sentence-casing has just
 * lowered it.
 */
#include "translate/ocr/text_rules.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "translate/ocr/chars.h"
#include "translate/ocr/lang.h"

namespace varnel::ocr {
namespace {

using WordSet = std::unordered_set<std::string>;

// Reads a word list, gzipped or not (zlib reads plain files as they are).
std::string read_list(const char* path) {
  std::string out;
  gzFile f = gzopen(path, "rb");
  if (!f) return out;
  std::array<char, 1 << 16> buf;
  int n;
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) out.append(buf.data(), n);
  // A read error part way discards what was read, so load_words() sees an empty text and moves on
  // to its next path instead of using half a list.
  if (n < 0) out.clear();
  gzclose(f);
  return out;
}

// Alternatives, not a union: the first path that yields text is the only one used. Text that is
// not valid UTF-8 ends the search with an empty set.
WordSet load_words(std::initializer_list<const char*> paths) {
  WordSet set;
  for (const char* p : paths) {
    std::string text = read_list(p);
    if (text.empty()) continue;
    if (!base::is_valid_utf8(text)) return set;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A last line without a newline runs to the end of the text; start then passes the size and
      // the loop stops.
      if (end == std::string::npos) end = text.size();
      auto word = trim(std::string_view(text).substr(start, end - start));
      // Entries are stored lower-cased, so lookups must lower-case their word first.
      if (!word.empty()) set.insert(to_utf8(lower(to_u32(word))));
      start = end + 1;
    }
    return set;
  }
  return set;
}

const WordSet& english_words() {
  static const WordSet WORDS = load_words({"/usr/share/dict/words"});
  return WORDS;
}

const WordSet& names() {
  static const WordSet NAMES = load_words({"/usr/share/dict/propernames", "/usr/share/dict/propernames.gz"});
  return NAMES;
}

// One of these anywhere in a text is enough for looks_like_sfx() to say no.
constexpr std::u32string_view kSentenceMarks = U".,!?\u2026:;\u3002\u3001\uFF01\uFF1F\uFF0C\uFF1A\uFF1B";
// Besides letters, digits and white space, these are the only characters speakable() lets through.
constexpr std::u32string_view kKeptMarks =
    U".,!?'\u2019\"\u201C\u201D-\u2014\u2026:;()\u00A1\u00BF\u00AB\u00BB\u3002\u3001\uFF01\uFF1F\uFF0C\uFF1A\uFF1B"
    U"\u300C\u300D\u300E\u300F\uFF08\uFF09\u301C\u30FC\u30FB";

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Expects a lower-cased word. The list also holds words that commonly end a question, such as
// "right" and "really".
bool is_question_word(std::u32string_view w) {
  static const std::unordered_set<std::u32string> kWords = {
      U"why",  U"you",   U"what",   U"who",   U"where", U"when", U"how", U"huh",   U"me",    U"it",       U"that",
      U"this", U"so",    U"really", U"right", U"okay",  U"ok",   U"yes", U"no",    U"him",   U"her",      U"them",
      U"us",   U"there", U"here",   U"now",   U"then",  U"is",   U"are", U"do",    U"did",   U"does",     U"can",
      U"sure", U"too",   U"again",  U"yeah",  U"eh",    U"hm",   U"hmm", U"why'd", U"isn't", U"seriously"};
  return kWords.contains(std::u32string(w));
}

// Maps one code point to one code point, so the text keeps its length in characters; whatever is
// not in the table comes back unchanged.
char32_t lookalike(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kTable[] = {
      {0x0391, 'A'}, {0x0410, 'A'}, {0x0430, 'a'}, {0x0392, 'B'}, {0x0412, 'B'}, {0x0432, 'b'}, {0x0421, 'C'},
      {0x0441, 'c'}, {0x0395, 'E'}, {0x0415, 'E'}, {0x0435, 'e'}, {0x0397, 'H'}, {0x041D, 'H'}, {0x043D, 'h'},
      {0x0399, 'I'}, {0x0406, 'I'}, {0x0456, 'i'}, {0x0408, 'J'}, {0x0458, 'j'}, {0x039A, 'K'}, {0x041A, 'K'},
      {0x043A, 'k'}, {0x039C, 'M'}, {0x041C, 'M'}, {0x043C, 'm'}, {0x039D, 'N'}, {0x039F, 'O'}, {0x041E, 'O'},
      {0x03BF, 'o'}, {0x043E, 'o'}, {0x03A1, 'P'}, {0x0420, 'P'}, {0x0440, 'p'}, {0x0405, 'S'}, {0x0455, 's'},
      {0x03A4, 'T'}, {0x0422, 'T'}, {0x0442, 't'}, {0x0418, 'U'}, {0x0438, 'u'}, {0x03A7, 'X'}, {0x0425, 'X'},
      {0x0445, 'x'}, {0x03A5, 'Y'}, {0x0423, 'Y'}, {0x0443, 'y'}, {0x0396, 'Z'},
  };
  for (auto [from, to] : kTable)
    if (from == c) return to;
  return c;
}

// The first candidate from replacing one occurrence of `pair` by "u".
std::optional<std::string> repair_with(const std::string& l, std::string_view pair, const WordSet& words) {
  // Each candidate changes a single occurrence and the search resumes behind it. For "wolild" and
  // "li" the hit is at 2, giving "wo" + "u" + "ld" = "would".
  for (std::size_t at = l.find(pair); at != std::string::npos; at = l.find(pair, at + pair.size())) {
    std::string cand = l.substr(0, at) + "u" + l.substr(at + pair.size());
    if (words.contains(cand)) return cand;
  }
  return std::nullopt;
}

// Appends the collected word to `out`, repaired or as it was, and empties it for the next one. An
// empty word adds nothing, so runs of non-letters are harmless.
void flush_word(std::u32string& word, std::u32string& out, const WordSet& words) {
  if (word.empty()) return;
  const std::u32string l32 = lower(word);
  const bool ascii = std::all_of(l32.begin(), l32.end(), [](char32_t c) { return c < 0x80; });
  std::optional<std::string> repair;
  if (l32.size() >= 5 && ascii) {
    const std::string l = to_utf8(l32);
    // A listed word or a proper name is left alone even if a replacement would also make a word.
    if (!words.contains(l) && !names().contains(l)) {
      // "li" has precedence; "il" is tried only when no "li" replacement gives a listed word.
      repair = repair_with(l, "li", words);
      if (!repair) repair = repair_with(l, "il", words);
    }
  }
  if (!repair) {
    out += word;
  } else {
    std::u32string cand = to_u32(*repair);
    // The candidate is lower case, so the case of the misread word is carried over: "WOLILD" gives
    // "WOULD", "Wolild" gives "Would", and other mixtures stay lower case.
    const bool all_upper =
        std::all_of(word.begin(), word.end(), [](char32_t c) { return !is_letter(c) || is_upper(c); });
    if (all_upper) {
      // The candidate is pure ASCII here, so its upper case is one character and [0] loses
      // nothing.
      for (auto& c : cand) c = upper(c)[0];
    } else if (is_upper(word[0])) {
      cand = upper(cand[0]) + cand.substr(1);
    }
    out += cand;
  }
  word.clear();
}

// A final "z" after a question word is a misread "?" ("WHATZ!" → "WHAT?!").
std::u32string question_marks(std::u32string piece) {
  // Trailing marks are set aside and put back behind the "?". In "WHATZ!" core_end drops from 6 to
  // 5, the "Z" is at 4, and "what" is in the list.
  std::size_t core_end = piece.size();
  while (core_end > 0 &&
         (piece[core_end - 1] == U'.' || piece[core_end - 1] == U'!' || piece[core_end - 1] == U'\u2026'))
    --core_end;
  if (core_end == 0) return piece;
  const char32_t last = piece[core_end - 1];
  if (last != U'z' && last != U'Z') return piece;
  if (!is_question_word(lower(std::u32string_view(piece).substr(0, core_end - 1)))) return piece;
  return piece.substr(0, core_end - 1) + U"?" + piece.substr(core_end);
}

// "i", "i'm" and "i’ll," get their capital back.
std::u32string restore_i(std::u32string piece) {
  auto keep = [](char32_t c) { return is_alnum(c) || c == U'\'' || c == U'\u2019'; };
  std::size_t a = 0, b = piece.size();
  while (a < b && !keep(piece[a])) ++a;
  while (b > a && !keep(piece[b - 1])) --b;
  // The core is the piece without its outer punctuation, so "(i'm" is recognized while "it" and
  // "in" are not.
  std::u32string_view core = std::u32string_view(piece).substr(a, b - a);
  const bool pronoun =
      core == U"i" || (core.size() >= 2 && core[0] == U'i' && (core[1] == U'\'' || core[1] == U'\u2019'));
  // Everything before the core is neither letter nor digit, so the first "i" found is the pronoun
  // itself.
  if (pronoun) piece[piece.find(U'i')] = U'I';
  return piece;
}

// Calls `f` on each stretch between single spaces and keeps every space. Two spaces in a row hand
// `f` an empty piece, which it must accept.
template <class F>
std::u32string map_pieces(std::u32string_view text, F f) {
  std::u32string out;
  std::size_t start = 0;
  while (true) {
    std::size_t sp = text.find(U' ', start);
    out += f(std::u32string(text.substr(start, sp == std::u32string_view::npos ? sp : sp - start)));
    if (sp == std::u32string_view::npos) break;
    out += U' ';
    start = sp + 1;
  }
  return out;
}

std::u32string join_words(const std::vector<std::u32string>& ws) {
  std::u32string out;
  for (const auto& w : ws) {
    if (!out.empty()) out += U' ';
    out += w;
  }
  return out;
}

}  // namespace

std::string latin_lookalikes(std::string_view text) {
  std::u32string s = to_u32(text);
  for (auto& c : s) c = lookalike(c);
  return to_utf8(s);
}

std::string repair_english(std::string_view text) {
  const WordSet& words = english_words();
  // With no list no candidate could be confirmed, so the text goes back byte for byte.
  if (words.empty()) return std::string(text);
  std::u32string out, word;
  // The added space flushes a word that ends the text; it is popped again after the loop.
  for (char32_t c : to_u32(text) + U" ") {
    if (is_letter(c)) {
      word.push_back(c);
      continue;
    }
    flush_word(word, out, words);
    out.push_back(c);
  }
  out.pop_back();
  return to_utf8(out);
}

std::vector<TextLine> drop_drawn_sfx(std::vector<TextLine> lines) {
  std::vector<double> heights;
  for (const auto& l : lines)
    if (l.confidence >= 0.75f && has_letter(l.text)) heights.push_back(l.h);
  // Without a confident lettered line there is no height to compare with, so nothing is dropped.
  if (heights.empty()) return lines;
  // Plain < is no valid sort order once a height is NaN, hence total_less.
  std::sort(heights.begin(), heights.end(), total_less);
  // With an even count this is the higher of the two middle values: 0.02 and 0.03 give 0.03, and
  // so a limit of 0.048.
  const double m = heights[heights.size() / 2];
  // Comparisons with NaN are false, so the negated form drops a low-confidence line whose height
  // is NaN.
  std::erase_if(lines, [m](const TextLine& l) { return !(l.confidence >= 0.75f || l.h <= 1.6 * m); });
  return lines;
}

bool mostly_lowercase(std::string_view text) {
  std::size_t letters = 0, low = 0;
  for (char32_t c : to_u32(text)) {
    if (!is_letter(c)) continue;
    ++letters;
    if (is_lower(c)) ++low;
  }
  // Exactly half lower case does not count, nor does a text without letters.
  return 2 * low > letters;
}

bool lettered_in_caps(const std::vector<TextLine>& lines) {
  std::size_t n = 0, caps = 0;
  for (const auto& l : lines) {
    const auto s = to_u32(l.text);
    // One or two letters say too little about the lettering, so such lines count neither way.
    if (std::count_if(s.begin(), s.end(), is_letter) <= 2) continue;
    ++n;
    if (!mostly_lowercase(l.text)) ++caps;
  }
  // Whole-number form of 70 %: 7 of 10 passes (70 >= 70), 2 of 3 does not (20 < 21). No countable
  // line gives false.
  return n > 0 && 10 * caps >= 7 * n;
}

bool looks_like_sfx(std::string_view text) {
  const auto s = to_u32(text);
  if (std::any_of(s.begin(), s.end(), [](char32_t c) { return contains(kSentenceMarks, c); })) return false;
  // Words cannot be counted in a language written without spaces, so letters and digits are
  // counted instead.
  if (unspaced()) return std::count_if(s.begin(), s.end(), is_alnum) < 3;
  return words(s).size() < 3;
}

bool dash_not_hyphen(std::string_view before, std::string_view next) {
  const auto n = to_u32(next);
  // "I" and "I'M" start a new word, so the "-" before them is a dash; "IT" has a letter after the
  // "I" and falls through.
  if (n == U"I" || (n.size() >= 2 && n[0] == U'I' && !is_letter(n[1]))) return true;
  const auto b = to_u32(before);
  // A capital means something only if the earlier text has lower case: "wait-" before "What" is a
  // dash, "SOME-" before "THING" a split word.
  if (std::any_of(b.begin(), b.end(), is_lower)) return !n.empty() && is_upper(n[0]);
  return false;
}

bool garbled(std::string_view text) {
  for (const auto& w : words(to_u32(text))) {
    std::size_t a0 = 0, b0 = w.size();
    while (a0 < b0 && !is_alnum(w[a0])) ++a0;
    while (b0 > a0 && !is_alnum(w[b0 - 1])) --b0;
    const std::u32string core = w.substr(a0, b0 - a0);
    std::size_t d = 0, a = 0;
    for (char32_t c : core) {
      if (c >= U'0' && c <= U'9') ++d;
      if (is_letter(c)) ++a;
    }
    // Pure numbers and pure words are fine; only a mixture needs the ordinal test.
    if (d == 0 || a == 0) continue;
    const std::u32string l = lower(core);
    const bool suffix = l.ends_with(U"st") || l.ends_with(U"nd") || l.ends_with(U"rd") || l.ends_with(U"th");
    const bool digits_first =
        std::all_of(core.begin(), core.begin() + static_cast<std::ptrdiff_t>(std::min(d, core.size())),
                    [](char32_t c) { return c >= U'0' && c <= U'9'; });
    // "21ST" passes with two letters, a known suffix and its first two characters digits. "B00M"
    // has two letters but no suffix, so the text is garbled.
    if (!(a == 2 && suffix && digits_first)) return true;
  }
  return false;
}

std::string speakable(std::string_view text) {
  std::u32string s = to_u32(text);
  if (english()) s = map_pieces(s, question_marks);
  std::erase_if(s, [](char32_t c) { return !(is_alnum(c) || is_space(c) || contains(kKeptMarks, c)); });
  // Dropping symbols can leave several spaces side by side; splitting and joining again closes
  // them up.
  s = join_words(words(s));
  std::size_t letters = 0, caps = 0;
  for (char32_t c : s) {
    if (!is_letter(c)) continue;
    ++letters;
    if (is_upper(c)) ++caps;
  }
  if (letters < 2) return {};
  // Below 70 % capitals the text is taken as normally cased and its case is kept.
  if (10 * caps < 7 * letters) return to_utf8(s);
  std::u32string out;
  // Stays set across spaces and quotes until a letter uses it, so the first letter after an end
  // mark is the one raised.
  bool cap_next = true;
  for (char32_t c : lower(s)) {
    if (is_letter(c) && cap_next) {
      out += upper(c);
      cap_next = false;
      continue;
    }
    out.push_back(c);
    if (c == U'.' || c == U'!' || c == U'?' || c == U'\u2026') cap_next = true;
  }
  if (english()) out = map_pieces(out, restore_i);
  return to_utf8(out);
}

namespace text_rules_testing {
bool have_word_list() { return english_words().contains("would") && english_words().contains("couple"); }
}  // namespace text_rules_testing

}  // namespace varnel::ocr
