// Series notes: the file's name and exact form, tolerant reading, the
// commands' rules, the title and the context block.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/translate/store_env.h"
#include "translate/llm/notes.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using translate::llm::Character;
using varnel::testing::context_root;
using varnel::testing::fresh_series;
using varnel::testing::golden;
using varnel::testing::shell_output;

// Writes the text as it stands, past the encoder, so that tests can plant broken files. The stream
// closes at the end of the statement and the content is on disk before the next load.
void put(const std::string& series, const std::string& text) {
  fs::create_directories(context_root());
  std::ofstream(*translate::llm::file_for(series), std::ios::binary | std::ios::trunc) << text;
}

TEST(LlmNotesFile, NameAndExactPrettyForm) {
  varnel::testing::history_root();
  EXPECT_EQ(translate::llm::file_for("")->filename(), "cbf29ce484222325.json");
  EXPECT_EQ(translate::llm::file_for("abc")->filename(), "e71fa2190541574b.json");
  // The key is hashed exactly as given: a trailing slash makes another series.
  EXPECT_NE(*translate::llm::file_for("/lib/S"), *translate::llm::file_for("/lib/S/"));

  translate::llm::SeriesContext notes;
  notes.summary = "Ann finds the map.";
  // A quote, a tab and a backslash in one field, so that the golden file also pins how they are
  // escaped.
  notes.characters = {{"Ann", "female", "curious \"hero\"\tof \\ tales"}};
  notes.notes = "Keep honorifics.\nUse -san.";
  notes.memory = {{0, 2, {{"地図だ！", "A map!"}}}};
  notes.learned = {0};
  notes.resolved = {"kira"};
  {
    // write() is called with FILES held. The block ends the lock before the file is read and
    // loaded below.
    base::MutexLock lock(translate::llm::FILES);
    ASSERT_TRUE(translate::llm::write("abc", notes));
  }
  auto file = context_root() / "e71fa2190541574b.json";
  EXPECT_EQ(store_files::read_file(file), golden("notes-abc.json"));
  // jq lists the keys in file order, a check that does not depend on the JSON library that wrote
  // them.
  EXPECT_EQ(shell_output("jq -c keys_unsorted '" + file.string() + "'"),
            "[\"summary\",\"characters\",\"notes\",\"memory\",\"learned\",\"suggestions\",\"resolved\"]\n");
  // Loading and encoding again must give the same bytes, so a save without changes leaves the
  // content alone.
  EXPECT_EQ(translate::llm::encode(translate::llm::load("abc")), golden("notes-abc.json"));
}

TEST(LlmNotesFile, TolerantReading) {
  // A series without a file loads as empty notes, not as an error.
  auto series = fresh_series();
  EXPECT_EQ(nlohmann::ordered_json(translate::llm::load(series)).dump(),
            R"({"summary":"","characters":[],"notes":"","memory":[],"learned":[],"suggestions":[],"resolved":[]})");
  // Reading is all or nothing: unknown keys are ignored, but a duplicate key, a wrong type or a
  // malformed line at any depth makes the whole file count as empty. That is why "s" is lost in
  // rows where the summary itself is fine.
  struct Case {
    const char* name;
    std::string text;
    std::string summary;
  } cases[] = {
      {"only summary and an unknown key", R"({"summary":"s","extra":[1]})", "s"},
      {"duplicate key", R"({"summary":"s","notes":"a","notes":"b"})", ""},
      {"duplicate key in a character", R"({"summary":"s","characters":[{"name":"a","name":"b"}]})", ""},
      {"not JSON", "{summary", ""},
      {"wrong type", R"({"summary":"s","learned":["x"]})", ""},
      {"line not a pair", R"({"summary":"s","memory":[{"lines":[["a","b","c"]]}]})", ""},
  };
  for (const auto& c : cases) {
    put(series, c.text);
    EXPECT_EQ(translate::llm::load(series).summary, c.summary) << c.name;
  }
  put(series, R"({"summary":"s","extra":[1]})");
  ASSERT_TRUE(translate::llm::save_notes(series, "s", {}, ""));
  // The unknown key was ignored on loading, so the rewritten file no longer has it.
  EXPECT_EQ(store_files::read_file(*translate::llm::file_for(series))->find("extra"), std::string::npos);
}

