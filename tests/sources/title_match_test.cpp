/*
 * Runs fixed strings through the title functions: one collects titles from JSON, one folds text
 * into a comparable form, one scores how alike two texts are, and one spots sequels. The tests
 * share no state and need no order. The sequel cases are written in the folded form already, in
 * lowercase and without punctuation.
 */
#include "sources/title_match.h"

#include <gtest/gtest.h>

namespace {

using namespace varnel::mangadex;

// Accents and width variants are folded, while Hangul and Cyrillic drop out completely, so such a
// title can end up empty. The ß is not spelled out but leaves a gap, hence "stra e".
TEST(NormalizeText, Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tōkyō Harbor:re", "tokyo harbor re"},
      {"Lumi-chan: Blue Is Far", "lumi chan blue is far"},
      {"\xEF\xBC\xA1\xEF\xBD\x89\xEF\xBD\x92", "air"},  // full-width Ａｉｒ
      {"Salt + Pepper", "salt plus pepper"},
      {"a+b", "a plus b"},
      {"?!...", ""},
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", ""},  // Hangul
      {"\xD0\x9C\xD0\xB8\xD1\x80", ""},              // Cyrillic
      {"\xE9\x9D\x92\xE3\x81\x84\xE6\xB5\xB7\xE3\x81\xAE\xE6\xAD\x8C",
       "\xE9\x9D\x92\xE3\x81\x84\xE6\xB5\xB7\xE3\x81\xAE\xE6\xAD\x8C"},
      {"\xE3\x82\xA2\xE3\x83\xBB\xE3\x82\xA4", "\xE3\x82\xA2\xE3\x83\xBB\xE3\x82\xA4"},  // katakana middle dot stays
      {"\xE3\x82\xA2\xE3\x80\x82\xE3\x82\xA4", "\xE3\x82\xA2 \xE3\x82\xA4"},             // ideographic full stop goes
      {"\xE3\x82\xAC", "\xE3\x82\xAB"},                                                  // voicing mark stripped
      {"\xEF\xAC\x81sh \xE2\x85\xA1", "fish ii"},                                        // ligature and Roman numeral
      {"Straße", "stra e"},
      {"  Caf\xC3\xA9   Noir  ", "cafe noir"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_text(in), want) << in;
}

TEST(CandidateTitles, TakesTextsOfTitleAndAltTitleObjects) {
  // Holds one of each thing to pass over: an empty text, a number and an entry that is no object.
  // "Blue Harbor" appears twice and is kept twice.
  auto j = nlohmann::json::parse(R"({"title": {"en": "Blue Harbor", "ja": ""},
    "altTitles": [{"ja": "青い港"}, "loose", {"en": 5, "fr": "Port Bleu"}, {"en": "Blue Harbor"}]})");
  auto got = candidate_titles(j);
  // Sorted so that the test does not depend on the order in which titles are collected.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Blue Harbor", "Blue Harbor", "Port Bleu", "青い港"}));
  // Fields of the wrong type must give an empty list, not an exception.
  for (const char* empty : {"null", "{}", R"({"title": "x", "altTitles": {"en": "y"}})", "[1]"})
    EXPECT_TRUE(candidate_titles(nlohmann::json::parse(empty)).empty()) << empty;
}

// The score is twice the matched characters over the combined length: "abcd" and "bcda" share
// "bcd", so 6 / 8 = 0.75. Characters are counted, not bytes, which gives 4 / 6 for the Japanese
// pair.
TEST(RatioStr, GestaltMatching) {
  const std::tuple<const char*, const char*, double> cases[] = {
      {"abc", "abc", 1.0},
      {"abcd", "bcda", 0.75},
      {"abc", "", 0.0},
      {"", "", 1.0},
      {"blue harbor", "blue harbour", 22.0 / 23.0},
      {"青い海", "青い空", 4.0 / 6.0},
      // Equal blocks: the one that ends first in a wins, so the halves differ.
      {"ab ba", "ba ab", 0.4},
      {"ba ab", "ab ba", 0.4},
      {"abxcd", "abcd", 8.0 / 9.0},
  };
  for (const auto& [a, b, want] : cases) EXPECT_DOUBLE_EQ(ratio_str(a, b), want) << a << " / " << b;
}

TEST(RatioStr, NotSymmetric) {
  // Scanning "aba" finds the block "a" at its start and nothing around it;
  // scanning "bca" finds "b", then "a".
  EXPECT_DOUBLE_EQ(ratio_str("aba", "bca"), 2.0 / 6.0);
  // Two characters match in this direction, against one in the other, so callers must keep the
  // order of the arguments fixed.
  EXPECT_DOUBLE_EQ(ratio_str("bca", "aba"), 4.0 / 6.0);
}

// The second text counts as a sequel only if it contains the first plus a marker. A digit or Roman
// numeral may be attached directly, a leading "second" counts too, and an empty text on either
// side never does.
TEST(LooksLikeSequel, Examples) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"blue harbor", "blue harbor gaiden", true},
      {"blue harbor", "blue harbor 2", true},
      {"blue harbor", "blue harbor party", false},
      {"blue harbor", "the blue harbor", false},
      {"blue harbor", "blue harbor", false},
      {"blue harbor", "red harbor ii", false},
      {"blue harbor", "blue harbor zokuhen", false},
      {"blue harbor", "blue harbor zokuhen2", true},
      {"blue harbor", "blue harborii", true},
      {"blue harbor", "blue harbor season", false},
      {"blue harbor", "blue harbor part i", false},
      {"blue harbor", "blue harbor viii", true},
      {"blue harbor", "second blue harbor", true},
      {"", "blue harbor 2", false},
      {"blue harbor", "", false},
  };
  for (const auto& [n, c, want] : cases) EXPECT_EQ(looks_like_sequel(n, c), want) << n << " / " << c;
}

}  // namespace
