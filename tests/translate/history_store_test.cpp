// The saved-translations store: names, keys, lookups, saves with their
// carried-over corrections, tolerant reading and concurrent use.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/translate/store_env.h"
#include "translate/history/history.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using translate::history::SavedPage;
using translate::history::Term;
using varnel::testing::fresh_series;
using varnel::testing::shell_output;

// texts and out belong together by index. The source is "ja" here, not the default, so lookups
// have to ask for "ja" to hit.
SavedPage page_of(std::uint64_t index, std::vector<std::string> texts, std::vector<std::string> out,
                  std::string target = "fr", std::string engine = "llm") {
  SavedPage p;
  p.page = index;
  p.source = "ja";
  p.target = std::move(target);
  p.engine = std::move(engine);
  p.texts = std::move(texts);
  p.out = std::move(out);
  p.at = 1700000000;
  return p;
}

std::string slurp(const fs::path& p) { return store_files::read_file(p).value_or("<missing>"); }

TEST(HistoryNames, FnvAndChapterKeys) {
  // Folder and file names are built from this hash. If its results changed, translations already
  // saved could no longer be found.
  EXPECT_EQ(store_files::fnv_name(""), "cbf29ce484222325");
  EXPECT_EQ(store_files::fnv_name("a"), "af63dc4c8601ec8c");
  // The key is the chapter's path below the series, with doubled and closing slashes ignored, and
  // a prefix is added after "#". A path outside the series is kept whole. "/lib/Sequel" begins
  // with the letters of "/lib/S" but isn't inside it, so the match has to end at a slash.
  // Backslashes become slashes, and a byte that isn't UTF-8 becomes U+FFFD.
  struct Case {
    std::string series, chapter;
    std::optional<std::string> prefix;
    std::string key;
  } cases[] = {
      {"/lib/S", "/lib/S/Ch 1", {}, "Ch 1"},
      {"/lib/S/", "/lib/S//Vol 1.cbz", "Ch 3", "Vol 1.cbz#Ch 3"},
      {"/lib//S", "/lib/S/a/b/", {}, "a/b"},
      {"/lib/S", "/lib/S", {}, ""},
      {"/lib/S", "/other/T/ch1.cbz", {}, "/other/T/ch1.cbz"},
      {"/lib/S", "/lib/Sequel/ch1", {}, "/lib/Sequel/ch1"},
      {"/lib/S", "/lib/S/dos\\part", {}, "dos/part"},
      {"/lib/S", std::string("/lib/S/bad\xff name"), {}, "bad\xEF\xBF\xBD name"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translate::history::chapter_key(c.series, c.chapter, c.prefix), c.key) << c.chapter;
  auto series = fresh_series();
  // A chapter that is the series folder itself has an empty key and still gets a proper file name.
  EXPECT_EQ(translate::history::chapter_file(series, "")->filename(), "cbf29ce484222325.json");
  EXPECT_EQ(translate::history::series_dir(series)->filename(), store_files::fnv_name(series));
}

TEST(HistoryNames, SecondInitKeepsTheFirstFolders) {
  auto root = varnel::testing::history_root();
  // The folders are already set at this point. Both later calls must be ignored, or the tests that
  // follow would write somewhere else.
  translate::history::init("/elsewhere");
  translate::llm::init("/elsewhere");
  EXPECT_EQ(*translate::history::dir(), root);
  EXPECT_EQ(translate::llm::context_dir(), root.parent_path() / "translate-context");
}

TEST(HistoryTerms, LowerCasedSortedAndPresentOnly) {
  // Both sides of a term are trimmed and the first is lower-cased, so the first two entries become
  // the same pair and are kept once. "Spy" is another translation of the same word and stays. The
  // blank term and the one not on the page drop out.
  std::vector<translate::GlossaryTerm> glossary = {
      {"  Shinobi ", "Ninja"}, {"shinobi", " Ninja "}, {"Σίσυφος", "Sisyphus"}, {"   ", "x"},
      {"absent", "nope"},      {"shinobi", "Spy"},     {"İstanbul", "Istanbul"}};
  auto terms = translate::history::terms_on_page({"The SHINOBI runs", "ΣΊΣΥΦΟΣ and İSTANBUL"}, glossary);
  // Lower-casing follows full Unicode rules: the last Σ of the word becomes ς, and İ becomes i
  // with a combining dot. The list is sorted, with the Greek word after the ones that begin with a
  // Latin letter.
  std::vector<Term> want = {
      {"i̇stanbul", "Istanbul"}, {"shinobi", "Ninja"}, {"shinobi", "Spy"}, {"σίσυφος", "Sisyphus"}};
  EXPECT_EQ(terms, want);
}

TEST(HistoryLookup, HitsOnlyTheIdenticalRequest) {
  auto series = fresh_series();
  std::vector<Term> terms = {{"shinobi", "Ninja"}};
  auto saved = page_of(3, {"a", "b"}, {"A", "B"});
  saved.terms = terms;
  translate::history::store(series, "ch1", saved);
  // Two texts but only one output. The store takes it, yet lookup must not return it, because the
  // second bubble would have no translation.
  auto short_out = page_of(4, {"a", "b"}, {"A"});
  translate::history::store(series, "ch1", short_out);

  // Each row after the first changes one part of the request, and any such change must miss. The
  // last row asks for page 4, saved above with too few outputs.
  struct Case {
    const char* name;
    std::uint64_t page;
    std::string target, engine;
    std::vector<std::string> texts;
    std::vector<Term> terms;
    bool hit;
  } cases[] = {
      {"same", 3, "fr", "llm", {"a", "b"}, terms, true},
      {"other target", 3, "de", "llm", {"a", "b"}, terms, false},
      {"other engine", 3, "fr", "offline", {"a", "b"}, terms, false},
      {"one text changed", 3, "fr", "llm", {"a", "c"}, terms, false},
      {"one more term", 3, "fr", "llm", {"a", "b"}, {{"shinobi", "Ninja"}, {"x", "y"}}, false},
      {"other page", 2, "fr", "llm", {"a", "b"}, terms, false},
      {"out shorter than texts", 4, "fr", "llm", {"a", "b"}, {}, false},
  };
  for (const auto& c : cases) {
    auto r = translate::history::lookup(series, "ch1", c.page, "ja", c.target, c.engine, c.texts, c.terms);
    EXPECT_EQ(r.has_value(), c.hit) << c.name;
    // The outputs are compared only when a hit was expected and came, so a wrong result is
    // reported once, by name, and an empty one is never read.
    if (r && c.hit) {
      EXPECT_EQ(*r, (std::vector<std::string>{"A", "B"}));
    }
  }
  // The same request under another chapter misses too.
  EXPECT_FALSE(translate::history::lookup(series, "ch2", 3, "ja", "fr", "llm", {"a", "b"}, terms));
}

TEST(HistoryStore, ForcedRetranslationKeepsCorrectionsOfUnchangedBubbles) {
  auto series = fresh_series();
  auto old = page_of(0, {"x", "y", "z", "y"}, {"X1", "Y-fixed", "Z-fixed", "Y2"});
  // Marks the first "y" and the "z" as corrected by the reader; machine holds what stood there
  // before.
  old.edited = {1, 2};
  old.machine = {"X1", "Y1", "Z1", "Y2"};
  // The store keeps what it is given, corrections included.
  translate::history::store(series, "c", old);

  // Same texts except z, which was recognized differently.
  auto fresh = page_of(0, {"y", "x", "zz", "y"}, {"Y-new", "X-new", "ZZ-new", "Y-new2"});
  translate::history::store(series, "c", fresh);
  auto record = translate::history::read(*translate::history::chapter_file(series, "c"));
  ASSERT_EQ(record.pages.size(), 1u);
  const auto& p = record.pages[0];
  // Corrections follow the text, not the index. "Y-fixed" moves from index 1 to 0 with the first
  // "y". The second "y" was never corrected, so it takes its new translation, and "Z-fixed" is
  // lost because no bubble reads "z" any more.
  EXPECT_EQ(p.out, (std::vector<std::string>{"Y-fixed", "X-new", "ZZ-new", "Y-new2"}));
  EXPECT_EQ(p.edited, (std::vector<std::uint64_t>{0}));
  // machine is the complete new output, so undoing the carried-over correction gives "Y-new" and
  // not the old "Y1".
  EXPECT_EQ(p.machine, (std::vector<std::string>{"Y-new", "X-new", "ZZ-new", "Y-new2"}));
  EXPECT_EQ(record.series, series);
  EXPECT_EQ(record.chapter, "c");
}

TEST(HistoryStore, PagesSortedAndOneEntryPerSlot) {
  auto series = fresh_series();
  translate::history::store(series, "c", page_of(5, {"a"}, {"A"}, "en"));
  translate::history::store(series, "c", page_of(1, {"a"}, {"A"}, "en"));
  translate::history::store(series, "c", page_of(5, {"a"}, {"A"}, "de"));
  // Same page and target as the first save, so it replaces that entry; the "de" entry before it
  // has a slot of its own.
  translate::history::store(series, "c", page_of(5, {"a"}, {"A2"}, "en"));
  auto record = translate::history::read(*translate::history::chapter_file(series, "c"));
  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const auto& p : record.pages) order.emplace_back(p.page, p.target);
  // Sorted by page and then by target, so "de" comes before "en" on page 5 although it was saved
  // later.
  EXPECT_EQ(order, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "en"}, {5, "de"}, {5, "en"}}));
  EXPECT_EQ(record.pages[2].out, (std::vector<std::string>{"A2"}));
}

