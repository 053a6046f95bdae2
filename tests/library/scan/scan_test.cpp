/*
 * Runs the library scanners and lookups against real folders and zip files built in a temporary
 * directory, and compares results, error texts and emitted events with exact values. The
 * ScanEvents tests subscribe to the event bus, so a scan's return value and its log of progress
 * and batch events are checked against each other. SCAN_STOP is shared by the path scan and the
 * stat scan, so a test that raises it has to leave it lowered for the next one. The foreground
 * deadline in open_files is shared as well: one test pushes it forward to delay a scan, and the
 * last test reads it back.
 */
#include "library/scan/scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "library/model/chapters.h"
#include "library/scan/insights.h"
#include "library/scan/open_file_target.h"
#include "library/scan/root_queries.h"
#include "library/scan/stat_scan.h"
#include "shell/events.h"
#include "shell/open_files.h"
#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::make_zip;
using testing::TempDir;

// Collects the scan events of the test's lifetime; the stop flag starts
// lowered and is lowered again afterwards.
class ScanEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    SCAN_STOP.store(false);
    id_ = events::subscribe([this](const std::string& name, const json& payload) {
      // Other event names are dropped here, so the tests can assert exact log sizes and take the
      // last entry as the scan's closing event.
      if (name != "scan:progress" && name != "scan:batch") return;
      // The lock stays held while on_event runs. A hook that called log() or batch_sizes() would
      // lock the same non-recursive mutex again and deadlock.
      std::lock_guard lock(mu_);
      log_.push_back({name, payload});
      if (on_event) on_event(name, payload);
    });
  }
  void TearDown() override {
    // The handler captures this, so it has to be gone before the fixture is destroyed; a later
    // event would otherwise use a dead mutex and log.
    events::unsubscribe(id_);
    SCAN_STOP.store(false);
  }
  std::vector<std::pair<std::string, json>> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<std::size_t> batch_sizes() {
    std::vector<std::size_t> out;
    for (auto& [n, p] : log())
      if (n == "scan:batch") out.push_back(p["items"].size());
    return out;
  }
  // Creates n series folders named S100, S101 and so on, and returns their paths. Starting at 100
  // keeps the names three digits long up to n = 900, so text order and numeric order agree.
  std::vector<std::string> series_dirs(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(t.chapter("lib/S" + std::to_string(100 + i) + "/Ch 1", 1).parent_path());
    return out;
  }

  std::function<void(const std::string&, const json&)> on_event;  // called under the log lock
  TempDir t;

 private:
  int id_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> log_;
};

TEST_F(ScanEvents, EmptyListGivesOnlyTheFinalProgress) {
  auto r = scan_paths_blocking("R", {}, false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  auto l = log();
  // With no paths there is still one event, the closing progress with done and total both 0.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].first, "scan:progress");
  EXPECT_EQ(l[0].second, (json{{"root", "R"}, {"done", 0}, {"total", 0}, {"label", ""}}));
}

TEST_F(ScanEvents, PathsThatAreNoSeriesReportProgressOnly) {
  // Five paths, one of them a series. A plain file, a dot folder, a folder without chapters and a
  // missing path are left out of the result without making the scan fail.
  auto file = t.file("lib/file.cbz");
  auto hidden = t.chapter("lib/.hidden/Ch 1").parent_path();
  auto empty = t.dir("lib/Empty");
  auto series = t.chapter("lib/Real/Ch 1").parent_path();
  auto r = scan_paths_blocking("lib", {file, hidden, empty, series, (t / "lib/missing").string()}, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].title, "Real");
  std::set<std::string> labels;
  std::size_t progress = 0;
  auto l = log();
  // Leaves out the last entry, the closing progress, whose empty label would add a sixth name to
  // the set. Writing i + 1 < size avoids the unsigned wrap that size - 1 has on an empty log.
  for (std::size_t i = 0; i + 1 < l.size(); ++i) {
    if (l[i].first != "scan:progress") continue;
    ++progress;
    labels.insert(l[i].second["label"]);
  }
  // The set alone would hide a path reported twice, so the count is checked too. The order in
  // which the five labels arrive is left open.
  EXPECT_EQ(progress, 5u);
  EXPECT_EQ(labels, (std::set<std::string>{"file.cbz", ".hidden", "Empty", "Real", "missing"}));
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(log().back().second, (json{{"root", "lib"}, {"done", 5}, {"total", 5}, {"label", ""}}));
}

