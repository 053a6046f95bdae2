/*
 * Turns text into a string of characters the model has ids for. phonemize cuts the text into
 * clauses, has espeak-ng speak those that hold a letter or number, rewrites each answer, puts the
 * punctuation back and drops whatever vocabulary() lacks. The rewrites are plain substitutions run
 * one after another over the whole string, so their order matters: a later one sees what an
 * earlier one wrote. The "^" that espeak-ng is told to put between joined sounds marks them as one
 * unit for the tables, and is therefore removed last.
 */
#include "media/kokoro/phonemize.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/utf8.h"
#include "media/kokoro/child.h"

namespace varnel::kokoro {
namespace {

// Never fails: an invalid sequence becomes U+FFFD. The other helpers work on these code points, so
// a multi-byte character is compared as one unit.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t cp = base::decode_utf8(s, i, len);
    out.push_back(cp == base::kInvalidCodePoint ? U'\uFFFD' : static_cast<char32_t>(cp));
    i += len;
  }
  return out;
}

// UTF-8 encoder, the way back from decode. U+0259 takes the two-byte branch: 0xC0 | 9 and 0x80 |
// 0x19 give C9 99.
void append(std::string& out, char32_t c) {
  auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

bool space(char32_t c) { return base::is_white_space(static_cast<std::uint32_t>(c)); }

std::string trim(std::string_view s) { return std::string(base::trim_white_space(s)); }

// The pieces between white space runs, joined by single spaces.
std::string squeeze(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char32_t c : decode(s)) {
    if (space(c)) {
      gap = true;
      continue;
    }
    // The space is written only when another character follows, which drops white space at both
    // ends: "  a \n b " becomes "a b".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    append(out, c);
  }
  return out;
}

// Each mark here is also in vocabulary(). One added only here would split clauses and then vanish
// from the result.
bool punctuation(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U'(':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'\u2014':
    case U'\u201C':
    case U'\u201D':
    case U'\u2026':
      return true;
    default:
      return false;
  }
}

// Besides letters this takes the three Unicode number classes, so a clause holding just "½" is
// still spoken.
bool alphanumeric(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string replace_every(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same position forever.
  if (from.empty()) return s;
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at);
    out += to;
    // Goes on behind the match in the source, so inserted text isn't searched again and a
    // replacement may contain its own pattern.
    at = hit + from.size();
  }
  out.append(s, at);
  return out;
}

std::string remove_every(std::string s, std::string_view what) { return replace_every(std::move(s), what, ""); }

// The U+0329 syllabic mark moves in front of its letter as ᵊ.
std::string syllabic(std::string_view s) {
  std::u32string in = decode(s);
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Reached by a mark with no letter to attach to: at the start, after white space, or repeated.
    // It is dropped.
    if (in[i] == U'\u0329') continue;
    if (!space(in[i]) && i + 1 < in.size() && in[i + 1] == U'\u0329') {
      append(out, U'\u1D4A');
      append(out, in[i]);
      ++i;
      continue;
    }
    append(out, in[i]);
  }
  return out;
}

// One espeak-ng run on a clause's trimmed text.
Result<std::string> espeak(const std::string& text, const Language& lang) {
  auto child = Child::start({"espeak-ng", "-q", "--ipa", "--tie=^", "-b", "1", "-v", lang.espeak, "--stdin"},
                            {.pipe_in = true, .pipe_out = true});
  if (!child) return fail("espeak-ng: " + child.error());
  if (child->in_fd() < 0) return fail("espeak-ng stdin");
  auto wrote = child->write(text + "\n");
  // espeak-ng reads until its input ends, so the pipe is closed before its output is awaited, and
  // also when the write failed.
  child->close_in();
  if (!wrote) return fail(wrote.error());
  auto out = child->read_all();
  child->wait();
  if (!out) return fail(out.error());
  // Output spread over several lines becomes one line with single spaces.
  return squeeze(base::lossy_utf8(*out));
}

}  // namespace

