// The text rules and the grouping of lines into bubbles, as tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "translate/ocr/bubble.h"
#include "translate/ocr/chars.h"
#include "translate/ocr/lang.h"
#include "translate/ocr/text_rules.h"

namespace varnel::ocr {
namespace {

// Switches the global LANG for one scope, also when an ASSERT leaves the test early. It puts back
// "en" rather than the earlier value, so an inner guard would not restore an outer one.
struct LangGuard {
  explicit LangGuard(const char* lang) { LANG = lang; }
  ~LangGuard() { LANG = "en"; }
};

// Builds a line from its box in page fractions. In these tests y grows downwards, unlike the
// recognizer's observations. The default confidence of 1 passes the confidence thresholds, so a
// test names it only when it matters.
TextLine line(std::string text, double x, double y, double w, double h, float conf = 1.0f) {
  return {std::move(text), x, y, w, h, conf};
}

// Cyrillic and Greek capitals that look alike map to the same Latin letter, as the two kinds of H
// in the first row show. The last row holds letters that must come through untouched, accented
// Latin ones among them.
TEST(LatinLookalikes, MapsTheTableAndNothingElse) {
  EXPECT_EQ(latin_lookalikes("\u0418\u0438\u041D\u0397"), "UuHH");
  EXPECT_EQ(latin_lookalikes("\u0421\u0422\u041E\u0420 \u03A4\u0391\u03A7\u0399"), "CTOP TAXI");
  EXPECT_EQ(latin_lookalikes("\u0414\u03BB\u00E9\u00C5z"), "\u0414\u03BB\u00E9\u00C5z");
}

TEST(RepairEnglish, TableOfWords) {
  // The repairs depend on a word list from the system, so without one the table cannot hold and
  // the test is skipped rather than failed.
  if (!text_rules_testing::have_word_list()) GTEST_SKIP() << "no system word list";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"WOLILD", "WOULD"},    // "li" → "u", capitals kept
      {"Coliple", "Couple"},  // first letter capital kept
      {"coliple?", "couple?"},
      {"lile", "lile"},                       // under five letters: untouched
      {"Aaron", "Aaron"},                     // a proper name
      {"I WOLILD,  NOT!", "I WOULD,  NOT!"},  // punctuation and spacing kept exactly
      {"WOULD", "WOULD"},                     // already a word
      {"xyzzyq", "xyzzyq"},                   // no candidate
      {"caf\u00E9lili", "caf\u00E9lili"},     // non-ASCII: never looked up
  };
  for (const auto& c : cases) EXPECT_EQ(repair_english(c.in), c.out) << c.in;
}

TEST(DropDrawnSfx, MedianAndThresholds) {
  // One confident lettered line: its own height is the median.
  auto kept = drop_drawn_sfx(
      {line("HELLO", 0, 0, 0.1, 0.02), line("BOOM", 0, 0.5, 0.3, 0.0321, 0.5f), line("BAM", 0, 0.6, 0.3, 0.032, 0.5f)});
  // The median m is 0.02, so the limit is 0.032. BOOM at 0.0321 is just over it and, with a
  // confidence of 0.5, is dropped.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].text, "BAM");  // exactly 1.6 × m stays
  // Confidence exactly 0.75 always stays, however tall.
  EXPECT_EQ(drop_drawn_sfx(
                {line("HELLO", 0, 0, 0.1, 0.02), line("HI", 0, 0, 0.1, 0.02), line("WHAM", 0, 0.7, 0.3, 0.5, 0.75f)})
                .size(),
            3u);
  // Lines without letters never enter the median but can be dropped.
  kept =
      drop_drawn_sfx({line("!!", 0, 0, 0.1, 0.5, 0.9f), line("OK", 0, 0, 0.1, 0.02), line("--", 0, 0, 0.1, 0.2, 0.1f)});
  // Only OK sets the median, so the limit is again 0.032. The "!!" is far taller but stays for its
  // confidence of 0.9, while "--" at 0.2 and 0.1 goes.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "!!");
  // Nothing confident and lettered: unchanged.
  EXPECT_EQ(drop_drawn_sfx({line("ZZZ", 0, 0, 1, 1, 0.1f)}).size(), 1u);
}