TEST_F(ScanEvents, BatchesOfTwentyFiveAndTheRestAtTheEnd) {
  auto paths = series_dirs(60);
  auto start = std::chrono::steady_clock::now();
  auto r = scan_paths_blocking("lib", paths, false);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 60u);
  auto sizes = batch_sizes();
  std::size_t sum = 0;
  // These two checks hold at any speed: no batch exceeds 25, and the sizes add up to 60, so no
  // series is lost or sent twice.
  for (auto s : sizes) {
    EXPECT_LE(s, 25u);
    sum += s;
  }
  EXPECT_EQ(sum, 60u);
  // The timed flush only applies when the run takes longer than 400 ms.
  if (took < std::chrono::milliseconds(400)) EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 25, 10}));
  // Each series' batch follows its progress event.
  std::set<std::string> progressed;
  // Walks the log in arrival order, so a title has to be in the set before its batch comes. This
  // works because label and title are both the folder name, such as S100.
  for (auto& [n, p] : log()) {
    if (n == "scan:progress")
      progressed.insert(p["label"]);
    else
      for (auto& item : p["items"]) EXPECT_TRUE(progressed.count(item["title"])) << item["title"];
  }
}

TEST_F(ScanEvents, ASeriesLaterThan400msIsFlushedAtOnce) {
  auto paths = series_dirs(1);
  // A file being opened holds the worker for half a second.
  open_files::raise_foreground_until(open_files::now_ms() + 500);
  auto r = scan_paths_blocking("lib", paths, true);
  ASSERT_TRUE(r);
  auto l = log();
  // The path's progress, one batch and the closing progress. A batch already flushed by time must
  // not be followed by an empty one at the end, which would make four events.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].first, "scan:progress");
  EXPECT_EQ(l[1].first, "scan:batch");
  EXPECT_EQ(l[1].second["items"].size(), 1u);
  EXPECT_EQ(l[2].second["done"], 1);
}

TEST_F(ScanEvents, StopMidRunKeepsWhatFinishedAndSendsTheFinalProgress) {
  auto paths = series_dirs(200);
  on_event = [](const std::string& name, const json& p) {
    // Raises the flag while the tenth path's progress is being delivered. Touching just the atomic
    // is fine under the log lock.
    if (name == "scan:progress" && p["done"] == 10) SCAN_STOP.store(true);
  };
  auto r = scan_paths_blocking("lib", paths, false);
  ASSERT_TRUE(r);
  // A range instead of exactly 10, because paths already under way when the flag rises may still
  // finish.
  EXPECT_GE(r->size(), 10u);
  EXPECT_LT(r->size(), 200u);
  std::size_t per_path = 0, batched = 0;
  for (auto& [n, p] : log()) {
    if (n == "scan:progress" && p["label"] != "") ++per_path;
    if (n == "scan:batch") batched += p["items"].size();
  }
  EXPECT_EQ(per_path, r->size()) << "stopped paths send nothing";
  EXPECT_EQ(batched, r->size());
  // The closing event says 200 of 200 although fewer paths were read. It marks the end of the run
  // and is no count of finished series.
  EXPECT_EQ(log().back().second, (json{{"root", "lib"}, {"done", 200}, {"total", 200}, {"label", ""}}));

  // Still raised: the next scan skips everything.
  auto again = scan_paths_blocking("lib", paths, false);
  // A raised flag gives an empty list, not an error. The scan does not lower the flag itself;
  // TearDown does.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(ScanEvents, ShallowScansLeaveZipVolumesUnopened) {
  make_zip(t / "lib/V/Vol 1.cbz", {"Ch 1/1.jpg", "Ch 2/1.jpg"});
  make_zip(t / "lib/V/Vol 2.cbz", {"Ch 3/1.jpg", "Ch 4/1.jpg"});
  t.chapter("lib/F/Ch 1");
  t.chapter("lib/F/Ch 2");
  std::string v = (t / "lib/V").string(), f = (t / "lib/F").string();
  // The lookup goes by title, so the checks do not depend on the order of the results. A miss
  // returns a default-constructed entry.
  auto find = [](const std::vector<ScannedSeries>& all, const std::string& title) {
    for (const auto& s : all)
      if (s.title == title) return s;
    return ScannedSeries{};
  };
  auto shallow = scan_paths_blocking("lib", {v, f}, true);
  auto deep = scan_paths_blocking("lib", {v, f}, false);
  ASSERT_TRUE(shallow && deep);
  struct Want {
    std::uint64_t chapters, vols;
    bool archives, pending;
  };
  auto check = [](const ScannedSeries& s, Want w) {
    EXPECT_EQ(s.chapters, w.chapters) << s.title;
    EXPECT_EQ(s.vols, w.vols) << s.title;
    EXPECT_EQ(s.volume_archives, w.archives) << s.title;
    EXPECT_EQ(s.chapters_pending, w.pending) << s.title;
  };
  // Closed, each of the two archives counts as one chapter and both flags say that the count is
  // provisional. Opened, they give 2 + 2 = 4 chapters and both flags are off.
  check(find(*shallow, "V"), {2, 2, true, true});
  check(find(*deep, "V"), {4, 2, false, false});
  // Chapter folders need no archive opened, so even the shallow scan has the final count and
  // nothing is pending.
  check(find(*shallow, "F"), {2, 1, false, false});
  // The shallow mode must not outlast the call that asked for it, or it would carry over into
  // later scans.
  EXPECT_FALSE(SHALLOW_SCAN);
}

