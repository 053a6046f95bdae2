// The saved-translation commands through the real program, on history
// trees the test writes itself.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/library/fixture.h"
#include "tests/translate/invoke.h"
#include "tests/translate/store_env.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::store_files::fnv_name;
using varnel::testing::Answer;
using varnel::testing::shell_output;
using varnel::testing::TempDir;

// GoogleTest builds a new fixture object for each test, so every test starts with its own home
// folder and an empty history.
class HistoryCli : public ::testing::Test {
 protected:
  TempDir home;
  // Built from home, so it must be declared after it: members are initialized in the order of
  // their declaration.
  fs::path root = home / "data/com.varnel.desktop/translate-history";

  Answer invoke(const std::string& name, const json& args = json::object()) {
    return varnel::testing::invoke_in(home.path(), name, args);
  }
  // For commands that should succeed. A bad status is reported but doesn't stop the test, and
  // output that isn't JSON becomes a discarded value instead of an exception.
  json result(const std::string& name, const json& args = json::object()) {
    auto a = invoke(name, args);
    EXPECT_EQ(a.status, 0) << name << ": " << a.out;
    return json::parse(a.out, nullptr, false);
  }

  // One saved page as it lies on disk: two bubbles "a" and "b", translated "A" and "B", with no
  // corrections yet. ordered_json keeps the keys in the order written here.
  static json page(int n, const std::string& target, std::uint64_t at, std::vector<std::string> out = {"A", "B"}) {
    return {{"page", n},       {"source", "ja"},          {"target", target},
            {"engine", "llm"}, {"terms", json::array()},  {"texts", {"a", "b"}},
            {"out", out},      {"edited", json::array()}, {"machine", json::array()},
            {"at", at}};
  }
  // Puts the file where the program looks for it: a folder named by the hash of the series, and in
  // it a file named by the hash of the chapter key. An existing file for that chapter is
  // overwritten.
  fs::path chapter(const std::string& series, const std::string& key, const json& pages) {
    auto file = root / fnv_name(series) / (fnv_name(key) + ".json");
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any command reads it.
    std::ofstream(file, std::ios::binary) << json{{"series", series}, {"chapter", key}, {"pages", pages}}.dump();
    return file;
  }
  // A file that isn't there reads as "<missing>", so a comparison fails with a clear text instead
  // of throwing.
  std::string raw(const std::string& series, const std::string& rel) {
    return varnel::store_files::read_file(root / fnv_name(series) / rel).value_or("<missing>");
  }
};

TEST_F(HistoryCli, EditCorrectsUndoesAndFails) {
  auto file = chapter("/lib/S", "ch1", json::array({page(0, "en", 5)}));
  // Index 1 is bubble "b", saved as "B". The blanks around "Better" must be trimmed before it is
  // stored.
  json args = {{"series", "/lib/S"}, {"chapter", "ch1"}, {"page", 0},  {"source", "ja"},
               {"target", "en"},     {"engine", "llm"},  {"index", 1}, {"text", " Better "}};
  auto edited = result("edit_saved_translation", args);
  EXPECT_EQ(edited["out"], json({"A", "Better"}));
  EXPECT_EQ(edited["edited"], json({1}));
  // The page was saved with an empty machine list. The first edit fills it with the whole output
  // from before the change, which is what an undo goes back to.
  EXPECT_EQ(edited["machine"], json({"A", "B"}));
  // An edit leaves the time of the save alone.
  EXPECT_EQ(edited["at"], 5);
  auto corrections = json::parse(raw("/lib/S", "corrections.json"));
  EXPECT_EQ(corrections[0]["text"], "Better");
  // Every written file is compact JSON with its keys in order.
  for (const auto& f : {file, root / fnv_name("/lib/S") / "corrections.json"}) {
    auto bytes = varnel::store_files::read_file(f).value();
    // jq -c prints the same value without spaces and adds a newline, so equal text means the file
    // was already compact.
    EXPECT_EQ(shell_output("jq -c . " + varnel::testing::shell_quoted(f.string())), bytes + "\n");
  }
  // jq -c keeps the key order it reads, so the comparison above can't catch a wrong order;
  // keys_unsorted can.
  EXPECT_EQ(shell_output("jq -c '.[0] | keys_unsorted' " +
                         varnel::testing::shell_quoted((root / fnv_name("/lib/S") / "corrections.json").string())),
            "[\"original\",\"machine\",\"text\",\"at\"]\n");

  // Three ways to undo: null, an empty text, and the machine's own line "B". Each round first
  // makes the correction again, so there is something to take back. The corrections file then
  // holds an empty list and isn't removed.
  for (json undo : {json(nullptr), json(""), json("B")}) {
    ASSERT_EQ(result("edit_saved_translation", args)["out"][1], "Better");
    auto a = args;
    a["text"] = undo;
    auto u = result("edit_saved_translation", a);
    EXPECT_EQ(u["out"], json({"A", "B"}));
    EXPECT_EQ(u["edited"], json::array());
    EXPECT_EQ(raw("/lib/S", "corrections.json"), "[]");
  }

  auto bad = args;
  // The page has two bubbles, so 2 is the first index past the end.
  bad["index"] = 2;
  EXPECT_EQ(invoke("edit_saved_translation", bad).out, "no such bubble");
  bad = args;
  bad["page"] = 9;
  auto gone = invoke("edit_saved_translation", bad);
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "that page isn't saved any more");
  bad = args;
  bad.erase("source");  // reads as "en"
  EXPECT_EQ(invoke("edit_saved_translation", bad).out, "that page isn't saved any more");
  bad = args;
  // Unlike source, target has no default, so leaving it out is refused before any page is looked
  // up.
  bad.erase("target");
  EXPECT_NE(invoke("edit_saved_translation", bad).out.find("missing required key target"), std::string::npos);
}

