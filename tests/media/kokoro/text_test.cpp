// The speech engine's text side: clauses, rewrite tables, the phonemizer
// against Debian's espeak-ng, the chunker, voice rows and the WAV writer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "media/kokoro/engine.h"
#include "media/kokoro/phonemize.h"

namespace varnel::kokoro {
namespace {

using C = Clause;

// Pins the steps between a text and its WAV with literal inputs and results, roughly in the order
// in which speech passes through them: clauses, rewriting, vocabulary, chunks, style row and
// samples. The phonemizer is also tested as a whole, and its cases with words need espeak-ng on
// the PATH. The other steps are called directly as plain functions, without a model or engine
// folder.
TEST(KokoroClauses, SplitAtPunctuation) {
  struct Case {
    std::string text;
    std::vector<Clause> want;
  };
  // A clause is a stretch of text with the punctuation that ends it, and its spaces are kept.
  // Guillemets become curly quotes and the en dash an em dash, opening Spanish marks vanish, a
  // hyphen inside a word does not split, and adjacent marks such as "?!" stay together.
  const std::vector<Case> cases = {
      {"Hi, there!", {C{"Hi", ","}, C{" there", "!"}}},
      {"Wait\u2026", {C{"Wait", "\u2026"}}},
      {"\u00ABOui\u00BB \u2013 dit-il.", {C{"", "\u201C"}, C{"Oui", "\u201D"}, C{" ", "\u2014"}, C{" dit-il", "."}}},
      {"\u00BFQu\u00E9? \u00A1S\u00ED!", {C{"Qu\u00E9", "?"}, C{" S\u00ED", "!"}}},
      {"?!", {C{"", "?!"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(clauses(c.text), c.want) << c.text;
}

TEST(KokoroRewrite, TablesAndEnglishRules) {
  // The voice's name selects the language, and the same sound can be rewritten differently: the
  // long vowel of "world" gains an r for the American voice and stays as it is for the British
  // one.
  const Language us = *language_of("af_heart"), uk = *language_of("bf_alice"), fr = *language_of("ff_siwis");
  struct Case {
    std::string in;
    const Language* lang;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"h\u0259l\u02C8o^\u028A w\u02C8\u025C\u02D0ld", &us, "h\u0259l\u02C8O w\u02C8\u025C\u0279ld"},
      {"h\u0259l\u02C8\u0259^\u028A w\u02C8\u025C\u02D0ld", &uk, "h\u0259l\u02C8Q w\u02C8\u025C\u02D0ld"},
      {"b\u02C8\u028C\u0294n\u0329", &us, "b\u02C8\u028Ctn"},   // ʔn̩ → tn
      {"s\u02C8\u026Atn\u0329", &us, "s\u02C8\u026At\u1D4An"},  // n̩ → ᵊn
      {"\u0329x", &us, "k"},                                    // a stray mark is dropped
      {"h\u02C8e^\u026A", &us, "h\u02C8A"},                     // the longer source first
      {"b\u02C8\u025Aa^\u026A\u027E", &us, "b\u02C8\u0259\u0279IT"},
      {"d^zi t^s\u0254^\u026A-a^\u026A", &fr, "\u02A3i \u02A6YI"},
      {"\u026C e", &fr, "\u026C e"},  // English rules stay English
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in, *c.lang), c.want) << c.in;
  // Passes run on each other's results, in the table's order.
  EXPECT_EQ(replace_all("ab", {{"b", "c"}, {"ac", "X"}}, false), "ac");
  // The c made from b is not matched again together with the a before it, so the result is "ac"
  // and not "X", whichever way the flag is set.
  EXPECT_EQ(replace_all("ab", {{"b", "c"}, {"ac", "X"}}, true), "ac");
  // The longer source wins although it is listed second. Replacing every "a" first would give
  // "bbb" and leave no "ab" to find.
  EXPECT_EQ(replace_all("aab", {{"a", "b"}, {"ab", "X"}}, true), "bX");
}

TEST(KokoroVocabulary, IdsAndFilter) {
  EXPECT_EQ(vocabulary().size(), 114u);
  EXPECT_EQ(token(U';'), 1);
  EXPECT_EQ(token(U'\u1D7B'), 177);
  EXPECT_EQ(token(U' '), 16);
  EXPECT_FALSE(token(U'\u026C'));
  EXPECT_FALSE(token(U'X'));
  // The unknown letter, the tab and the newline are dropped, the spaces left between the words
  // shrink to one, and the ends are trimmed.
  EXPECT_EQ(vocabulary_only("  a\u026Cb \t\n c  "), "ab c");
}

TEST(KokoroPhonemize, GoldenStringsFromEspeakNg) {
  struct Case {
    std::string voice, text, want;
  };
  const std::vector<Case> cases = {
      {"af_heart", "Hello world", "h\u0259l\u02C8O w\u02C8\u025C\u0279ld"},
      {"bf_alice", "Hello world", "h\u0259l\u02C8Q w\u02C8\u025C\u02D0ld"},
      {"am_adam", "The button is red.", "\u00F0\u0259 b\u02C8\u028Ctn \u026Az \u0279\u02C8\u025Bd."},
      {"af_heart", "Wait...", "w\u02C8At\u2026"},
      {"ef_dora", "\u00BFQu\u00E9? \u00A1S\u00ED!", "k\u02C8e? s\u02C8i!"},
      {"ff_siwis", "\u00ABOui\u00BB \u2013 dit-il.", "\u201C w\u02C8i\u201D\u2014 d\u02C8it\u02C8il."},
  };
  for (const auto& c : cases) {
    auto got = phonemize(c.voice, c.text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << c.voice << " " << c.text;
  }
  // The first letter j has no language here and an empty name has no letter at all; both give the
  // same error.
  for (const char* voice : {"jf_alpha", ""})
    EXPECT_EQ(phonemize(voice, "Hi").error(), "This voice's language isn't available");
}

TEST(KokoroPhonemize, WithoutEspeakNg) {
  const char* old = std::getenv("PATH");
  // Copied because the pointer from getenv() may no longer be valid once setenv() has changed the
  // variable.
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto punctuation = phonemize("af_heart", "?!");  // no letters: no child
  auto words = phonemize("af_heart", "Hi");
  ::setenv("PATH", saved.c_str(), 1);
  // Checked only after PATH is restored, so that a failed assertion cannot leave later tests
  // without their programs.
  ASSERT_TRUE(punctuation);
  EXPECT_EQ(*punctuation, "?!");
  EXPECT_EQ(words.error(), "espeak-ng: No such file or directory");
}

TEST(KokoroChunks, CutAtBreaksThenSpacesThenLength) {
  auto text = [](std::size_t n, char32_t fill = U'a') { return std::u32string(n, fill); };
  // The limit is inclusive: 400 characters are one chunk, and one more starts a second.
  EXPECT_EQ(chunks(text(400)).size(), 1u);
  auto two = chunks(text(401));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 400u);
  EXPECT_EQ(two[1].size(), 1u);
  auto s = text(401);
  // The full stop at index 120 stays with the first chunk, giving 121 characters and leaving 280
  // of the 401.
  s[120] = U'.';
  s[300] = U' ';
  auto cut = chunks(s);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 121u);  // after the "." though a space comes later
  EXPECT_EQ(cut[1].size(), 280u);
  s[120] = U'a';
  cut = chunks(s);
  EXPECT_EQ(cut[0].size(), 300u);  // the space, trimmed away
  EXPECT_EQ(chunks(U"  ").size(), 0u);
}

TEST(KokoroVoiceRows, RowByTokenCount) {
  auto file = [](std::size_t rows) {
    std::string f(rows * 1024, '\0');
    for (std::size_t r = 0; r < rows; ++r) {
      float v = static_cast<float>(r);
      // Writes the row's number into its second float, so that at(1) tells which row was chosen.
      std::memcpy(f.data() + r * 1024 + 4, &v, 4);
    }
    return f;
  };
  EXPECT_EQ(style_row(file(510), 40)->at(1), 40.0f);
  // A count beyond the last row takes the last one, here row 9 of 0 to 9. In the next line the
  // seven stray bytes do not count as a row.
  EXPECT_EQ(style_row(file(10), 40)->at(1), 9.0f);
  EXPECT_EQ(style_row(file(10) + "partial", 40)->at(1), 9.0f);
  EXPECT_FALSE(style_row(std::string(1023, '\0'), 1));
}

TEST(KokoroWav, HeaderAndSamples) {
  auto empty = wav({});
  ASSERT_EQ(empty.size(), 44u);
  auto u32 = [](const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
  };
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, and 46 with the ten bytes
  // of samples below.
  EXPECT_EQ(u32(empty, 4), 36u);
  EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(empty, 24), 24000u);
  // Bytes per second: 24000 samples of 2 bytes on one channel.
  EXPECT_EQ(u32(empty, 28), 48000u);
  EXPECT_EQ(empty.substr(36, 4), "data");
  EXPECT_EQ(u32(empty, 40), 0u);
  auto w = wav({0.5f, -2.0f, 2.0f, std::nanf(""), -0.00001f});
  ASSERT_EQ(w.size(), 54u);
  EXPECT_EQ(u32(w, 4), 46u);
  std::int16_t s[5];
  std::memcpy(s, w.data() + 44, 10);
  // 0.5 * 32767 is 16383.5, and the fraction is cut off. Values outside -1 to 1 are clamped before
  // scaling, so the lowest sample is -32767 and not -32768, and NaN becomes silence.
  EXPECT_EQ(s[0], 16383);
  EXPECT_EQ(s[1], -32767);
  EXPECT_EQ(s[2], 32767);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[4], 0);  // truncated toward zero
}

}  // namespace
}  // namespace varnel::kokoro