TEST_F(ScanEvents, LibraryScanGivesUniqueIdsInTitleOrder) {
  t.chapter("lib/alpha!/Ch 1");
  t.chapter("lib/Alpha/Ch 1");
  t.chapter("lib/beta/Ch 1");
  t.dir("lib/Empty");
  t.chapter("lib/.hidden/Ch 1");
  t.file("lib/loose.jpg");
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress;
  auto r = scan_library_impl((t / "lib").string(), [&](std::uint64_t d, std::uint64_t n, const std::string& l) {
    progress.emplace_back(d, n, l);
  });
  ASSERT_TRUE(r);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : *r) got.emplace_back(s.title, s.id);
  // "Alpha" and "alpha!" both reduce to the id alpha. The first in title order keeps it and the
  // next one gets the suffix -2.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Alpha", "alpha"}, {"alpha!", "alpha-2"}, {"beta", "beta"}}));
  using P = std::tuple<std::uint64_t, std::uint64_t, std::string>;
  // The total is 4: the dot folder and the loose file are not counted, while Empty is counted
  // although it yields no series. Each call comes before its folder is done, so done runs from 0
  // to 3, and 4 of 4 with an empty label closes the run.
  EXPECT_EQ(progress, (std::vector<P>{{0, 4, "Alpha"}, {1, 4, "Empty"}, {2, 4, "alpha!"}, {3, 4, "beta"}, {4, 4, ""}}));
  const auto& a = (*r)[0];
  EXPECT_EQ(a.path, (t / "lib/Alpha").string());
  EXPECT_EQ(a.chapters, 1u);
  // Pins the number of serialized fields, so adding or removing one has to be matched here.
  EXPECT_EQ(json(a).size(), 11u);

  EXPECT_EQ(scan_library_impl((t / "lib/loose.jpg").string(), [](auto, auto, const auto&) {}).error(),
            "Not a folder: " + (t / "lib/loose.jpg").string());
}

TEST(Scan, SeriesReadEdges) {
  TempDir t;
  t.chapter(".hidden/Ch 1");
  t.chapter("Named/Ch 1");
  auto hidden = scan_series_impl((t / ".hidden").string());
  // The result has two layers: the outer one says whether the folder could be read, the inner one
  // whether it is a series. A dot folder is a successful read without a series, while a plain file
  // is an error.
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
  // std::filesystem gives an empty filename for a path ending in a slash, so the title has to come
  // from the last real component.
  auto trailing = scan_series_impl((t / "Named").string() + "/");
  ASSERT_TRUE(trailing && *trailing);
  EXPECT_EQ((*trailing)->title, "Named");
  auto file = t.file("a.cbz");
  EXPECT_EQ(scan_series_impl(file.string()).error(), "Not a folder: " + file.string());
}

// ---- the stat scan ----

