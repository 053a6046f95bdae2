// Sentence runs, glossary protection and names: the rules the machine
// translation of bubble texts is built from.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "translate/glossary_protect.h"
#include "translate/names.h"
#include "translate/sentence_runs.h"

namespace varnel::translate {
namespace {

using Runs = std::vector<std::vector<std::size_t>>;

struct ContinuesCase {
  const char* previous;
  const char* next;
  bool expected;
};

// Several rows differ in one detail only. "Wait..." runs on into the lower-case "and then" but not
// into "Okay.", and "can't" gives opposite results with a straight and a typographic apostrophe.
TEST(SentenceRunsTest, Continues) {
  const ContinuesCase cases[] = {
      {"I was going to", "Tell you.", true},  // open ending
      {"Hey,", "Listen!", true},              // trailing comma
      {"The end.", "and then", false},        // full stop wins
      {"Wait\u2026", "\u2026what?", true},
      {"Wait...", "and then", true},
      {"Wait...", "Okay.", false},
      {"Wait...", "Then we go.", false},  // not an ellipsis continuation
      {"I see", "Then we go.", true},     // continuation start
      {"I can\u2019t", "Go", false},      // typographic apostrophe: "cant"
      {"I can't", "Go", true},
      {"Stop!\u201d", "who?", false},  // closing quote stripped first
      {"Look at the", "(\u201cMonster\u201d)", true},
      {"Run", "Now!", false},
      {"", "and so", true},
      {"Well\u2014", "Fine.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(continues(c.previous, c.next), c.expected) << c.previous << " | " << c.next;
}

// Leading quotes, ellipses, brackets and blanks do not count against a text: "  (that one" is
// judged by "that". An empty text never plainly continues, although continues accepts an empty
// previous bubble.
TEST(SentenceRunsTest, PlainlyContinues) {
  const std::pair<const char*, bool> cases[] = {
      {"who saved us", true}, {"\u201c\u2026then", true},
      {"...and", true},       {"  (that one", true},
      {"Which way?", true},   {"That's it", true},
      {"What?!", false},      {"And then", false},
      {"Who's there", true},  {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(plainly_continues(text), expected) << text;
}

// The inner lists hold indices into the input, and runs are ordered by their first index. A run
// may jump over an interjection, as {0, 2} does around "WHAT?!". Five "Hey," would all chain by
// their commas, yet the run stops at four bubbles and the fifth starts a new one.
TEST(SentenceRunsTest, Runs) {
  const std::pair<std::vector<std::string>, Runs> cases[] = {
      {{}, {}},
      {{"The guy", "WHAT?!", "who saved us"}, {{0, 2}, {1}}},
      {{"Hey,", "Hey,", "Hey,", "Hey,", "Hey,"}, {{0, 1, 2, 3}, {4}}},
      {{"I told you", "that he would", "come back."}, {{0, 1, 2}}},
      {{"Stop!", "Go.", "Now."}, {{0}, {1}, {2}}},
      // The skipped bubble leads into the third itself, so it is not skipped.
      {{"The guy", "WHAT,", "who saved us"}, {{0}, {1, 2}}},
      {{"The guy", "I mean,", "who saved us"}, {{0}, {1, 2}}},
      // The third does not plainly continue: no skip.
      {{"The guy", "WHAT?!", "Because"}, {{0}, {1}, {2}}},
  };
  for (const auto& [texts, expected] : cases)
    EXPECT_EQ(sentence_runs(texts), expected) << testing::PrintToString(texts);
}

// Parts are trimmed and joined with one space, and an ellipsis that opens a later part is dropped
// when the part before already ends in one. A later part loses its capital only if it begins with
// a continuation word: "And then" becomes "and then", while "I" stays as it is.
TEST(SentenceRunsTest, JoinRun) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Hey\u2026", "... and then"}, "Hey\u2026 and then"},
      {{"I went", "And then"}, "I went and then"},
      {{"I said", "I"}, "I said I"},
      {{"  Wait...  "}, "Wait..."},
      {{"Wait...", "\u2026Because"}, "Wait... because"},
      {{"the thing", "\u00c9ven"}, "the thing \u00c9ven"},  // "éven" is no continuation start
      {{"x", "\tWith\n"}, "x with"},
  };
  for (const auto& [parts, expected] : cases) EXPECT_EQ(join_run(parts), expected);
}

TEST(GlossaryProtectTest, ProtectsAndRestoresWholeWordsInAnyCase) {
  auto p = protect("BRASK! Brask\u2019s hat", {{"brask", "Brasko"}});
  EXPECT_EQ(p.text, "Zorvek! Zorvek\u2019s hat");
  // One pair serves both spellings, since they match the same term. It maps the placeholder to the
  // translation, not to the text found on the page.
  ASSERT_EQ(p.pairs, (std::vector<ProtectPair>{{"Zorvek", "Brasko"}}));
  EXPECT_EQ(restore("\u00a1Zorvek! El sombrero de zorvek", p.pairs), "\u00a1Brasko! El sombrero de Brasko");
  // Restoring also ignores case but needs a whole word, so "Zorveks", where the translator
  // inflected the placeholder, is left alone.
  EXPECT_EQ(restore("ZORVEK y Zorveks", p.pairs), "Brasko y Zorveks");
}

TEST(GlossaryProtectTest, MatchesOnlyWholeWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"catch bobcat cat2", "catch bobcat cat2"},
      {"cat, (cat) cat", "Zorvek, (Zorvek) Zorvek"},
      {"\u00e9cat cat\u00e9 \u0663cat", "\u00e9cat cat\u00e9 \u0663cat"},  // letters and digits of any script
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(protect(text, {{"cat", "gato"}}).text, expected) << text;
}

TEST(GlossaryProtectTest, EmptyTranslationRestoresTheTermAsWritten) {
  auto p = protect("BRASK", {{" Brask ", "  "}});
  EXPECT_EQ(p.text, "Zorvek");
  // With a blank translation the pair falls back to the trimmed glossary term, so the result is
  // "Brask" and not the "BRASK" of the text.
  EXPECT_EQ(restore(p.text, p.pairs), "Brask");
}

TEST(GlossaryProtectTest, PlaceholderSupply) {
  // Quelix occurs inside a word of the text, so it is skipped.
  auto p = protect("the quelixian cat and dog", {{"cat", "gato"}, {"dog", "perro"}});
  EXPECT_EQ(p.text, "the quelixian Zorvek and Bravon");

  // Longest first; a term that no longer occurs uses up no placeholder; a blank term is ignored.
  p = protect("the Red Gate guards", {{"Gate", "Puerta"}, {"   ", "x"}, {"Red Gate", "Puerta Roja"}, {"the", "la"}});
  // "Red Gate" is replaced first and takes Zorvek. "Gate" then has no match left, so the next
  // placeholder, Quelix, goes to "the".
  EXPECT_EQ(p.text, "Quelix Zorvek guards");
  EXPECT_EQ(p.pairs, (std::vector<ProtectPair>{{"Zorvek", "Puerta Roja"}, {"Quelix", "la"}}));
  EXPECT_EQ(restore("Quelix Zorvek", p.pairs), "la Puerta Roja");
}

TEST(GlossaryProtectTest, TermsBeyondThePlaceholdersStayUnprotected) {
  std::vector<GlossaryTerm> glossary;
  std::string text;
  for (int i = 0; i < 30; ++i) {
    // All terms have three characters, so sorting by length cannot reorder them and the glossary
    // order decides which ones get a placeholder.
    auto term = "t" + std::to_string(10 + i);
    glossary.push_back({term, "x"});
    text += term + " ";
  }
  auto p = protect(text, glossary);
  ASSERT_EQ(p.pairs.size(), PLACEHOLDERS.size());
  EXPECT_EQ(p.pairs.back().first, "Zandrel");
  // Each leftover term fills four bytes with its blank, so 24 bytes cover the six terms t34 to
  // t39; t10 to t33 were replaced.
  EXPECT_EQ(p.text.substr(p.text.size() - 24), "t34 t35 t36 t37 t38 t39 ");
}

// Matches are found in the lower-cased copy and applied to the original at the same byte offsets.
// Once the lengths differ those offsets no longer agree, so both protect and restore return the
// text unchanged.
TEST(GlossaryProtectTest, LowerCaseOfAnotherLengthDisablesMatching) {
  // U+0130 lower-cases to two characters of three bytes.
  auto p = protect("\u0130stanbul cat", {{"cat", "gato"}});
  EXPECT_EQ(p.text, "\u0130stanbul cat");
  EXPECT_TRUE(p.pairs.empty());
  EXPECT_EQ(restore("\u0130 Zorvek", {{"Zorvek", "gato"}}), "\u0130 Zorvek");
}

// The result is the length of the match in bytes, not its end: "cat" at offset 2 gives 3. Offset 3
// fails because "at" would start inside a word, and "cats" fails because the text ends too early.
TEST(GlossaryProtectTest, WordMatchAt) {
  std::string text = "A cat";
  std::string lowered = "a cat";
  EXPECT_EQ(word_match_at(text, lowered, 2, "cat"), 3u);
  EXPECT_EQ(word_match_at(text, lowered, 3, "at"), std::nullopt);
  EXPECT_EQ(word_match_at(text, lowered, 2, "cats"), std::nullopt);
  EXPECT_EQ(word_match_at(text, lowered, 0, "a"), 1u);
}

// NAMES is shared by the whole process, so it is reset on both sides of each test; otherwise a
// name learned in one would change the capitals expected in another.
class NamesTest : public testing::Test {
 protected:
  void SetUp() override { reset_names_ForTesting(); }
  void TearDown() override { reset_names_ForTesting(); }
  static std::size_t stored() {
    return NAMES.with([](std::optional<NameSet>& n) { return n ? n->size() : 0; });
  }
};

// The flag tells whether a word opens a sentence, where a capital proves nothing about it being a
// name. A colon sets it for the next word, but the colon inside the closing quote of "Yes:" does
// not set it for Brask. Apostrophes are dropped from words, and numbers are no words.
TEST_F(NamesTest, WordsWithStarts) {
  using W = std::vector<std::pair<std::string, bool>>;
  const std::pair<const char*, W> cases[] = {
      {"Ayer Brask lleg\u00f3.", {{"Ayer", true}, {"Brask", false}, {"lleg\u00f3", false}}},
      {"Go! \"Now.\" then: (why?) so \u2026 fine",
       {{"Go", true}, {"Now", true}, {"then", true}, {"why", true}, {"so", true}, {"fine", true}}},
      {"He said: \"Yes:\" Brask", {{"He", true}, {"said", false}, {"Yes", true}, {"Brask", false}}},
      {"Brask's 42 -- hat", {{"Brasks", true}, {"hat", false}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(words_with_starts(text), expected) << text;
}

TEST_F(NamesTest, LearnsMidSentenceCapitalsOfSourceWords) {
  EXPECT_EQ(capitalize_names("i saw brask."), "i saw brask.");
  // "Ayer" opens the sentence and is passed over; "Brask" has its capital in mid-sentence and also
  // occurs in the source, so it is learned.
  learn_names({"yesterday brask came."}, {"Ayer Brask lleg\u00f3."});
  EXPECT_EQ(capitalize_names("i saw brask."), "i saw Brask.");
  // Only the whole, fully lower-case word is changed: "BRASK" keeps its form and "braskland" is
  // another word.
  EXPECT_EQ(capitalize_names("brask's BRASK Brask braskland"), "Brask's BRASK Brask braskland");
}

// The candidates fail for different reasons: "Brask" appears only at sentence starts, "McBrask"
// and "BRASK" have further capitals, "Señor" is not in the source, and "Zorvek" is a glossary
// placeholder.
TEST_F(NamesTest, LearnsNothingElse) {
  learn_names({"brask came. al mcbrask sir zorvek, BRASK?"},
              {"Brask lleg\u00f3. Brask vino.", "Dijo McBrask BRASK Al Se\u00f1or Zorvek"});
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(capitalize_names("brask mcbrask al zorvek"), "brask mcbrask al zorvek");
}

TEST_F(NamesTest, StopsAtTwoThousandNames) {
  std::string sent, reply = "Dijo";
  auto name = [](int i) {
    std::string w = "Q";
    // Writes i in base 26 with the lowest digit first, so 27 becomes "Qbba". Three letters give
    // 17576 combinations, enough to keep all names distinct.
    for (int k = 0; k < 3; ++k, i /= 26) w.push_back(static_cast<char>('a' + i % 26));
    return w;
  };
  // The inclusive bound makes 2001 names, one more than the store accepts. "Dijo" in front of them
  // keeps the first name from opening the sentence.
  for (int i = 0; i <= 2000; ++i) {
    auto w = name(i);
    reply += " " + w;
    w[0] = 'q';
    sent += w + " ";
  }
  learn_names({sent}, {reply});
  EXPECT_EQ(stored(), kMaxNames);
  // A full store turns new names away instead of dropping old ones, so "quux" stays lower-case.
  learn_names({"quux"}, {"Dijo Quux"});
  EXPECT_EQ(stored(), kMaxNames);
  EXPECT_EQ(capitalize_names("quux"), "quux");
}

TEST_F(NamesTest, ConcurrentLearningStaysConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      auto name = "Nom" + std::string(1, static_cast<char>('a' + t));
      auto lower = "nom" + std::string(1, static_cast<char>('a' + t));
      // Each thread relearns its own name 200 times and must see it right after learning it,
      // whatever the others do. Repeats add nothing, which leaves eight names for eight threads.
      for (int i = 0; i < 200; ++i) {
        learn_names({"hi " + lower + "."}, {"Hola " + name + "."});
        EXPECT_EQ(capitalize_names("hi " + lower), "hi " + name);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(stored(), 8u);
}

}  // namespace
}  // namespace varnel::translate
