// Page translation through the model and the notes keeper, against the
// scriptable fake server.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/translate/fake_llm.h"
#include "tests/translate/store_env.h"
#include "translate/history/corrections.h"
#include "translate/llm/keeper.h"
#include "translate/llm/page.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using nlohmann::json;
using varnel::testing::chat_reply;
using varnel::testing::FakeLlm;
using varnel::testing::fresh_series;
using varnel::testing::golden;
using Slots = std::vector<std::optional<std::string>>;

// Seeds a series directly, without going through a translation. FILES is held because write()
// expects it. The ASSERT ends just this helper, not the test that called it.
void write_notes(const std::string& series, const translate::llm::SeriesContext& notes) {
  base::MutexLock lock(translate::llm::FILES);
  ASSERT_TRUE(translate::llm::write(series, notes));
}

// The chat requests the fake received whose system message starts `prefix`.
std::vector<json> chats(FakeLlm& fake, const std::string& prefix) {
  std::vector<json> out;
  for (const auto& r : fake.requests()) {
    if (r["path"] != "/v1/chat/completions") continue;
    auto body = json::parse(r["body"].get<std::string>());
    // rfind from position 0 is a "starts with" test, so an empty prefix counts all chat requests.
    if (body["messages"][0]["content"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(body);
  }
  return out;
}

// Source lines carry their page and index, such as "src 1.0", so a prompt shows which pages it
// used and in what order.
translate::llm::PageMemory mem(std::uint64_t chapter, std::uint64_t page, std::size_t pairs) {
  translate::llm::PageMemory m{chapter, page, {}};
  for (std::size_t i = 0; i < pairs; ++i)
    m.lines.emplace_back("src " + std::to_string(page) + "." + std::to_string(i), "dst");
  return m;
}

TEST(LlmReply, ParsesNumberedLines) {
  // A number needs ".", ")" or ":" behind it, so "2 b" and "3x c" continue the line before.
  // Continuations are joined with a space. A number of 0, above the count sent or too large to
  // hold closes the current slot, and the lines after it are dropped with it. A repeated number
  // replaces the earlier text, and an empty one that nothing continues leaves its slot unset.
  struct Case {
    const char* name;
    std::string reply;
    std::size_t sent;
    Slots slots;
  } cases[] = {
      {"three separators", "1. one\r\n2) two\n3: three", 3, {"one", "two", "three"}},
      {"marks and zeros", "- 01. one\n** 2.   two  ", 2, {"one", "two"}},
      {"preamble and continuation", "Sure:\n1. It is\nlong\n\n2. b", 2, {"It is long", "b"}},
      {"empty then continued", "1.\nalone\n2. x", 2, {"alone", "x"}},
      {"out of range drops its tail", "0. zero\nmore\n3. three\ntail\n1. one", 2, {"one", std::nullopt}},
      {"not numbered", "1. a\n2 b\n3x c\n4", 2, {"a 2 b 3x c 4", std::nullopt}},
      {"later wins, empty empties", "1. a\n2. b\n1. c\n2.", 2, {"c", std::nullopt}},
      {"markup stays", "1. *Bold*", 1, {"*Bold*"}},
      {"huge number", "99999999999999999999999. x\nafter", 1, {std::nullopt}},
      {"nothing usable", "I cannot translate this.", 1, {std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(translate::llm::parse_reply(c.reply, c.sent), c.slots) << c.name;
}

TEST(LlmPage, PromptsMatchGoldenFilesAndOnlyLetteredBubblesGo) {
  FakeLlm fake;
  // The title is cut at the last dot, so it stays "Frieren" in the golden prompt as long as the
  // added suffix has no dot or slash of its own.
  auto series = "/lib/Frieren.Beyond " + fresh_series("x").substr(9);
  translate::llm::SeriesContext notes;
  notes.summary = "Frieren travels north.";
  notes.characters = {{"Frieren", "female", "elf mage, flat voice"}};
  notes.notes = "Keep spell names.";
  // Out of order, with a page behind the one to translate (9) and a page of another chapter, so
  // choosing and sorting the earlier pages both matter for the prompt.
  notes.memory = {mem(1, 9, 1), mem(0, 5, 1), mem(1, 0, 2), mem(1, 1, 1), mem(1, 2, 1)};
  // Entry 2 is page 0 of chapter 1. Its line breaks test how remembered text is put into a prompt
  // of one line per pair.
  notes.memory[2].lines[0] = {"一\n  行", "One\nline"};
  notes.learned = {0, 1};
  write_notes(series, notes);
  // An ofstream does not create folders, so the series folder must exist before corrections.json
  // is written.
  fs::create_directories(*translate::history::series_dir(series));
  std::vector<translate::history::Correction> corrections;
  // With the one added below there are 14 corrections; the golden file pins which of them reach
  // the prompt.
  for (int i = 0; i < 13; ++i)
    corrections.push_back(
        {"old line " + std::to_string(i), "m" + std::to_string(i), "t", static_cast<std::uint64_t>(i)});
  corrections.push_back({"Zoltraak\nagain", "Zoltrak", "Zoltraak", 1});
  std::ofstream(*translate::history::series_dir(series) / "corrections.json")
      << store_files::dump(nlohmann::ordered_json(corrections));

  // The numbers count the bubbles that were sent, not the positions on the page: "2." belongs to
  // the third text.
  fake.script(chat_reply("1. Zoltraak!\n2. Magic is fun"));
  std::vector<std::string> texts = {"!!", "Zoltraak!", "  魔法は\n  楽しい  ", "123"};
  auto out = translate::llm::translate_page({fake.base(), "qwen"}, series, 1, 3, texts, "Japanese", "English",
                                            {{"zoltraak", "Zoltraak"}, {"absent", "x"}});
  ASSERT_TRUE(out) << out.error();
  // Bubbles without letters come back unchanged in their places, so the result lines up with the
  // input.
  EXPECT_EQ(*out, (std::vector<std::string>{"!!", "Zoltraak!", "Magic is fun", "123"}));
  auto sent = chats(fake, "You translate manga");
  ASSERT_EQ(sent.size(), 1u);
  auto user = sent[0]["messages"][1]["content"].get<std::string>();
  EXPECT_EQ(sent[0]["messages"][0]["content"], golden("page-system.txt"));
  EXPECT_EQ(user, golden("page-user.txt"));
  // With this variable set, the golden files are rewritten from the prompts just sent. The
  // comparisons above have already run against the old files, so a run that changes them still
  // fails and the next one passes.
  if (std::getenv("VARNEL_WRITE_GOLDEN")) {
    std::ofstream(VARNEL_SOURCE_DIR "/tests/translate/golden/page-system.txt", std::ios::binary)
        << sent[0]["messages"][0]["content"].get<std::string>();
    std::ofstream(VARNEL_SOURCE_DIR "/tests/translate/golden/page-user.txt", std::ios::binary) << user;
  }
  // Three tokens for each byte sent, plus 200. The sizes are UTF-8 bytes before trimming: 9 and 25
  // here, so 3 * 34 + 200 = 302.
  EXPECT_EQ(sent[0]["max_tokens"], 3 * (std::string("Zoltraak!").size() + texts[2].size()) + 200);
  EXPECT_EQ(sent[0]["model"], "qwen");

  // The page joined the memory; a page without letters sends nothing.
  auto after = translate::llm::load(series);
  ASSERT_EQ(after.memory.size(), 6u);
  EXPECT_EQ(after.memory.back().page, 3u);
  // The memory keeps the source as it came, spaces and line break included, and leaves out bubbles
  // that were not sent.
  EXPECT_EQ(after.memory.back().lines,
            (std::vector<std::pair<std::string, std::string>>{{"Zoltraak!", "Zoltraak!"}, {texts[2], "Magic is fun"}}));
  auto quiet =
      translate::llm::translate_page({fake.base(), "qwen"}, series, 1, 4, {"...", "42", ""}, "Japanese", "English", {});
  EXPECT_EQ(*quiet, (std::vector<std::string>{"...", "42", ""}));
  // The empty prefix counts all chats, so this shows that the page without letters caused no
  // request of any kind.
  EXPECT_EQ(chats(fake, "").size(), 1u);
  EXPECT_EQ(translate::llm::load(series).memory.size(), 6u);
}

TEST(LlmPage, FailuresRememberNothing) {
  FakeLlm fake;
  auto series = fresh_series();
  // A reply without a single usable numbered line is an error, not a page of untranslated bubbles.
  fake.script(chat_reply("Sorry, no."));
  EXPECT_EQ(translate::llm::translate_page({fake.base(), "m"}, series, 0, 0, {"Hi"}, "a", "b", {}).error(),
            "llmBadAnswer");
  fake.script({{"path", "/v1/chat/completions"}, {"status", 503}, {"body", {{"error", "busy"}}}});
  EXPECT_EQ(translate::llm::translate_page({fake.base(), "m"}, series, 0, 0, {"Hi"}, "a", "b", {}).error(),
            "llmError: 503 Service Unavailable busy");
  // Failed pages must not enter the memory, or later prompts would build on them. No file was
  // created at all.
  EXPECT_FALSE(fs::exists(*translate::llm::file_for(series)));
}

TEST(LlmPage, MemoryKeepsSixtyAndMovesARetranslatedPageToTheEnd) {
  auto series = fresh_series();
  // 61 pages against a limit of 60: the oldest, page 0, is dropped and page 1 comes first.
  for (std::uint64_t p = 0; p < 61; ++p) translate::llm::remember(series, 0, p, {{"a", "b"}});
  auto notes = translate::llm::load(series);
  ASSERT_EQ(notes.memory.size(), 60u);
  EXPECT_EQ(notes.memory.front().page, 1u);
  // The old entry is removed and the new one added at the end, so the count stays at 60 and the
  // page is not held twice.
  translate::llm::remember(series, 0, 5, {{"c", "d"}});
  notes = translate::llm::load(series);
  ASSERT_EQ(notes.memory.size(), 60u);
  EXPECT_EQ(notes.memory.back().page, 5u);
  EXPECT_EQ(notes.memory.back().lines[0].first, "c");
  EXPECT_EQ(std::count_if(notes.memory.begin(), notes.memory.end(), [](auto& m) { return m.page == 5; }), 1);

  // Page 0 is gone, so pages 1 and 2 are the ones left before page 3. They come in reading order.
  auto before = translate::llm::pages_before(notes, 0, 3);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].page, 1u);
  EXPECT_EQ(before[1].page, 2u);
}

TEST(LlmKeeper, OneLearnRequestWhilePagesKeepComing) {
  FakeLlm fake;
  auto series = fresh_series();
  translate::llm::SeriesContext notes;
  // Chapter 1 has 5 + 3 = 8 pairs, enough for the keeper to learn it; chapter 0 has 2 and is
  // passed over.
  notes.memory = {mem(1, 0, 5), mem(1, 1, 3), mem(0, 0, 2)};
  write_notes(series, notes);
  // Held back for a second, this reply can still be pending while the loop below translates four
  // pages. Those pages must not start a second request for the same chapter.
  fake.script(
      {{"path", "/v1/chat/completions"},
       {"match", "You keep the translation notes"},
       {"delay", 1.0},
       {"body",
        {{"choices", {{{"message", {{"content", "SUMMARY: Ken leaves.\nCHARACTERS:\n- Ken | male | quiet"}}}}}}}}});
  translate::llm::Engine engine{fake.base(), "m"};
  for (std::uint64_t p = 0; p < 4; ++p)
    ASSERT_TRUE(translate::llm::translate_page(engine, series, 2, p, {"Hello"}, "a", "b", {}));
  // The keeper works in the background, so the requests and the file can be checked only after it
  // has finished.
  translate::llm::wait_for_keepers_for_testing();
  auto learns = chats(fake, "You keep the translation notes");
  ASSERT_EQ(learns.size(), 1u);
  // The stored chapter 1 appears as "Chapter 2", since prompts count from 1.
  EXPECT_NE(learns[0]["messages"][1]["content"].get<std::string>().find("\nChapter 2 (original \u2192 translation):\n"),
            std::string::npos);
  auto after = translate::llm::load(series);
  EXPECT_EQ(after.learned, (std::vector<std::uint64_t>{1}));  // chapter 0 has too few pairs
  EXPECT_EQ(after.summary, "Ken leaves.");
  // Learned: later pages start nothing more.
  ASSERT_TRUE(translate::llm::translate_page(engine, series, 2, 9, {"Hello"}, "a", "b", {}));
  translate::llm::wait_for_keepers_for_testing();
  EXPECT_EQ(chats(fake, "You keep the translation notes").size(), 1u);
}

TEST(LlmKeeper, PromptIsItsOwnAndRepliesParse) {
  // Pins the length in bytes, so an edit that adds or removes text has to change this number too.
  EXPECT_EQ(translate::llm::keeper_prompt().size(), 797u);
  // Headings are found with or without markup or a colon and in any case. The later summary
  // replaces the first one with its continuation line. A character without a name and the word
  // "none" are skipped, and an unknown gender becomes empty. A term needs at least one bar: "-
  // Nen" is dropped, while "Hatsu" with empty fields stays.
  auto l = translate::llm::parse_learned(
      "**Summary:**\nThe hero returns.\nHe is hurt.\n**Characters**\n- Ken | Male | quiet\n* Mio | unknown\n - | male "
      "| x\n"
      "none\nTERMS:\n- Nen\n- Nen | Nen | power system\n• Hatsu | | \nSUMMARY: Replaced.\nmore");
  EXPECT_EQ(l.summary, "Replaced. more");
  ASSERT_EQ(l.characters.size(), 2u);
  EXPECT_EQ(l.characters[0].name, "Ken");
  EXPECT_EQ(l.characters[0].gender, "male");
  EXPECT_EQ(l.characters[0].notes, "quiet");
  EXPECT_EQ(l.characters[1].gender, "");
  ASSERT_EQ(l.terms.size(), 2u);
  EXPECT_EQ(l.terms[0].note, "power system");
  EXPECT_EQ(l.terms[1].from, "Hatsu");
  EXPECT_EQ(translate::llm::parse_learned("SUMMARY: The hero returns.\nHe is hurt.").summary,
            "The hero returns. He is hurt.");
}

TEST(LlmKeeper, MergeKeepsTheReadersWordsAndFiltersTerms) {
  translate::llm::SeriesContext notes;
  // Ken is filled in, Mio has blank notes and Nen has just a name, so the merge meets fields it
  // must keep and fields it may fill.
  notes.characters = {{"Ken", "female", "given"}, {"Mio", "", "  "}, {"Nen", "", ""}};
  notes.resolved = {"kira"};
  notes.suggestions = {{"Aura", "", ""}};
  translate::llm::Learned l;
  // Names match ignoring case. "KEN" changes nothing, "mio" fills both empty fields, and the
  // second "zed" is dropped as a repeat of the one just added.
  l.characters = {{"KEN", "male", "other"}, {"mio", "male", "shy"}, {"Zed", "male", "new"}, {"zed", "", "dup"}};
  // Two terms pass, "Nen2" and "Fresh". The others repeat, ignoring case, a character's name (NEN,
  // Zed), a resolved word (KIRA), a waiting suggestion (aura), a glossary entry (Shinobi) or a
  // term earlier in this list (FRESH).
  l.terms = {{"NEN", "nen", ""},   {"Nen2", "x", ""},  {"KIRA", "k", ""},   {"aura", "a", ""},
             {"Shinobi", "s", ""}, {"Zed", "Zed", ""}, {"Fresh", "f", "n"}, {"FRESH", "f", ""}};
  translate::llm::merge_learned(notes, l, {{"shinobi", "ninja"}});
  ASSERT_EQ(notes.characters.size(), 4u);
  EXPECT_EQ(notes.characters[0].gender, "female");
  EXPECT_EQ(notes.characters[0].notes, "given");
  EXPECT_EQ(notes.characters[1].gender, "male");
  EXPECT_EQ(notes.characters[1].notes, "shy");
  EXPECT_EQ(notes.characters[3].notes, "new");
  std::vector<std::string> froms;
  for (const auto& s : notes.suggestions) froms.push_back(s.from);
  EXPECT_EQ(froms, (std::vector<std::string>{"Aura", "Nen2", "Fresh"}));

  translate::llm::SeriesContext full;
  // 40 waiting suggestions are the limit. A new term is then dropped, but the summary and the
  // characters are still merged.
  for (int i = 0; i < 40; ++i) full.suggestions.push_back({"t" + std::to_string(i), "", ""});
  translate::llm::Learned more;
  more.summary = "New story.";
  more.characters = {{"Ann", "", ""}};
  more.terms = {{"Extra", "e", ""}};
  translate::llm::merge_learned(full, more, {});
  EXPECT_EQ(full.suggestions.size(), 40u);
  EXPECT_EQ(full.summary, "New story.");
  EXPECT_EQ(full.characters.size(), 1u);
}

TEST(LlmKeeper, CountsStopsAtAFailureAndKeepsBlankRepliesCandidates) {
  FakeLlm fake;
  translate::llm::Engine engine{fake.base(), "m"};
  auto series = fresh_series();
  // Nothing to learn is a success with a count of 0.
  EXPECT_EQ(*translate::llm::learn(engine, series, std::nullopt, {}), 0u);

  translate::llm::SeriesContext notes;
  // One pair in a chapter is enough for a direct learn() call, unlike for the keeper. Chapter 2
  // has its pages out of order.
  notes.memory = {mem(2, 5, 1), mem(0, 0, 1), mem(2, 1, 1), mem(1, 0, 1), mem(2, 3, 1)};
  write_notes(series, notes);
  // Chapters are learned in ascending order and saved one by one, so the failure of the second
  // keeps chapter 0 learned.
  fake.script({chat_reply("SUMMARY: one"),
               {{"path", "/v1/chat/completions"}, {"status", 500}, {"body", {{"error", {{"message", "down"}}}}}}});
  EXPECT_EQ(translate::llm::learn(engine, series, std::nullopt, {}).error(),
            "llmError: 500 Internal Server Error down");
  EXPECT_EQ(translate::llm::load(series).learned, (std::vector<std::uint64_t>{0}));

  // A blank reply is an error and leaves the chapter to be asked again, as the list of unlearned
  // chapters below shows.
  fake.script(chat_reply(" \n\t"));
  EXPECT_EQ(translate::llm::learn(engine, series, std::nullopt, {}).error(), "llmBadAnswer");
  EXPECT_EQ(translate::llm::unlearned(translate::llm::load(series), std::nullopt), (std::vector<std::uint64_t>{1, 2}));

  // Text without the expected format still marks a chapter as learned, so it is not asked for
  // again. Both remaining chapters count.
  fake.script(chat_reply("nothing in the format"));
  EXPECT_EQ(*translate::llm::learn(engine, series, std::nullopt, {}), 2u);
  EXPECT_EQ(translate::llm::load(series).learned, (std::vector<std::uint64_t>{0, 1, 2}));
  auto last = chats(fake, "You keep").back()["messages"][1]["content"].get<std::string>();
  // The pages were stored in the order 5, 1, 3 but appear as 1, 3, 5.
  auto at = last.find(
      "Chapter 3 (original \u2192 translation):\nsrc 1.0 \u2192 dst\nsrc 3.0 \u2192 dst\nsrc 5.0 \u2192 dst\n");
  EXPECT_NE(at, std::string::npos) << last;
  // The position plus the block's length equals the whole length, so the pairs are the last thing
  // in the prompt and nothing follows them.
  EXPECT_EQ(
      at + std::string(
               "Chapter 3 (original \u2192 translation):\nsrc 1.0 \u2192 dst\nsrc 3.0 \u2192 dst\nsrc 5.0 \u2192 dst\n")
               .size(),
      last.size());
  EXPECT_EQ(chats(fake, "You keep").back()["max_tokens"], 1200);
}

}  // namespace