TEST(StatScan, CandidatesAndWhatIsDropped) {
  TempDir t;
  auto root = t.dir("root");
  t.chapter("root/A/Ch 1");
  t.chapter("root/B/Ch 1");
  t.dir("root/.cache");
  t.file("root/file.txt");
  // The byte 0xFF cannot occur in UTF-8. A folder with such a name is missing from the expected
  // list below, whereas the link to a folder is in it.
  t.dir("root/bad\xff");
  t.dir("elsewhere/L");
  fs::create_symlink(t / "elsewhere/L", root / "Link");
  auto paths = [&](const std::optional<std::vector<std::string>>& only) {
    std::vector<std::string> out;
    auto r = scan_library_stat_blocking(root.string(), only);
    EXPECT_TRUE(r);
    for (const auto& s : *r) out.push_back(fs::path(s.path).filename().string());
    return out;
  };
  auto all = paths(std::nullopt);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"A", "B", "Link"}));
  using V = std::vector<std::string>;
  // No list means the whole root; an empty list means no folders at all.
  EXPECT_EQ(paths(V{}), V{});
  // Requested names keep their order and their duplicates, hence B, A, B. Names that are empty,
  // are dots, contain either kind of slash, do not exist or belong to a plain file are dropped
  // without an error.
  EXPECT_EQ(paths(V{"B", "..", "a/b", "a\\b", "", ".", "missing", "file.txt", "A", "B"}), (V{"B", "A", "B"}));

  auto r = scan_library_stat_blocking(root.string(), V{"A"});
  ASSERT_TRUE(r && r->size() == 1);
  EXPECT_EQ((*r)[0].path, (root / "A").string());
  EXPECT_EQ((*r)[0].entries, 1u);
  EXPECT_GT((*r)[0].mtime, 0u);

  auto file = (root / "file.txt").string();
  EXPECT_EQ(scan_library_stat_blocking(file, std::nullopt).error(), "Not a folder: " + file);
  SCAN_STOP.store(true);
  auto stopped = scan_library_stat_blocking(root.string(), std::nullopt);
  // Lowered before the assertions: this test has no fixture to do it, and a failing ASSERT would
  // return with the flag still raised for the tests that follow.
  SCAN_STOP.store(false);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->empty());
}

// ---- insights ----

TEST(Insights, WarningsSizesAndFormats) {
  TempDir t;
  t.file("root/Big/Ch 1/a.JPG", std::string(3000, 'x'));
  // Rounded to three decimals, 1.0004 becomes 1.000 and collides with Ch 1, while 1.0006 becomes
  // 1.001 and stays distinct. That fits the single duplicate warning expected below.
  t.file("root/Big/Ch 1.0004/b.jpg", "xx");
  t.file("root/Big/Ch 1.0006/c.Png", "xx");
  t.file("root/Big/Extra/d.jpg", "xx");
  t.file("root/Twice/Ch 3.5/a.jpg", std::string(100, 'x'));
  t.file("root/Twice/Episode 3.5/a.jpg", std::string(100, 'x'));
  t.file("root/Twice/volumes cbz/Twice v01.cbz", "z");
  t.file("root/Loose/1.jpg", std::string(50, 'x'));
  t.file("root/Same/1.jpg", std::string(50, 'x'));
  t.dir("root/Empty");
  t.chapter("root/volumes/Ch 1");
  t.chapter("root/.hidden/Ch 1");
  auto r = library_insights_impl((t / "root").string());
  ASSERT_TRUE(r);
  std::vector<std::string> titles;
  for (const auto& s : *r) titles.push_back(s.title);
  // Four of the seven folders remain. Empty has no chapters, and the folders named volumes and
  // .hidden are skipped although they contain one.
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], "Big");
  EXPECT_EQ(titles[1], "Twice");
  // Extensions are counted without regard to case: a.JPG, b.jpg and d.jpg make 3, c.Png makes 1.
  // The bytes are 3000 + 2 + 2 + 2 = 3006, which puts Big first.
  EXPECT_EQ(json((*r)[0])["formats"], json::parse(R"([["jpg", 3], ["png", 1]])"));
  EXPECT_EQ((*r)[0].bytes, 3006u);
  EXPECT_EQ((*r)[0].warnings,
            (std::vector<std::string>{"Duplicate chapter number: 1.0004", "Unrecognized chapter name: Extra"}));
  EXPECT_EQ((*r)[1].warnings,
            (std::vector<std::string>{"Duplicate chapter number: 3.5", "Contains existing organized output"}));
  // Equal sizes keep the root's listing order.
  auto rest = std::vector<std::string>{titles[2], titles[3]};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"Loose", "Same"}));
  EXPECT_EQ((*r)[2].chapters, 1u);

  EXPECT_EQ(library_insights_impl((t / "nope").string()).error(), "Choose a library folder first");
}