// Built once on first use and then constant, so the reference stays good and threads may share it.
// The ids have gaps (6 is followed by 9, 25 by 31), so a position in the list is not an id.
const std::vector<std::pair<char32_t, int>>& vocabulary() {
  static const std::vector<std::pair<char32_t, int>> kVocabulary = {
      {0x003B, 1},   {0x003A, 2},   {0x002C, 3},   {0x002E, 4},   {0x0021, 5},   {0x003F, 6},   {0x2014, 9},
      {0x2026, 10},  {0x0022, 11},  {0x0028, 12},  {0x0029, 13},  {0x201C, 14},  {0x201D, 15},  {0x0020, 16},
      {0x0303, 17},  {0x02A3, 18},  {0x02A5, 19},  {0x02A6, 20},  {0x02A8, 21},  {0x1D5D, 22},  {0xAB67, 23},
      {0x0041, 24},  {0x0049, 25},  {0x004F, 31},  {0x0051, 33},  {0x0053, 35},  {0x0054, 36},  {0x0057, 39},
      {0x0059, 41},  {0x1D4A, 42},  {0x0061, 43},  {0x0062, 44},  {0x0063, 45},  {0x0064, 46},  {0x0065, 47},
      {0x0066, 48},  {0x0068, 50},  {0x0069, 51},  {0x006A, 52},  {0x006B, 53},  {0x006C, 54},  {0x006D, 55},
      {0x006E, 56},  {0x006F, 57},  {0x0070, 58},  {0x0071, 59},  {0x0072, 60},  {0x0073, 61},  {0x0074, 62},
      {0x0075, 63},  {0x0076, 64},  {0x0077, 65},  {0x0078, 66},  {0x0079, 67},  {0x007A, 68},  {0x0251, 69},
      {0x0250, 70},  {0x0252, 71},  {0x00E6, 72},  {0x03B2, 75},  {0x0254, 76},  {0x0255, 77},  {0x00E7, 78},
      {0x0256, 80},  {0x00F0, 81},  {0x02A4, 82},  {0x0259, 83},  {0x025A, 85},  {0x025B, 86},  {0x025C, 87},
      {0x025F, 90},  {0x0261, 92},  {0x0265, 99},  {0x0268, 101}, {0x026A, 102}, {0x029D, 103}, {0x026F, 110},
      {0x0270, 111}, {0x014B, 112}, {0x0273, 113}, {0x0272, 114}, {0x0274, 115}, {0x00F8, 116}, {0x0278, 118},
      {0x03B8, 119}, {0x0153, 120}, {0x0279, 123}, {0x027E, 125}, {0x027B, 126}, {0x0281, 128}, {0x027D, 129},
      {0x0282, 130}, {0x0283, 131}, {0x0288, 132}, {0x02A7, 133}, {0x028A, 135}, {0x028B, 136}, {0x028C, 138},
      {0x0263, 139}, {0x0264, 140}, {0x03C7, 142}, {0x028E, 143}, {0x0292, 147}, {0x0294, 148}, {0x02C8, 156},
      {0x02CC, 157}, {0x02D0, 158}, {0x02B0, 162}, {0x02B2, 164}, {0x2193, 169}, {0x2192, 171}, {0x2197, 172},
      {0x2198, 173}, {0x1D7B, 177}};
  return kVocabulary;
}

// Only the first letter counts, in lower case. British voices set both flags, since rewrite runs
// the shared English steps for them before their own.
std::optional<Language> language_of(std::string_view voice) {
  if (voice.empty()) return std::nullopt;
  switch (voice.front()) {
    case 'a':
      return Language{"en-us", true, false};
    case 'b':
      return Language{"en-gb", true, true};
    case 'e':
      return Language{"es", false, false};
    case 'f':
      return Language{"fr-fr", false, false};
    case 'h':
      return Language{"hi", false, false};
    case 'i':
      return Language{"it", false, false};
    case 'p':
      return Language{"pt-br", false, false};
    default:
      return std::nullopt;
  }
}

std::vector<Clause> clauses(std::string_view text) {
  // Starts with one empty clause so that back() is valid from the first character on.
  std::vector<Clause> out(1);
  for (char32_t c : decode(text)) {
    // Guillemets and the en dash have no vocabulary entry, so they become the curly quotes and em
    // dash that do.
    if (c == U'\u00AB') c = U'\u201C';
    if (c == U'\u00BB') c = U'\u201D';
    if (c == U'\u2013') c = U'\u2014';
    if (punctuation(c)) {
      append(out.back().punctuation, c);
    } else if (c == U'\u00A1' || c == U'\u00BF') {
      // Opening Spanish marks are dropped, but still end a clause that has content: "Hola ¿qué"
      // gives "Hola " and "qué".
      if (!base::trim_white_space(out.back().text).empty() || !out.back().punctuation.empty()) out.emplace_back();
    } else if (!out.back().punctuation.empty()) {
      // The first other character after punctuation opens the next clause, so marks in a row stay
      // together: "Hi?! Yes." gives "Hi" with "?!" and " Yes" with ".".
      out.emplace_back();
      append(out.back().text, c);
    } else {
      append(out.back().text, c);
    }
  }
  std::erase_if(out, [](const Clause& c) { return base::trim_white_space(c.text).empty() && c.punctuation.empty(); });
  return out;
}

