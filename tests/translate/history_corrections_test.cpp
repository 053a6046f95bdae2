// Reader corrections: the edit of a saved bubble, the corrections list and
// the choice of corrections a prompt shows.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/translate/store_env.h"
#include "translate/history/corrections.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using translate::history::Correction;
using varnel::testing::fresh_series;

// Reads the list back from disk, so the tests check what was written and not only what edit
// returned.
std::vector<Correction> stored(const std::string& series) {
  return translate::history::read_corrections(*translate::history::series_dir(series) / "corrections.json");
}

// The source is left at its default. The edits below find the page under "en" and miss it under
// "ja".
void save_page(const std::string& series, std::uint64_t page, std::vector<std::string> texts,
               std::vector<std::string> out) {
  translate::history::SavedPage p;
  p.page = page;
  p.target = "fr";
  p.engine = "llm";
  p.texts = std::move(texts);
  p.out = std::move(out);
  translate::history::store(series, "c", p);
}

TEST(HistoryWords, RunsOfFourLettersOrDigitsLowerCased) {
  // The apostrophe ends a run, so "DRAGON's" gives "dragon" and an "s" that is too short. "The"
  // and "abc" have three letters and drop out. The Roman numeral signs count as word characters
  // and have lower-case forms.
  EXPECT_EQ(translate::history::words("The DRAGON's 2024 gate, abc ⅫⅫⅫⅫ"),
            (std::vector<std::string>{"dragon", "2024", "gate", "ⅻⅻⅻⅻ"}));
  // Length is counted in characters, not bytes: はい takes six bytes in UTF-8 but is only two
  // characters, so it is left out.
  EXPECT_EQ(translate::history::words("忍者が来た！　はい"), (std::vector<std::string>{"忍者が来た"}));
  EXPECT_TRUE(translate::history::words("a-b-c ... 123").empty());
  // Invalid bytes separate words. "bad" is then too short by itself, and the two halves aren't
  // joined to "badword".
  EXPECT_EQ(translate::history::words("bad\xff\xfeword"), (std::vector<std::string>{"word"}));
}

TEST(HistoryEdit, CorrectUndoAndFailures) {
  auto series = fresh_series();
  save_page(series, 0, {"hello", "bye"}, {"bonjour", "salut"});

  auto r = translate::history::edit(series, "c", 0, "en", "fr", "llm", 1, std::string("  au revoir \n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, (std::vector<std::string>{"bonjour", "au revoir"}));
  EXPECT_EQ(r->edited, (std::vector<std::uint64_t>{1}));
  // machine holds the full output from before the edit, including the bubble that wasn't touched.
  EXPECT_EQ(r->machine, (std::vector<std::string>{"bonjour", "salut"}));
  auto list = stored(series);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].original, "bye");
  EXPECT_EQ(list[0].machine, "salut");
  EXPECT_EQ(list[0].text, "au revoir");

  // Twice on one bubble: one record, one mark.
  ASSERT_TRUE(translate::history::edit(series, "c", 0, "en", "fr", "llm", 1, std::string("adieu")));
  // The second edit replaces the record of the first, so a bubble corrected many times doesn't
  // fill the list.
  EXPECT_EQ(stored(series).size(), 1u);
  EXPECT_EQ(stored(series)[0].text, "adieu");

  // No text, a blank text and the machine's own line all mean undo. Each round corrects the bubble
  // first, so the undo has something to remove.
  for (std::optional<std::string> undo :
       {std::optional<std::string>(), std::optional<std::string>("  "), std::optional<std::string>("salut")}) {
    ASSERT_TRUE(translate::history::edit(series, "c", 0, "en", "fr", "llm", 1, std::string("x")));
    auto u = translate::history::edit(series, "c", 0, "en", "fr", "llm", 1, undo);
    ASSERT_TRUE(u);
    // Back to the machine's line, not to the earlier corrections "adieu" or "x": repeated edits
    // must leave the machine list as it was.
    EXPECT_EQ(u->out[1], "salut");
    EXPECT_TRUE(u->edited.empty());
    EXPECT_TRUE(stored(series).empty());
  }
  EXPECT_EQ(translate::history::edit(series, "c", 0, "en", "fr", "llm", 2, std::string("x")).error(), "no such bubble");
  // The page number, the source and the chapter must all match a saved page; each of these three
  // calls gets one of them wrong.
  EXPECT_EQ(translate::history::edit(series, "c", 1, "en", "fr", "llm", 0, std::string("x")).error(),
            "that page isn't saved any more");
  EXPECT_EQ(translate::history::edit(series, "c", 0, "ja", "fr", "llm", 0, std::string("x")).error(),
            "that page isn't saved any more");
  EXPECT_EQ(translate::history::edit(series, "nope", 0, "en", "fr", "llm", 0, std::string("x")).error(),
            "that page isn't saved any more");
}