// ---- root queries ----

TEST(RootQueries, SubfoldersLooseSeriesAndSizes) {
  TempDir t;
  auto root = t.dir("root");
  for (const char* d : {"b", "A", "a", ".hid"}) t.dir(std::string("root/") + d);
  t.file("root/file");
  t.dir("elsewhere/Linked");
  fs::create_symlink(t / "elsewhere/Linked", root / "link");
  auto subs = list_subfolders(root.string());
  ASSERT_TRUE(subs);
  ASSERT_EQ(subs->size(), 4u);
  // The relative order of A and a is left open, so they are compared as a set; b and link have
  // fixed places after them. The dot folder and the plain file are not listed.
  std::set<std::string> first_two{(*subs)[0], (*subs)[1]};
  EXPECT_EQ(first_two, (std::set<std::string>{"A", "a"}));
  EXPECT_EQ((*subs)[2], "b");
  EXPECT_EQ((*subs)[3], "link");
  auto missing = (t / "missing").string();
  EXPECT_EQ(list_subfolders(missing).error(), "Can't open " + missing + ": No such file or directory");

  t.chapter("lib/Loose/Ch 1");
  t.file("lib/Packed/volumes cbz/Packed v01.cbz", "z");
  t.file("lib/Packed/Packed v02.cbz", "z");
  t.chapter("lib/chapters/Ch 1");
  t.chapter("lib/.hidden/Ch 1");
  // Just Loose qualifies. Packed holds archives, the folders named chapters and .hidden are passed
  // over, and the missing root is skipped without failing the call.
  EXPECT_EQ(loose_chapter_series({(t / "lib").string(), missing}),
            (std::vector<std::string>{(t / "lib/Loose").string()}));
  EXPECT_TRUE(loose_chapter_series({}).empty());

  t.file("sized/a", std::string(10, 'x'));
  t.file("sized/sub/b", std::string(5, 'x'));
  EXPECT_EQ(*library_bytes((t / "sized").string()), 15u);
  // A plain file is a valid argument here and gives its own size, unlike the scans, which answer
  // "Not a folder".
  EXPECT_EQ(*library_bytes((t / "sized/a").string()), 10u);
  EXPECT_EQ(library_bytes(missing).error(), "Not found: " + missing);
}

// ---- opened files ----

TEST(OpenFileTarget, ResolvesSeriesAndChapter) {
  TempDir t;
  make_zip(t / "lib/S/Vol 1.cbz", {"1.jpg"});
  make_zip(t / "lib/S/Vol 2.cbz", {"1.jpg"});
  t.chapter("lib/Other/Ch 1");
  std::string series = (t / "lib/S").string();
  std::string vol2 = (t / "lib/S/Vol 2.cbz").string();

  auto given = open_file_target(vol2, series);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->series_path, series);
  // Chapter indexes start at 0, so the second volume is 1.
  EXPECT_EQ(given->chapter_index, 1u);
  EXPECT_EQ(json(*given), (json{{"series_path", series}, {"chapter_index", 1}}));
  // A series that does not hold the file: the file's own folder is used.
  auto elsewhere = open_file_target(vol2, (t / "lib/Other").string());
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->series_path, series);
  // Not a prefix by text alone.
  auto textual = open_file_target(vol2, (t / "lib/S/Vol").string());
  ASSERT_TRUE(textual);
  EXPECT_EQ(textual->series_path, series);

  // This file exists and lies below the series, but gives no chapter to open. Its error therefore
  // differs from that of a missing file; a folder passed as the file counts as missing too.
  make_zip(t / "lib/S/extras/x.cbz", {"1.jpg"});
  auto unreadable = open_file_target((t / "lib/S/extras/x.cbz").string(), series);
  EXPECT_EQ(unreadable.error(), "Varnel can't read this file");
  auto gone = (t / "lib/S/Vol 9.cbz").string();
  EXPECT_EQ(open_file_target(gone, std::nullopt).error(), "File not found: " + gone);
  EXPECT_EQ(open_file_target(series, std::nullopt).error(), "File not found: " + series);

  // Every resolution, failed ones included, holds background work 3 s more.
  auto before = open_files::now_ms();
  (void)open_file_target(gone, std::nullopt);
  EXPECT_GE(open_files::foreground_until(), before + 3000);
}

}  // namespace
}  // namespace varnel::library