TEST(LetteredInCaps, SeventyPercent) {
  // Builds a page with a chosen mix of lines. The short "ok" proves it is left out of the share:
  // counted, it would turn 7 of 10 into 7 of 11, about 64 %, and the first check would fail.
  auto page = [](int caps, int lower) {
    std::vector<TextLine> lines;
    for (int i = 0; i < caps; ++i) lines.push_back(line("SHOUTING", 0, 0, 1, 1));
    for (int i = 0; i < lower; ++i) lines.push_back(line("quiet words", 0, 0, 1, 1));
    lines.push_back(line("ok", 0, 0, 1, 1));  // two letters: not counted
    return lines;
  };
  EXPECT_TRUE(lettered_in_caps(page(7, 3)));
  EXPECT_FALSE(lettered_in_caps(page(6, 4)));
  // With no line long enough to count there is no share to take, and the answer is false.
  EXPECT_FALSE(lettered_in_caps({line("ab", 0, 0, 1, 1), line("OK!", 0, 0, 1, 1)}));
}

TEST(TextTests, Table) {
  // Exactly half is not enough: two of four letters fail, two of three pass. Text without letters
  // is false, and case is recognised beyond ASCII.
  EXPECT_FALSE(mostly_lowercase("abCD"));
  EXPECT_TRUE(mostly_lowercase("abC"));
  EXPECT_FALSE(mostly_lowercase("123 !"));
  EXPECT_TRUE(mostly_lowercase("\u0436\u0436\u0416"));

  // In English a bare word passes, while punctuation or a third word rules it out. Empty text
  // counts as a sound effect, so callers have to expect that.
  EXPECT_TRUE(looks_like_sfx("BOOM"));
  EXPECT_FALSE(looks_like_sfx("BOOM!"));
  EXPECT_FALSE(looks_like_sfx("ONE TWO THREE"));
  EXPECT_TRUE(looks_like_sfx(""));
  {
    // Japanese goes by characters instead of words: two kana pass, a third or a full stop does
    // not.
    LangGuard ja("ja");
    EXPECT_TRUE(looks_like_sfx("\u30C9\u30F3"));
    EXPECT_FALSE(looks_like_sfx("\u30C9\u30F3\u30C9"));
    EXPECT_FALSE(looks_like_sfx("\u30C9\u3002"));
  }

  // Decides whether a hyphen at a line's end is a dash or splits a word. In capitals the next line
  // must start with the word I, alone or as in I'M; IT does not count. After lower case, a capital
  // on the next line is the sign of a dash.
  struct Dash {
    const char* before;
    const char* next;
    bool dash;
  } dashes[] = {
      {"WAIT-", "NO", false}, {"WAIT-", "I", true},      {"WAIT-", "I'M", true},    {"WAIT-", "IT", false},
      {"wait-", "No", true},  {"won-", "derful", false}, {"WON-", "DERFUL", false},
  };
  for (const auto& d : dashes) EXPECT_EQ(dash_not_hyphen(d.before, d.next), d.dash) << d.before << " " << d.next;

  // Digits beside letters are accepted in ordinals such as 4th, in either case, and when they
  // stand in separate words. Inside one word any other mixture counts as garbled, even when part
  // of it looks like an ordinal, as in 1st2.
  for (const char* ok : {"4th", "22ND", "21st", "3rd", "hello world", "1999 cats"}) EXPECT_FALSE(garbled(ok)) << ok;
  for (const char* bad : {"B4", "l0ve", "1st2", "2a1st", "s1t"}) EXPECT_TRUE(garbled(bad)) << bad;
}

// Each row names its language because the rules differ by it. A lone letter gives nothing.
// Capitals become sentence case, with the first letter after a sentence end kept large; digits do
// not use up that capital, hence "2 Cats." and "1St place.". A stray final z is read as a question
// mark, but QUIZ and JAZZ keep theirs.
TEST(Speakable, Table) {
  struct Case {
    const char* lang;
    const char* in;
    const char* out;
  } cases[] = {
      {"en", "A", ""},
      {"en", "HEY!!  WHAT?", "Hey!! What?"},
      {"en", "WHAT DID I SAY?", "What did I say?"},
      {"en", "I'M SURE I'LL GO", "I'm sure I'll go"},
      {"en", "2 CATS.", "2 Cats."},
      {"en", "1ST PLACE.", "1St place."},
      {"en", "WHATZ!", "What?!"},
      {"en", "reallyz", "really?"},
      {"en", "QUIZ JAZZ", "Quiz jazz"},
      {"en", "so i went home", "so i went home"},  // not shouting: "i" stays
      {"en", "HEllo tHERE", "HEllo tHERE"},        // 60 % capitals: only filtered
      {"en", "  HI\t@#THERE  \u2605 ", "Hi there"},
      {"en-US", "WHATZ", "Whatz"},  // English-only repairs need "en"
      {"de", "STRA\u00DFE!", "Stra\u00DFe!"},
      {"en", "\u00C9T\u00C9 \u00C0 PARIS.", "\u00C9t\u00E9 \u00E0 paris."},
      {"ja", "\u300C\u306A\u306B\uFF1F\u300D\u2605", "\u300C\u306A\u306B\uFF1F\u300D"},
  };
  for (const auto& c : cases) {
    // Scoped to the loop body, so LANG is back to "en" before the next row sets its own.
    LangGuard g(c.lang);
    EXPECT_EQ(speakable(c.in), c.out) << c.lang << ": " << c.in;
  }
}