TEST_F(HistoryCli, ThreeHundredAndFirstCorrectionDropsTheOldest) {
  // The list is kept oldest first. It starts full with s0 to s299; the edit below appends the
  // bubble "a" as number 301, so s0 drops off the front and s1 becomes the first.
  json list = json::array();
  for (int i = 0; i < 300; ++i)
    list.push_back({{"original", "s" + std::to_string(i)}, {"machine", "m"}, {"text", "t"}, {"at", 1}});
  chapter("/lib/S", "ch1", json::array({page(0, "en", 5)}));
  // Must come after chapter(), which creates the series folder; a stream doesn't create folders.
  std::ofstream(root / fnv_name("/lib/S") / "corrections.json") << list.dump();
  result("edit_saved_translation", {{"series", "/lib/S"},
                                    {"chapter", "ch1"},
                                    {"page", 0},
                                    {"source", "ja"},
                                    {"target", "en"},
                                    {"engine", "llm"},
                                    {"index", 0},
                                    {"text", "new"}});
  auto after = json::parse(raw("/lib/S", "corrections.json"));
  ASSERT_EQ(after.size(), 300u);
  EXPECT_EQ(after.front()["original"], "s1");
  EXPECT_EQ(after.back()["original"], "a");
}

TEST_F(HistoryCli, OverviewCountsByTheRules) {
  // Two series saved at the same second, a third newer one.
  auto a1 = chapter("/lib/Alpha", "ch2", json::array({page(0, "en", 100), page(1, "de", 100)}));
  auto a2 = chapter("/lib/Alpha", "ch10", json::array({page(0, "en", 50)}));
  chapter("/lib/Beta/", "v1.cbz#01", json::array({page(0, "fr", 100)}));
  chapter("/lib/Gamma", "c", json::array({page(0, "en", 200)}));
  // A file with no pages, a file that is not JSON, a lone corrections.json.
  auto empty = chapter("/lib/Empty", "c", json::array());
  fs::create_directories(root / fnv_name("/lib/Broken"));
  std::ofstream(root / fnv_name("/lib/Broken") / "0123456789abcdef.json") << "not json";
  fs::create_directories(root / fnv_name("/lib/Lone"));
  std::ofstream(root / fnv_name("/lib/Lone") / "corrections.json") << "[]";
  std::ofstream(root / fnv_name("/lib/Alpha") / "corrections.json") << "[]";
  std::ofstream(root / fnv_name("/lib/Alpha") / "x.json.tmp") << "leftover";
  // Not a series folder. It must survive even the clearing of the whole history at the end of the
  // test.
  std::ofstream(root / "stray.txt") << "keep me";

  auto listed = result("translation_history_list");
  // Only series with at least one saved page are listed, so Empty, Broken and Lone don't appear.
  ASSERT_EQ(listed.size(), 3u) << listed;
  EXPECT_EQ(listed[0]["series"], "/lib/Gamma");
  // Gamma, saved at 200, comes first. Alpha and Beta both end at 100 and their order isn't fixed,
  // so they are compared as a set.
  std::set<std::string> tied = {listed[1]["series"], listed[2]["series"]};
  EXPECT_EQ(tied, (std::set<std::string>{"/lib/Alpha", "/lib/Beta/"}));
  for (const auto& s : listed) {
    if (s["series"] == "/lib/Alpha") {
      // Alpha has 2 pages in ch2 and 1 in ch10, which makes 3, and the latest of their times is
      // 100. Its bytes are the two chapter files alone, without corrections.json and the leftover
      // x.json.tmp. Comparing the dumped text checks the key order too.
      EXPECT_EQ(s.dump(), json({{"series", "/lib/Alpha"},
                                {"title", "Alpha"},
                                {"pages", 3},
                                {"chapters", 2},
                                {"bytes", fs::file_size(a1) + fs::file_size(a2)},
                                {"last", 100},
                                {"targets", {"en", "de"}}})
                              .dump());
    }
    // The slash at the end of the path must not leave the title empty.
    if (s["series"] == "/lib/Beta/") {
      EXPECT_EQ(s["title"], "Beta");
    }
  }

  auto broken = result("translation_history_stats", {{"series", "/lib/Broken"}});
  // A chapter file that can't be parsed still counts as a chapter and with its size, 8 bytes for
  // "not json", but adds no pages.
  EXPECT_EQ(broken.dump(), json({{"pages", 0}, {"chapters", 1}, {"bytes", 8}}).dump());
  // corrections.json isn't a chapter, so a folder with nothing else counts as zero throughout.
  EXPECT_EQ(result("translation_history_stats", {{"series", "/lib/Lone"}}).dump(),
            json({{"pages", 0}, {"chapters", 0}, {"bytes", 0}}).dump());
  EXPECT_EQ(result("translation_history_stats", {{"series", "/lib/Alpha"}})["chapters"], 2);

  auto total = result("translation_history_total");
  // The expected size is added up from the disk by the same rule: files ending in .json except
  // corrections.json. x.json.tmp has the extension .tmp and stays out.
  std::uint64_t bytes = 0;
  for (auto& f : fs::recursive_directory_iterator(root))
    if (f.path().extension() == ".json" && f.path().stem() != "corrections") bytes += f.file_size();
  EXPECT_EQ(total.dump(), json({{"pages", 5}, {"chapters", 5}, {"bytes", bytes}}).dump());
  // The file without pages isn't empty on disk, so it does add to the sum above.
  EXPECT_GT(fs::file_size(empty), 0u);

  auto detail = result("translation_history_detail", {{"series", "/lib/Alpha"}});
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0]["chapter"], "ch10");
  EXPECT_EQ(detail[1]["chapter"], "ch2");
  EXPECT_EQ(detail[1]["pages"][1]["target"], "de");
  EXPECT_FALSE(detail[0].contains("series"));

  // Clearing a series that was never saved isn't an error; it prints the same null as a real
  // removal.
  EXPECT_EQ(invoke("clear_translation_history", {{"series", "/lib/Never"}}).out, "null");
  EXPECT_EQ(invoke("clear_translation_history", {{"series", "/lib/Alpha"}}).out, "null");
  EXPECT_FALSE(fs::exists(root / fnv_name("/lib/Alpha")));
  // Beta and Gamma are left.
  EXPECT_EQ(result("translation_history_list").size(), 2u);
  EXPECT_EQ(invoke("clear_all_translation_history").out, "null");
  EXPECT_EQ(result("translation_history_total").dump(), json({{"pages", 0}, {"chapters", 0}, {"bytes", 0}}).dump());
  std::vector<fs::path> left;
  for (auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename());
  // Clearing everything also takes the folders that were never listed, Empty, Broken and Lone, but
  // keeps the root folder and files that aren't its own.
  EXPECT_EQ(left, std::vector<fs::path>{"stray.txt"});
}