// Rows run longest key first, not as listed; keys of equal length keep the listed order.
const Table& english_table() {
  static const Table kTable = {
      {"\u0294\u02CCn\u0329", "\u0294n"},
      {"\u0294n\u0329", "\u0294n"},
      {"a^\u026A", "I"},
      {"a^\u028A", "W"},
      {"d^\u0292", "\u02A4"},
      {"e^\u026A", "A"},
      {"e", "A"},
      {"t^\u0283", "\u02A7"},
      {"\u0254^\u026A", "Y"},
      {"\u0259^l", "\u1D4Al"},
      {"\u02B2o", "jo"},
      {"\u02B2\u0259", "j\u0259"},
      {"\u02B2", ""},
      {"\u025A", "\u0259\u0279"},
      {"r", "\u0279"},
      {"x", "k"},
      {"\u00E7", "k"},
      {"\u0250", "\u0259"},
      {"\u026C", "l"},
      {"\u0303", ""},
  };
  return kTable;
}

// Each key is a tied pair and none contains another. Pairs without a row just lose their tie in
// rewrite.
const Table& other_table() {
  static const Table kTable = {
      {"a^\u026A", "I"},      {"a^\u028A", "W"},      {"d^z", "\u02A3"},      {"d^\u0292", "\u02A4"},
      {"e^\u026A", "A"},      {"o^\u028A", "O"},      {"s^s", "S"},           {"t^s", "\u02A6"},
      {"t^\u0283", "\u02A7"}, {"\u0254^\u026A", "Y"}, {"\u0259^\u028A", "Q"},
  };
  return kTable;
}

std::string replace_all(std::string s, const Table& table, bool english) {
  Table order = table;
  if (english)
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return decode(a.first).size() > decode(b.first).size(); });
  else
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [from, to] : order) s = replace_every(std::move(s), from, to);
  return s;
}

std::string rewrite(std::string_view phonemes, const Language& lang) {
  if (!lang.english)
    return remove_every(remove_every(replace_all(std::string(phonemes), other_table(), false), "-"), "^");
  std::string s = syllabic(replace_all(std::string(phonemes), english_table(), true));
  if (lang.british) {
    s = replace_every(std::move(s), "i\u0259", "\u026A\u0259");
    s = replace_every(std::move(s), "\u0259^\u028A", "Q");
  } else {
    s = replace_every(std::move(s), "o^\u028A", "O");
    s = replace_every(std::move(s), "\u025C\u02D0\u0279", "\u025C\u0279");
    s = replace_every(std::move(s), "\u025C\u02D0", "\u025C\u0279");
    s = replace_every(std::move(s), "\u026A\u0259", "i\u0259");
    s = remove_every(std::move(s), "\u02D0");
  }
  s = replace_every(std::move(s), "o", "\u0254");
  s = replace_every(std::move(s), "\u027E", "T");
  // The table's glottal-stop rows need this character, so it becomes "t" only after they have run.
  s = replace_every(std::move(s), "\u0294", "t");
  return remove_every(std::move(s), "^");
}

std::string vocabulary_only(std::string_view s) {
  std::string kept;
  for (char32_t c : decode(s)) {
    const auto& v = vocabulary();
    if (std::any_of(v.begin(), v.end(), [c](const auto& p) { return p.first == c; })) append(kept, c);
  }
  // Dropping a character can leave two spaces side by side, so squeezing comes after filtering.
  return squeeze(kept);
}

Result<std::string> phonemize(std::string_view voice, std::string_view text) {
  auto lang = language_of(voice);
  if (!lang) return fail("This voice's language isn't available");
  // Done before splitting, so three dots reach the clause as one ellipsis instead of three full
  // stops.
  std::string t = replace_every(std::string(text), "...", "\u2026");
  std::string out;
  for (const auto& c : clauses(t)) {
    auto chars = decode(c.text);
    // A clause without letters or numbers starts no process: its text is dropped and its
    // punctuation kept.
    if (std::any_of(chars.begin(), chars.end(), alphanumeric)) {
      auto said = espeak(trim(c.text), *lang);
      // One failed clause fails the whole text; no partial result is returned.
      if (!said) return fail(said.error());
      std::string ph = rewrite(*said, *lang);
      // Trimming took the clause's own spaces, so one is put back between clauses: if "Hi" gives X
      // and "yes" gives Y, "Hi, yes." becomes "X, Y.".
      if (!out.empty() && out.back() != ' ') out += ' ';
      out += ph;
    }
    out += c.punctuation;
  }
  return vocabulary_only(out);
}

}  // namespace varnel::kokoro