// A hyphen that splits a word disappears with the line break, and one that is a dash becomes a
// long dash and a space. A double hyphen, or one before a digit, stays as it is. A line of
// punctuation attaches without a space, lines are trimmed, and blank ones add nothing.
TEST(JoinLines, Table) {
  struct Case {
    std::vector<std::string> lines;
    const char* out;
  } cases[] = {
      {{"WON-", "DERFUL"}, "WONDERFUL"}, {{"so-", "So what"}, "so\u2014 So what"},
      {{"WAIT--", "NO"}, "WAIT-- NO"},   {{"TEN-", "4"}, "TEN- 4"},
      {{"WHAT", "?!"}, "WHAT?!"},        {{"-", "I"}, "\u2014 I"},
      {{"  A  ", "   ", "B"}, "A B"},
  };
  for (const auto& c : cases) {
    std::vector<TextLine> lines;
    for (const auto& t : c.lines) lines.push_back(line(t, 0, 0, 1, 1));
    EXPECT_EQ(join_lines(lines), c.out) << c.lines[0];
  }
}

// The last line goes only if the one before ends a sentence, where a closing bracket or quote may
// follow the full stop or exclamation mark, and if it is itself a single word without punctuation.
TEST(DropLoneTail, Table) {
  struct Case {
    const char* first;
    const char* last;
    bool dropped;
  } cases[] = {
      {"I KNEW IT.", "BAM", true}, {"I KNEW IT", "BAM", false},   {"IT'S OVER!)", "SIGH", true},
      {"\"DONE.\"", "ZAP", true},  {"I KNEW IT.", "BAM!", false}, {"I KNEW IT.", "TWO WORDS", false},
  };
  for (const auto& c : cases) {
    std::vector<TextLine> lines = {line(c.first, 0, 0, 1, 1), line(c.last, 0, 1, 1, 1)};
    drop_lone_tail(lines);
    EXPECT_EQ(lines.size(), c.dropped ? 1u : 2u) << c.first << " / " << c.last;
  }
}

TEST(Group, LineFilter) {
  struct Case {
    const char* text;
    float conf;
    bool kept;
  } cases[] = {
      {"?!", 1, true},     {"\u2026", 1, true},   {"\uFF01", 1, true}, {".", 1, false},
      {"..", 1, true},     {"...", 1, true},      {"123", 1, false},   {"--", 1, false},
      {"HEY", 0.3f, true}, {"HEY", 0.29f, false}, {"HEY", NAN, false},
  };
  // A lone full stop is filtered out but two or more are kept, while digits and hyphens alone are
  // not text. Confidence 0.3 is just enough; NAN fails, since comparisons with it are false.
  for (const auto& c : cases) {
    // Under a lettered line, so that a kept line shows in the bubble's text.
    auto out = group({line("WHAT", 0.1, 0.1, 0.1, 0.02), line(c.text, 0.1, 0.125, 0.1, 0.02, c.conf)}, false, false);
    ASSERT_EQ(out.size(), 1u) << c.text;
    // WHAT by itself comes out as "What", so any other text means the second line got through.
    EXPECT_EQ(out[0].text != "What", c.kept) << c.text << " → " << out[0].text;
  }
  EXPECT_TRUE(group({}, false, false).empty());
  // When the filter removes every line the result is empty, not a bubble without text.
  EXPECT_TRUE(group({line("123", 0, 0, 1, 1), line("HEY", 0, 0.5, 0.1, 0.02, 0.1f)}, false, false).empty());
}