TEST(HistoryStore, WritesCompactJsonInKeyOrderThatJqReads) {
  auto series = fresh_series();
  // The first text is valid UTF-8. The second has a lone 0xff byte, which must be replaced or the
  // file wouldn't be valid JSON.
  auto p = page_of(0, {"caf\xc3\xa9", "bad \xff byte"}, {"coffee", "ok"});
  p.terms = {{"café", "coffee"}};
  // The quote in the chapter key has to be escaped inside the JSON. It never reaches the file
  // name, which is a hash, so the path can stand in plain quotes below.
  translate::history::store(series, "ch\"1", p);
  auto file = *translate::history::chapter_file(series, "ch\"1");
  auto bytes = slurp(file);
  EXPECT_EQ(shell_output("jq -c . '" + file.string() + "'"), bytes + "\n");
  EXPECT_EQ(shell_output("jq -c '[keys_unsorted, (.pages[0] | keys_unsorted)]' '" + file.string() + "'"),
            "[[\"series\",\"chapter\",\"pages\"],[\"page\",\"source\",\"target\",\"engine\",\"terms\",\"texts\","
            "\"out\",\"edited\",\"machine\",\"at\"]]\n");
  EXPECT_NE(bytes.find("bad \xEF\xBF\xBD byte"), std::string::npos);
  // A finished save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(store_files::temp_path(file)));
}