TEST_F(HistoryCli, WithoutDataFolderEverythingIsEmpty) {
  // Removes both variables the data folder could come from, which invoke_in can't do because it
  // supplies a home. The arguments stand in single quotes for the shell, so they must not contain
  // one.
  auto run = [](const std::string& name, const std::string& args) {
    return shell_output("env -u HOME -u XDG_DATA_HOME " VARNEL_EXE " --invoke " + name + " '" + args + "' 2>/dev/null");
  };
  EXPECT_EQ(run("translation_history_list", "{}"), "[]\n");
  EXPECT_EQ(run("translation_history_total", "{}"), "{\"pages\":0,\"chapters\":0,\"bytes\":0}\n");
  EXPECT_EQ(run("translation_history_detail", "{\"series\":\"x\"}"), "[]\n");
  EXPECT_EQ(run("clear_all_translation_history", "{}"), "null\n");
  EXPECT_EQ(run("clear_translation_history", "{\"series\":\"x\"}"), "null\n");
  // Reading and clearing have a sensible empty answer without a data folder. An edit doesn't, so
  // it reports an error.
  EXPECT_EQ(run("edit_saved_translation",
                R"({"series":"x","chapter":"c","page":0,"target":"en","engine":"llm","index":0,"text":"t"})"),
            "no data folder\n");
}

}  // namespace