TEST(Group, Linking) {
  // Aligned lines link up to a gap of exactly 0.9 × the taller height.
  auto two = [](double gap) {
    return group({line("ONE", 0.1, 0.1, 0.2, 0.0625), line("TWO", 0.1, 0.1625 + gap, 0.2, 0.0625)}, false, false)
        .size();
  };
  // The first line ends at 0.1625 and both are 0.0625 high, so the limit is 0.9 × 0.0625 =
  // 0.05625. The next check is just past it.
  EXPECT_EQ(two(0.05625), 1u);
  EXPECT_EQ(two(0.0563), 2u);
  // Side by side without overlap: never linked.
  EXPECT_EQ(group({line("LEFT", 0.1, 0.1, 0.1, 0.02), line("RIGHT", 0.2, 0.1, 0.1, 0.02)}, false, false).size(), 2u);
  // A short line under a long one, more than 0.3 of it underneath: linked.
  auto under = group({line("A LONG LINE", 0.1, 0.1, 0.4, 0.02), line("TAIL", 0.47, 0.125, 0.1, 0.02)}, false, false);
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].text, "A long line tail");
  // The long line ends at 0.5, so a tail starting at 0.48 has only 0.02 of its 0.1 width
  // underneath, a fifth, and stays a bubble of its own.
  EXPECT_EQ(
      group({line("A LONG LINE", 0.1, 0.1, 0.4, 0.02), line("TAIL", 0.48, 0.125, 0.1, 0.02)}, false, false).size(), 2u);
}

TEST(Group, BubbleFields) {
  // BAM is close enough to link but is then dropped as a lone tail after a finished sentence, so
  // the bubble's fields must describe the first line alone.
  auto out = group({line("I KNEW IT.", 0.2, 0.1, 0.3, 0.02), line("BAM", 0.3, 0.125, 0.1, 0.03)}, false, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "I knew it.");
  EXPECT_DOUBLE_EQ(out[0].x, 0.2);
  EXPECT_DOUBLE_EQ(out[0].w, 0.3);
  EXPECT_DOUBLE_EQ(out[0].h, 0.02);  // the box shrank to the first line
  // Records how the lines were lettered: it is true although the text is already in sentence case.
  EXPECT_TRUE(out[0].caps);
  EXPECT_FALSE(out[0].outline);

  // Upper median of the heights; lines sorted by y before joining.
  out = group({line("three", 0.125, 0.28125, 0.25, 0.03125), line("one", 0.125, 0.25, 0.25, 0.0078125),
               line("two", 0.125, 0.265625, 0.25, 0.015625)},
              false, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "one two three");
  // Sizes in this group are sums of powers of two, so they are exact in binary. That allows plain
  // equality here and fixed digits in the JSON below.
  EXPECT_EQ(out[0].line_h, 0.015625);
  EXPECT_FALSE(out[0].caps);

  nlohmann::ordered_json j = out[0];
  // Compared as a string, so the order of the keys counts too. The line height and the capitals
  // flag are not written, and the outline appears only once it is set.
  EXPECT_EQ(j.dump(), R"({"text":"one two three","x":0.125,"y":0.25,"w":0.25,"h":0.0625})");
  out[0].outline = std::array<double, 4>{0.5, 0.25, 0.125, 1};
  j = out[0];
  EXPECT_EQ(j.dump(),
            R"({"text":"one two three","x":0.125,"y":0.25,"w":0.25,"h":0.0625,"outline":[0.5,0.25,0.125,1.0]})");
}

// The last argument of group turns on the stricter rule for pages lettered in capitals. A
// lowercase line then needs both a sentence end and a confidence of at least 0.75; a line in
// capitals passes at 0.5, and with the rule off so does the bare lowercase line.
TEST(Group, StrictCapsFilter) {
  auto one = [](const char* text, float conf, bool caps) {
    return group({line(text, 0.1, 0.1, 0.3, 0.02, conf)}, false, caps).size();
  };
  EXPECT_EQ(one("hello there", 1, true), 0u);
  EXPECT_EQ(one("hello there.", 0.75f, true), 1u);
  EXPECT_EQ(one("hello there.", 0.7f, true), 0u);
  EXPECT_EQ(one("hello there", 1, false), 1u);
  EXPECT_EQ(one("HELLO THERE", 0.5f, true), 1u);
}