TEST(HistoryEdit, FailedChapterWriteRecordsNoCorrection) {
  auto series = fresh_series();
  save_page(series, 0, {"hello"}, {"bonjour"});
  auto file = *translate::history::chapter_file(series, "c");
  auto before = store_files::read_file(file);
  fs::create_directories(store_files::temp_path(file));  // the write cannot open its temporary file
  auto r = translate::history::edit(series, "c", 0, "en", "fr", "llm", 0, std::string("salut"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_EQ(store_files::read_file(file), before);
  // The correction may be recorded only once the chapter is written. Otherwise prompts would show
  // a correction that the saved page doesn't have.
  EXPECT_FALSE(fs::exists(*translate::history::series_dir(series) / "corrections.json"));
  // With the obstacle gone the same edit works, so the failed one left nothing behind that blocks
  // it.
  fs::remove(store_files::temp_path(file));
  EXPECT_TRUE(translate::history::edit(series, "c", 0, "en", "fr", "llm", 0, std::string("salut")));
  EXPECT_EQ(stored(series).size(), 1u);
}

TEST(HistoryCorrections, RelatedFirstNewestFirstAtMostTwelve) {
  auto series = fresh_series();
  fs::create_directories(*translate::history::series_dir(series));
  std::vector<Correction> list;
  for (int i = 0; i < 12; ++i)
    list.push_back({"other line " + std::to_string(i), "m", "t", static_cast<std::uint64_t>(100 + i)});
  // The two lines about a dragon are older, at 50 and 60, than all the others, so they can come
  // first only because they share a word with the page.
  list.insert(list.begin() + 2, {"THE DRAGON ROARS", "m", "t", 50});
  list.insert(list.begin() + 5, {"a dragon again", "m", "t", 60});
  list.push_back({"no", "m", "t", 1000});  // no word of four letters: only ever fills
  ASSERT_EQ(list.size(), 15u);
  std::ofstream(*translate::history::series_dir(series) / "corrections.json")
      << store_files::dump(nlohmann::ordered_json(list));

  // "Le dragon" shares "dragon" with two corrections, whatever their case; "arrive" matches none.
  auto picked = translate::history::corrections(series, {"Le dragon", "arrive"});
  std::vector<std::string> originals;
  for (const auto& c : picked) originals.push_back(c.original);
  std::vector<std::string> want = {"a dragon again", "THE DRAGON ROARS", "no"};
  for (int i = 11; i >= 3; --i) want.push_back("other line " + std::to_string(i));
  EXPECT_EQ(originals, want);
  EXPECT_TRUE(translate::history::corrections(fresh_series(), {"x"}).empty());
}

TEST(HistoryCorrections, KeepsThreeHundredNewest) {
  auto series = fresh_series();
  fs::create_directories(*translate::history::series_dir(series));
  // note_correction is called directly here, not through edit, so the test holds the lock on the
  // files itself.
  base::MutexLock lock(translate::history::FILES);
  // 301 different originals, s0 to s300, are one more than the list keeps, so only s0 is dropped.
  for (int i = 0; i < 301; ++i)
    translate::history::note_correction(series, Correction{"s" + std::to_string(i), "m", "t", 1},
                                        "s" + std::to_string(i));
  auto list = stored(series);
  ASSERT_EQ(list.size(), 300u);
  EXPECT_EQ(list.front().original, "s1");
  EXPECT_EQ(list.back().original, "s300");
}

}  // namespace