TEST(HistoryRead, TolerantOfMissingKeysStrictOnShape) {
  auto dir = varnel::testing::history_root() / "read-cases";
  fs::create_directories(dir);
  // Unknown keys are ignored and absent ones get defaults, so even {} counts as a page. A repeated
  // key at any depth, a wrong type, a negative page or bytes after the end make the whole file
  // read as empty. The repeated key needs a check of its own, since JSON parsers commonly just
  // keep one of the values.
  struct Case {
    const char* name;
    std::string text;
    std::size_t pages;
  } cases[] = {
      {"no source, no at", R"({"pages":[{"page":2,"target":"fr","extra":1}]})", 1},
      {"duplicate key", R"({"series":"a","series":"b","pages":[{"page":1}]})", 0},
      {"duplicate key deep", R"({"pages":[{"page":1,"page":2}]})", 0},
      {"wrong type", R"({"pages":[{"page":"1"}]})", 0},
      {"negative page", R"({"pages":[{"page":-1}]})", 0},
      {"term not a pair", R"({"pages":[{"terms":[["a"]]}]})", 0},
      {"trailing bytes", R"({"pages":[{"page":1}]} x)", 0},
      {"white space around", " \n{\"pages\":[{}]}\n ", 1},
      {"not json", "garbage", 0},
      {"not an object", "[]", 0},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "f.json", std::ios::binary | std::ios::trunc) << c.text;
    auto r = translate::history::read(dir / "f.json");
    EXPECT_EQ(r.pages.size(), c.pages) << c.name;
  }
  std::ofstream(dir / "f.json", std::ios::trunc) << R"({"pages":[{"page":2,"target":"fr"}]})";
  auto r = translate::history::read(dir / "f.json");
  // Entries without a source are taken as "en", and those without a time as 0.
  EXPECT_EQ(r.pages[0].source, "en");
  EXPECT_EQ(r.pages[0].at, 0u);
  EXPECT_EQ(r.pages[0].page, 2u);
  // A file that doesn't exist reads as an empty record, not as an error.
  EXPECT_TRUE(translate::history::read(dir / "missing.json").pages.empty());
}

TEST(HistoryStore, UnreadableFileIsReplacedAndLeftoverTempReused) {
  auto series = fresh_series();
  auto file = *translate::history::chapter_file(series, "c");
  // Nothing has been stored for this series yet, so its folder has to be made by hand.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{broken";
  // Longer than the new content on purpose: if the leftover were opened without being cut to zero
  // length, its tail would remain after the JSON and the file would no longer parse.
  std::ofstream(store_files::temp_path(file)) << "stale leftover that is longer than the new file";
  translate::history::store(series, "c", page_of(0, {"a"}, {"A"}));
  EXPECT_EQ(translate::history::read(file).pages.size(), 1u);
  EXPECT_FALSE(fs::exists(store_files::temp_path(file)));
}

TEST(HistoryStore, EightThreadsLoseNoSaveAndNeverSeeHalfFiles) {
  auto series = fresh_series();
  // Shared by all threads, so it is atomic. The misses are only counted there and checked after
  // the join.
  std::atomic<int> misses_after_save{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Gives every save its own page: thread 0 uses 0 to 24, thread 7 uses 700 to 724.
        std::uint64_t page = static_cast<std::uint64_t>(t * 100 + i);
        // All threads write to one chapter file, and each save has to keep the pages already in
        // it. Two saves overlapping without a lock would drop one of the pages.
        translate::history::store(series, "shared", page_of(page, {"t"}, {"T" + std::to_string(page)}));
        // Looks up its own page while others are writing. A half-written file would read as empty
        // and count as a miss.
        if (!translate::history::lookup(series, "shared", page, "ja", "fr", "llm", {"t"}, {})) ++misses_after_save;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(misses_after_save.load(), 0);
  auto record = translate::history::read(*translate::history::chapter_file(series, "shared"));
  // 8 threads with 25 pages each make 200, so a single lost save shows here.
  EXPECT_EQ(record.pages.size(), 200u);
}

}  // namespace