TEST(Group, Rows) {
  auto texts = [](const std::vector<Bubble>& bs) {
    std::string out;
    for (const auto& b : bs) out += b.text + "|";
    return out;
  };
  // Two side by side overlapping by half their height, one lower and further left.
  std::vector<TextLine> lines = {line("RIGHT", 0.6, 0.11, 0.2, 0.02), line("LEFT", 0.1, 0.1, 0.2, 0.02),
                                 line("BELOW", 0.0, 0.123, 0.05, 0.02)};
  // LEFT covers 0.10 to 0.12 and RIGHT 0.11 to 0.13, so they share a row and are ordered by x.
  // BELOW starts at 0.123 and shares only 0.007 with RIGHT, under half its height, so it begins a
  // new row despite being furthest left.
  EXPECT_EQ(texts(group(lines, false, false)), "Left|Right|Below|");
  // The second argument reverses the order within a row; the rows still run from top to bottom.
  EXPECT_EQ(texts(group(lines, true, false)), "Right|Left|Below|");
  {
    LangGuard ja("ja");
    auto out =
        group({line("\u3069\u3046 ", 0.4, 0.1, 0.2, 0.02), line(" \u3057\u305F\u306E\uFF1F", 0.4, 0.125, 0.2, 0.02)},
              false, false);
    ASSERT_EQ(out.size(), 1u);
    // Japanese lines are trimmed and joined without a space.
    EXPECT_EQ(out[0].text, "\u3069\u3046\u3057\u305F\u306E\uFF1F");
  }
}

// ICU's properties against Python's unicodedata, on ASCII and the common
// scripts where both follow the same Unicode data.
TEST(CharClasses, AgreeWithPython) {
  if (std::system("python3 -c 'import unicodedata' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // Prints one row for each character, with the case mappings as hex of their UTF-8 bytes. Written
  // raw, a space or other blank would be lost when the rows are split at whitespace below.
  const char* script = R"(import sys,unicodedata
ranges=[(0x20,0x7f),(0xa0,0x17f),(0x370,0x3ff),(0x400,0x4ff),(0x3040,0x30ff),(0x4e00,0x4e40),(0xac00,0xac40),(0xff01,0xff5e)]
for a,b in ranges:
  for c in range(a,b):
    ch=chr(c)
    if unicodedata.category(ch) in ('Cn','Mn','Mc','Me','Nl'): continue
    print(c, int(ch.isalpha()), int(ch.islower()), int(ch.isupper()), int(ch.isalnum()), ch.lower().encode('utf-8').hex(), ch.upper().encode('utf-8').hex())
)";
  // A writable array, because mkstemp replaces the X's with the name it chose.
  char path[] = "/tmp/varnel-chars-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, script, std::strlen(script)), static_cast<ssize_t>(std::strlen(script)));
  // Closed before Python opens the file by name.
  close(fd);
  FILE* p = popen(("python3 " + std::string(path)).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string all;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  const int rc = pclose(p);
  // Removed before the exit status is asserted, so a failing script leaves no file behind.
  unlink(path);
  ASSERT_EQ(rc, 0);
  std::istringstream in(all);
  // Matches Python's lowercase hex, so é becomes "c3a9". Taking bytes as unsigned char matters: a
  // negative value would index outside the digits.
  auto hex = [](const std::string& s) {
    std::string h;
    static const char* d = "0123456789abcdef";
    for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
    return h;
  };
  int rows = 0;
  unsigned cp;
  int alpha, low, up, alnum;
  std::string lo, hi;
  // Stops at the end of the output, or at the first row that does not parse.
  while (in >> cp >> alpha >> low >> up >> alnum >> lo >> hi) {
    const auto c = static_cast<char32_t>(cp);
    ++rows;
    // Python's islower/isupper of one character: cased and of that case.
    // ª and º are Lowercase in Unicode but not cased for Python: skip them.
    if (cp != 0xAA && cp != 0xBA) {
      EXPECT_EQ(is_lower(c), low == 1) << std::hex << cp;
      EXPECT_EQ(is_upper(c), up == 1) << std::hex << cp;
    }
    EXPECT_EQ(is_letter(c), alpha == 1) << std::hex << cp;
    EXPECT_EQ(is_alnum(c), alnum == 1) << std::hex << cp;
    EXPECT_EQ(hex(to_utf8(lower(std::u32string(1, c)))), lo) << std::hex << cp;
    // The mapping may be longer than its input: ß becomes SS, "5353" in hex, so whole strings are
    // compared.
    EXPECT_EQ(hex(to_utf8(upper(c))), hi) << std::hex << cp;
  }
  // Guards against output that broke off early, which would otherwise pass with few or no rows
  // checked.
  EXPECT_GT(rows, 1000);
}

}  // namespace
}  // namespace varnel::ocr