TEST(LlmNotesCommands, SaveResolveAndClear) {
  auto series = fresh_series();
  // Two suggestions differ only in case, and two have no "to"; missing fields do not make the file
  // unreadable.
  put(series, R"({"memory":[{"chapter":1,"page":0,"lines":[]}],"learned":[1],)"
              R"("suggestions":[{"from":"Kira","to":"K"},{"from":"KIRA"},{"from":"Nen"}]})");
  // Replaces the summary, the characters and the notes, and keeps what the program gathered
  // itself: memory, learned chapters and suggestions. Texts are not trimmed, but a character with
  // a blank name is dropped.
  ASSERT_TRUE(translate::llm::save_notes(series, " sum ", {{"  ", "male", ""}, {" Ann ", "", ""}}, "line1\nline2"));
  auto n = translate::llm::load(series);
  EXPECT_EQ(n.summary, " sum ");
  ASSERT_EQ(n.characters.size(), 1u);
  EXPECT_EQ(n.characters[0].name, " Ann ");
  EXPECT_EQ(n.notes, "line1\nline2");
  EXPECT_EQ(n.memory.size(), 1u);
  EXPECT_EQ(n.learned, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(n.suggestions.size(), 3u);

  // Matching ignores case, so one call removes both "Kira" and "KIRA". The word is recorded once,
  // in lower case.
  ASSERT_TRUE(translate::llm::resolve_suggestion(series, "kira"));
  n = translate::llm::load(series);
  ASSERT_EQ(n.suggestions.size(), 1u);
  EXPECT_EQ(n.suggestions[0].from, "Nen");
  EXPECT_EQ(n.resolved, (std::vector<std::string>{"kira"}));
  fs::remove(*translate::llm::file_for(series));
  put(series, translate::llm::encode(n));
  auto before = fs::last_write_time(*translate::llm::file_for(series));
  // Resolving the word again in another case adds no second entry.
  ASSERT_TRUE(translate::llm::resolve_suggestion(series, "Kira"));
  EXPECT_EQ(translate::llm::load(series).resolved, (std::vector<std::string>{"kira"}));
  EXPECT_GE(fs::last_write_time(*translate::llm::file_for(series)), before);

  auto fresh = fresh_series();
  // Lower case also works beyond ASCII, and a series without a file gets one that holds just the
  // resolved word.
  ASSERT_TRUE(translate::llm::resolve_suggestion(fresh, "Ōkami"));
  auto r = translate::llm::load(fresh);
  EXPECT_EQ(r.resolved, (std::vector<std::string>{"ōkami"}));
  EXPECT_TRUE(r.summary.empty() && r.characters.empty() && r.memory.empty() && r.suggestions.empty());

  EXPECT_TRUE(translate::llm::clear(fresh));
  EXPECT_FALSE(fs::exists(*translate::llm::file_for(fresh)));
  // Clearing twice succeeds: a file that is already gone is not an error.
  EXPECT_TRUE(translate::llm::clear(fresh));
}

TEST(LlmNotesFile, WriteFailureKeepsTheOldFile) {
  auto series = fresh_series();
  ASSERT_TRUE(translate::llm::save_notes(series, "old", {}, ""));
  // A directory at the temporary path makes the write fail there. The real file is replaced only
  // after the temporary one is complete, so "old" survives.
  fs::create_directories(store_files::temp_path(*translate::llm::file_for(series)));
  auto r = translate::llm::save_notes(series, "new", {}, "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos);
  EXPECT_EQ(translate::llm::load(series).summary, "old");
  fs::remove(store_files::temp_path(*translate::llm::file_for(series)));
}

TEST(LlmNotesText, TitlesAndContextBlock) {
  // The title is the last part of the path without its last extension; a trailing slash is ignored
  // and a leading dot does not start an extension. So "/lib/a.b.c/" gives "a.b". A key that is not
  // valid UTF-8 comes back whole, with its folders and extension.
  struct Case {
    std::string key, title;
  } cases[] = {{"/lib/One.Two", "One"},
               {"/lib/a.b.c/", "a.b"},
               {"/lib/.hidden", ".hidden"},
               {"Plain title", "Plain title"},
               {"/", "/"},
               {"", ""},
               {std::string("/x/bad\xff.cbz"), std::string("/x/bad\xff.cbz")}};
  for (const auto& c : cases) EXPECT_EQ(translate::llm::series_title(c.key), c.title) << c.key;

  translate::llm::SeriesContext notes;
  notes.summary = "  The hero returns.  ";
  notes.characters = {{" Ken ", "male", " quiet "}, {"Mio", "", ""}};
  notes.notes = " Keep -san. ";
  // A term enters the block when one of the lines contains it, ignoring case and word borders:
  // "SHINOBI" is found in "shinobiwatch". Without a translation it stands for itself. Terms that
  // are blank or not found are left out.
  std::vector<translate::GlossaryTerm> glossary = {
      {" Nen ", " power "}, {"SHINOBI", ""}, {"absent", "x"}, {"  ", "blank"}};
  auto block = translate::llm::context_block(notes, "One", {"His nen is strong", "the shinobiwatch"}, glossary);
  EXPECT_EQ(block,
            "Series: One\n"
            "\nStory so far:\nThe hero returns.\n"
            "\nCharacters:\n- Ken (male): quiet\n- Mio\n"
            "\nGlossary (always translate these exactly like this):\n- Nen \u2192 power\n- SHINOBI \u2192 SHINOBI\n"
            "\nThe reader's instructions for this series:\nKeep -san.\n");
  // Empty sections leave no heading behind, and without lines no glossary term can match.
  EXPECT_EQ(translate::llm::context_block({}, "T", {}, glossary), "Series: T\n");
}

}  // namespace
