// The series download against the fake Suwayomi (and the fake MangaDex for
// covers): folders, pages, packing, shelving, events, skipped pages,
// re-runs, cancel and the re-download names.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "library/image/image_sniff.h"
#include "sources/mangadex.h"
#include "sources/suwayomi/download.h"
#include "tests/library/fixture.h"
#include "tests/sources/fake_env.h"
#include "tests/support/fake_mangadex.h"
#include "tests/support/fake_suwayomi.h"
#include "tests/tools/organize/helpers.h"

namespace varnel::suwayomi {
namespace {

namespace fs = std::filesystem;
namespace vt = varnel::testing;
using vt::FakeMangadex;
using vt::FakeSuwayomi;

// Series 7 with chapters 1 to 3 of two pages each.
json series_scenario(std::string title = "Blue Harbor") {
  // The chapters sit under the key "7", the id that args() asks for. Three chapters of two pages
  // at 3000 bytes a page make the 18000 bytes the first test expects.
  json chapters = json::array();
  for (int i = 1; i <= 3; ++i)
    chapters.push_back(
        {{"chapterNumber", i}, {"index", i}, {"pageCount", 2}, {"name", "Chapter " + std::to_string(i)}});
  return {{"manga", {{"7", {{"title", title}, {"chapters", chapters}}}}}, {"page", {{"size", 3000}}}};
}

// Records the events in the order they are emitted. The sink captures this, so the object must
// stay in place for as long as a run can still call it.
struct Events {
  std::vector<std::pair<std::string, json>> all;
  Emit sink() {
    return [this](const std::string& name, const json& payload) { all.emplace_back(name, payload); };
  }
  // Filters by event name and, when a phase is given, by the payload's "phase" field. That field
  // is read only for a non-empty phase, so pass one only for events that carry it; a const lookup
  // of a missing key is not allowed.
  std::vector<std::string> labels(const std::string& event, const std::string& phase = "") const {
    std::vector<std::string> out;
    for (const auto& [name, p] : all)
      if (name == event && (phase.empty() || p["phase"] == phase)) out.push_back(p["label"]);
    return out;
  }
};

// Gives each test a fresh library folder, a server for series 7, a cover server without any series
// and an empty event list. A test that needs another scenario swaps it in before its run.
class SuwayomiDownload : public ::testing::Test {
 protected:
  // Retries and cover requests wait between attempts; the small factor keeps the tests that force
  // four attempts per page short.
  void SetUp() override {
    set_retry_pacing_ForTesting(0.01);
    mangadex::set_pacing_ForTesting(0.01);
  }
  // The retry pacing lives outside the fixture, so it is put back for whatever test runs next in
  // the process.
  void TearDown() override { set_retry_pacing_ForTesting(1.0); }

  // The plan puts chapters 1 and 2 into volume 1 and chapter 3 into volume 2, so a full run gives
  // two volumes. Tests copy these arguments and change only what they are about.
  DownloadArgs args(const std::string& title = "Blue Harbor") {
    DownloadArgs a;
    a.base_url = fake.origin();
    a.manga_id = 7;
    a.library_root = t.path().string();
    a.series_name = title;
    a.plan = {{1, {1, 2}}, {2, {3}}};
    a.format = "cbz";
    return a;
  }

  // Declaration order matters: the cover server takes a path inside the temporary folder, and the
  // environment takes that server. Members are destroyed in reverse, so the folder outlives both.
  vt::TempDir t;
  FakeSuwayomi fake{series_scenario()};
  // Cover lookups of CBZ runs stay on 127.0.0.1; this one knows no series.
  FakeMangadex no_covers{json{{"manga", json::array()}}, t / "no-covers"};
  vt::FakeMangadexEnv no_covers_env{no_covers};
  Events events;
};

// Follows one complete CBZ run from the download to the shelved folders, then repeats it with
// force over the result.
TEST_F(SuwayomiDownload, PacksShelvesAndAddsCovers) {
  // This server knows the series and has a cover for each planned volume. Its environment is set
  // after the fixture's, so the lookups come here instead of to the one without any series.
  FakeMangadex md(json{{"manga",
                        {{{"id", "m1"},
                          {"attributes", vt::titled("Blue Harbor")},
                          {"covers", {vt::cover("1", "c1.jpg", "ja"), vt::cover("2", "c2.jpg", "ja")}}}}}},
                  t / "tls");
  vt::FakeMangadexEnv env(md);
  auto r = download_series(args(), events.sink());
  ASSERT_TRUE(r) << r.error();
  const fs::path series = t / "Blue Harbor";
  EXPECT_EQ(r->series_path, series.string());
  EXPECT_EQ(r->chapters_downloaded, 3u);
  EXPECT_EQ(r->bytes_downloaded, 6u * 3000u);
  ASSERT_EQ(r->volumes.size(), 2u);
  // 7z's own archive test has to accept each volume, so a file that merely exists with the right
  // name does not pass.
  for (const auto& v : r->volumes) EXPECT_EQ(vt::run("7z t " + vt::quoted(v.file)).status, 0) << v.file;
  EXPECT_EQ(fs::path(r->volumes[0].file), series / "volumes cbz" / "blue-harbor_v01.cbz");
  EXPECT_TRUE(fs::is_regular_file(series / "chapters" / "Chapter 0001" / "0001.jpg"));
  EXPECT_TRUE(fs::is_regular_file(series / "chapters" / "Chapter 0003" / "0002.jpg"));
  // Packed chapters move from the series folder into "chapters", so the loose folder must be gone
  // afterwards.
  EXPECT_FALSE(fs::exists(series / "Chapter 0001"));
  EXPECT_EQ(r->volume_covers.size(), 2u);
  EXPECT_TRUE(r->partial_paths.empty());

  // Events in order: covers early, pages, packing, covers, done.
  std::vector<std::string> order;
  // Progress events are keyed by phase, other events by name, and neighbours with the same key
  // collapse into one. The list therefore shows the sequence of stages, and a stage that came back
  // later would show up a second time.
  for (const auto& [name, p] : events.all) {
    std::string key = name == "suwayomi:progress" ? std::string(p["phase"]) : name;
    if (order.empty() || order.back() != key) order.push_back(key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"suwayomi:covers", "download", "organize", "cover", "done"}));
  auto pages = events.labels("suwayomi:progress", "download");
  EXPECT_EQ(pages.front(), "Ch. 1 · page 1/2");
  // Each chapter gives one label per page and then one for itself, so index 2, after "page 1/2"
  // and "page 2/2", is the finished chapter 1.
  EXPECT_EQ(pages[2], "Ch. 1");
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(events.all.back().second.dump(),
            R"({"phase":"done","done":3,"total":3,"label":"Blue Harbor","bytes_per_sec":0})");
  EXPECT_EQ(events.labels("suwayomi:progress", "organize").back(), "VOL.02");
  EXPECT_EQ(events.labels("suwayomi:progress", "cover").front(), "Fetching covers…");

  // A second run takes the shelved chapters back and finds them complete.
  events.all.clear();
  auto again = download_series(
      [&] {
        auto a = args();
        a.force = true;  // the volumes exist: new names instead of a failure
        return a;
      }(),
      events.sink());
  ASSERT_TRUE(again) << again.error();
  // With force set the labels go page by page again; SecondRunSaysAlreadyDownloaded, which leaves
  // force alone, gets a single label per chapter instead.
  EXPECT_EQ(events.labels("suwayomi:progress", "download"),
            (std::vector<std::string>{"Ch. 1 · page 1/2", "Ch. 1 · page 2/2", "Ch. 1", "Ch. 2 · page 1/2",
                                      "Ch. 2 · page 2/2", "Ch. 2", "Ch. 3 · page 1/2", "Ch. 3 · page 2/2", "Ch. 3"}));
  EXPECT_EQ(fs::path(again->volumes[0].file).filename(), "blue-harbor_v01 (2).cbz");
}

// raw skips the packing, so the chapter folders of the first run are still loose when the second
// one looks for them.
TEST_F(SuwayomiDownload, SecondRunSaysAlreadyDownloaded) {
  auto a = args();
  a.raw = true;
  ASSERT_TRUE(download_series(a, events.sink()));
  events.all.clear();
  auto r = download_series(a, events.sink());
  ASSERT_TRUE(r);
  // A chapter found complete still counts as downloaded; only the byte count shows that no page
  // was transferred.
  EXPECT_EQ(r->chapters_downloaded, 3u);
  EXPECT_EQ(r->bytes_downloaded, 0u);
  EXPECT_EQ(events.labels("suwayomi:progress", "download"),
            (std::vector<std::string>{"Ch. 1 · already downloaded", "Ch. 2 · already downloaded",
                                      "Ch. 3 · already downloaded"}));
  EXPECT_TRUE(r->volumes.empty());
  EXPECT_TRUE(fs::is_directory(t / "Blue Harbor" / "Chapter 0001"));  // raw, no chapters folder: left loose
}

// Adds per-path answers under "routes" and keeps the rest of the scenario. Both arguments are
// taken by value, so a caller's scenario is not changed.
json with_routes(json scenario, json routes) {
  scenario["routes"] = std::move(routes);
  return scenario;
}

// Four failures use up the four attempts a page gets, so the page is given up. The path counts
// pages from 0 and the labels from 1: "page/1" is reported as "page 2".
TEST_F(SuwayomiDownload, APageFailingFourTimesIsSkippedOnce) {
  fake.set_scenario(with_routes(series_scenario(), {{"/api/v1/manga/7/chapter/2/page/1", {{"fail_times", 4}}}}));
  auto a = args();
  a.format = "pdf";
  ::testing::internal::CaptureStderr();
  auto r = download_series(a, events.sink());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skipped_pages, std::vector<std::string>{"Ch. 2 · page 2"});
  EXPECT_EQ(events.labels("suwayomi:page-skipped"), std::vector<std::string>{"Ch. 2 · page 2"});
  std::vector<std::string> lines;
  std::istringstream in(err);
  // Other code may write to stderr during the run too, so only lines with this prefix are
  // compared. The exact match then proves that the loss is reported once, not once per attempt.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("suwayomi: ")) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"suwayomi: skipping unreachable page — Suwayomi returned 500 Internal "
                                            "Server Error for /api/v1/manga/7/chapter/2/page/1 (after 4 attempts)"});
  EXPECT_EQ(fake.count("/api/v1/manga/7/chapter/2/page/1"), 4u);
  // One details request for the page count, then one after each failure.
  EXPECT_EQ(fake.count("/api/v1/manga/7/chapter/2"), 5u);
  auto labels = events.labels("suwayomi:progress", "download");
  // A lost page does not stop its chapter: the closing label still comes, and the chapter is
  // counted below.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Ch. 2"), labels.end());
  EXPECT_EQ(r->chapters_downloaded, 3u);
  EXPECT_TRUE(r->volume_covers.empty());
}

// Chapter 3 is all that volume 2 holds, so losing both of its pages leaves nothing to pack, while
// volume 1 must come out as usual.
TEST_F(SuwayomiDownload, AVolumeMissingEveryPageIsNotWritten) {
  // Every page of chapter 3 stays unreachable: its folder is there, empty.
  fake.set_scenario(with_routes(series_scenario(), {{"/api/v1/manga/7/chapter/3/page/0", {{"fail_times", 4}}},
                                                    {"/api/v1/manga/7/chapter/3/page/1", {{"fail_times", 4}}}}));
  ::testing::internal::CaptureStderr();
  auto r = download_series(args(), events.sink());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  const fs::path series = t / "Blue Harbor";
  ASSERT_EQ(r->volumes.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(series / "volumes cbz" / "blue-harbor_v01.cbz"));
  EXPECT_FALSE(fs::exists(series / "volumes cbz" / "blue-harbor_v02.cbz"));
  // The run still succeeds. The unwritten volume is told apart from a packed one with gaps by its
  // empty file name.
  ASSERT_EQ(r->incomplete_volumes.size(), 1u);
  EXPECT_EQ(r->incomplete_volumes[0].n, "02");
  EXPECT_EQ(r->incomplete_volumes[0].file, "");
  EXPECT_EQ(r->incomplete_volumes[0].missing_pages, (std::vector<std::string>{"Ch. 3 · page 1", "Ch. 3 · page 2"}));
}

// The server answers two pages with text and status 200, then dies in the
// middle of chapter 2: neither answer is kept, the volume that lost pages
// is packed and named with them, the one that lost all is not written.
TEST_F(SuwayomiDownload, AServerDyingMidChapterLeavesNamedIncompleteVolumes) {
  auto scenario = with_routes(
      series_scenario(),
      {{"/api/v1/manga/7/chapter/1/page/1", {{"status", 200}, {"type", "text/html"}, {"body", "<html>busy</html>"}}},
       {"/api/v1/manga/7/chapter/2/page/0", {{"status", 200}, {"body", {{"error", "page not loaded"}}}}}});
  // Held in an optional so that the sink can destroy the server in the middle of the run; the
  // fixture's own server is not used here.
  std::optional<FakeSuwayomi> server(std::in_place, scenario);
  auto a = args();
  a.base_url = server->origin();
  // The event for a page comes before its request, so destroying the server on this label makes
  // that very page the first one to meet a closed port.
  Emit sink = [&](const std::string& name, const json& payload) {
    if (payload["label"] == "Ch. 2 · page 2/2") server.reset();  // killed before the page is asked for
    events.all.emplace_back(name, payload);
  };
  ::testing::internal::CaptureStderr();
  auto r = download_series(a, sink);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(server);
  // Status 200 is not enough: an answer that is no image is retried like a failed request and
  // given up after the same four attempts.
  EXPECT_NE(err.find("— the server's answer is not an image (after 4 attempts)"), std::string::npos) << err;
  // Five of the six pages are lost. Chapter 1 page 1 is the only one that was answered with an
  // image while the server was up.
  EXPECT_EQ(r->skipped_pages, (std::vector<std::string>{"Ch. 1 · page 2", "Ch. 2 · page 1", "Ch. 2 · page 2",
                                                        "Ch. 3 · page 1", "Ch. 3 · page 2"}));
  // Volume 1 appears in both lists, since it was written but has gaps. Volume 2 appears only among
  // the incomplete ones, which gives the counts 1 and 2.
  ASSERT_EQ(r->volumes.size(), 1u);
  ASSERT_EQ(r->incomplete_volumes.size(), 2u);
  const auto& v1 = r->incomplete_volumes[0];
  EXPECT_EQ(v1.n, "01");
  EXPECT_EQ(v1.file, r->volumes[0].file);
  EXPECT_EQ(v1.missing_pages, (std::vector<std::string>{"Ch. 1 · page 2", "Ch. 2 · page 1", "Ch. 2 · page 2"}));
  EXPECT_EQ(r->incomplete_volumes[1].n, "02");
  EXPECT_EQ(r->incomplete_volumes[1].file, "");
  // Only the one real page is packed; no text answer was written as a page.
  auto listing = vt::run("zipinfo -1 " + vt::quoted(v1.file)).out;
  // zipinfo -1 prints one name per line, so the number of line breaks is the number of packed
  // entries.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << listing;
  // Looks at the content of each file outside the archive, since a text answer saved under a .jpg
  // name would pass a check of names alone.
  for (const auto& e : fs::recursive_directory_iterator(t / "Blue Harbor"))
    if (e.is_regular_file() && e.path().extension() != ".cbz")
      EXPECT_TRUE(library::sniff_image(vt::slurp(e.path()))) << e.path();
  auto j = to_json(*r);
  EXPECT_EQ(j["incomplete_volumes"][0].dump(),
            json({{"n", "01"}, {"file", v1.file}, {"missing_pages", v1.missing_pages}}).dump());
}

// Plants a good page 1 and a half-written page 2 for chapter 1, and a page 1 of another file type
// for chapter 3. Neither the .part nor the .png may reach a volume.
TEST_F(SuwayomiDownload, LeftoversOfAnInterruptedWriteAreNeverCounted) {
  // What a run killed mid-page leaves: one page written, one half written.
  t.file("Blue Harbor/Chapter 0001/0001.jpg", vt::FakeSuwayomi::jpeg_page("old", 100));
  t.file("Blue Harbor/Chapter 0001/0002.jpg.part", "\xFF\xD8 truncated");
  t.file("Blue Harbor/Chapter 0003/0001.png", "an older copy of page 1 of another type");
  auto a = args();
  a.delete_loose = true;
  auto r = download_series(a, events.sink());
  ASSERT_TRUE(r) << r.error();
  // Two pages are expected and two files are there. Had the .part file been counted, the first
  // label would be "Ch. 1 · already downloaded".
  EXPECT_EQ(events.labels("suwayomi:progress", "download")[0], "Ch. 1 · page 1/2");
  for (const auto& v : r->volumes) {
    auto listing = vt::run("zipinfo -1 " + vt::quoted(v.file)).out;
    EXPECT_EQ(listing.find(".part"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(".png"), std::string::npos) << listing;
  }
  // With delete_loose the packed chapters are removed, so they are neither left loose nor moved to
  // the "chapters" folder.
  EXPECT_FALSE(fs::exists(t / "Blue Harbor" / "Chapter 0001"));  // deleteLoose
  EXPECT_FALSE(fs::exists(t / "Blue Harbor" / "chapters"));
}

// Two entries share number 5 and one has no pages. The same list is run first with a shared folder
// per number, then with a folder per entry.
TEST_F(SuwayomiDownload, EqualNumbersAndEmptyChapters) {
  json list = json::parse(R"([
    {"chapterNumber": 5, "index": 1, "pageCount": 2, "name": "group a"},
    {"chapterNumber": 5, "index": 2, "pageCount": 2, "name": "group b"},
    {"chapterNumber": 6, "index": 3, "pageCount": 0}
  ])");
  fake.set_scenario({{"manga", {{"7", {{"chapters", list}}}}}});
  auto a = args();
  // With an empty plan the run takes the numbered entries of the list instead of picking planned
  // ones.
  a.plan.clear();
  // Shared folder: the second entry finds it complete; the empty chapter is passed over silently.
  auto shared = download_series(a, events.sink());
  ASSERT_TRUE(shared) << shared.error();
  // Both entries numbered 5 count, even though the second transferred nothing; the chapter without
  // pages does not count.
  EXPECT_EQ(shared->chapters_downloaded, 2u);
  EXPECT_EQ(events.labels("suwayomi:progress", "download").back(), "Ch. 5 · already downloaded");
  EXPECT_FALSE(fs::exists(t / "Blue Harbor" / "Chapter 0006"));
  // raw and force: every entry gets a folder of its own.
  a.raw = a.force = true;
  ASSERT_TRUE(download_series(a, events.sink()));
  EXPECT_TRUE(fs::is_regular_file(t / "Blue Harbor" / "Chapter 0005 (2)" / "0002.jpg"));
  EXPECT_TRUE(fs::is_regular_file(t / "Blue Harbor" / "Chapter 0005 (3)" / "0002.jpg"));
}

// The titles consist of dots, blanks and removed characters only. Used as they are, some would
// point at the library folder itself or above it.
TEST_F(SuwayomiDownload, NamesThatWouldLeaveTheLibrary) {
  // A name that cleans to nothing gets the series id as its folder.
  for (const char* title : {". .", ".. .", "  ", "\u202E\n"}) {
    auto a = args(title);
    a.plan.clear();
    // The chapter folders are expected under "chapters" inside the series folder, so the fallback
    // name has to hold for the nested path too.
    a.chapters_folder = true;
    auto r = download_series(a, events.sink());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::path(r->series_path), t / "7") << title;
    EXPECT_TRUE(fs::is_directory(t / "7" / "chapters" / "Chapter 0003"));
    // Only the folder name is replaced: the last event still shows the title exactly as it was
    // given.
    EXPECT_EQ(events.all.back().second["label"], title);
  }
}

// Each row pairs a scenario and a change to the standard arguments with the full message expected.
// The last part needs a library that already holds finished volumes.
TEST_F(SuwayomiDownload, RunFailures) {
  json no_chapters = {{"manga", {{"7", {{"chapters", json::array()}}}}}};
  struct Case {
    json scenario;
    // May be left empty when the scenario alone causes the failure. Calling an empty std::function
    // throws, hence the check in the loop.
    std::function<void(DownloadArgs&)> change;
    std::string message;
  } cases[] = {
      {series_scenario(), [](DownloadArgs& a) { a.format = "cbr7"; }, "Unsupported output format: cbr7"},
      {series_scenario(), [](DownloadArgs& a) { a.library_root += "/missing"; },
       "Set your library folder first (Settings → Library)."},
      {no_chapters, {}, "Suwayomi found no chapters for this series."},
      {series_scenario(), [](DownloadArgs& a) { a.manga_id = 8; },
       "Suwayomi returned 404 Not Found for /api/v1/manga/8/chapters"},
      {series_scenario(),
       [](DownloadArgs& a) {
         // Neither chapter is in the list, so the message names both and gives the range 1–3 that
         // the source has.
         a.plan = {{1, {40, 41}}};
       },
       "This source doesn't have Ch. 40, 41: it only lists chapters 1–3. Try another source."},
  };
  for (auto& k : cases) {
    fake.set_scenario(k.scenario);
    auto a = args();
    if (k.change) k.change(a);
    auto r = download_series(a, events.sink());
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error(), k.message);
  }
  // The packer refuses an existing volume without force; the chapters stay loose.
  ASSERT_TRUE(download_series(args(), events.sink()));
  // The successful run before this one shelved its chapters. This run takes them back out and then
  // fails at the packing, so they are found loose in the series folder and not under "chapters".
  auto r = download_series(args(), events.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Output already exists: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(t / "Blue Harbor" / "Chapter 0001"));
}

// The stall of 20 seconds is far longer than the limits below, so the run can only end in time if
// the flag interrupts a request that is already waiting.
TEST_F(SuwayomiDownload, CancelStopsAStalledPage) {
  fake.set_scenario(with_routes(series_scenario(), {{"/api/v1/manga/7/chapter/2/page/0", {{"stall_ms", 20000}}}}));
  // The first round lets the run create the series folder, the second starts with it in place.
  // What is reported as partial depends on that difference.
  for (bool existed : {false, true}) {
    if (existed) fs::create_directories(t / "Blue Harbor");
    // Chapter folders from the round before would be found complete or half done, so both are
    // removed and the run has to create them again.
    fs::remove_all(t / "Blue Harbor" / "Chapter 0001");
    fs::remove_all(t / "Blue Harbor" / "Chapter 0002");
    auto a = args();
    // The task uses the arguments by reference. The future is declared after them and its
    // destructor waits for the task, so they stay alive even when an assertion leaves the test
    // early.
    auto run = std::async(std::launch::async, [&] { return download_series(a, {}); });
    // Waits until the stalled request has reached the server. By then chapter 1 is finished and
    // chapter 2 has begun, which fixes the counts checked below.
    while (fake.count("/api/v1/manga/7/chapter/2/page/0") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto raised = std::chrono::steady_clock::now();
    SUWA_CANCEL.exchange(true);
    // The net room notices a raised flag within about a second.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::milliseconds(1500));
    auto r = run.get();
    // A cancelled run is a result with its flag set, not an error, so callers can still read what
    // was left behind.
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->chapters_downloaded, 1u);
    EXPECT_TRUE(r->volumes.empty());
    const auto series = (t / "Blue Harbor").string();
    // Only what the run itself created is listed: the whole series folder if it was new, otherwise
    // just the two chapter folders, so that older content in the series folder is not named.
    if (existed)
      EXPECT_EQ(r->partial_paths, (std::vector<std::string>{series + "/Chapter 0001", series + "/Chapter 0002"}));
    else
      EXPECT_EQ(r->partial_paths, std::vector<std::string>{series});
    // The page that was interrupted counts as cancelled, not as unreachable.
    EXPECT_TRUE(r->skipped_pages.empty());
    // The second round polls the same request count, so it has to start from zero again or the
    // wait would end at once.
    fake.reset();
  }
  // The next run lowers the flag and runs to its end.
  fake.set_scenario(series_scenario());
  auto r = download_series(args(), {});
  ASSERT_TRUE(r && !r->cancelled);
}

// The cover server records its requests, so an empty record shows that no lookup was made at all,
// not merely that none found a cover.
TEST_F(SuwayomiDownload, APdfRunAsksMangadexNothing) {
  FakeMangadex md(json{{"manga", json::array()}}, t / "tls");
  vt::FakeMangadexEnv env(md);
  auto a = args();
  a.format = "pdf";
  auto r = download_series(a, events.sink());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->volumes.size(), 2u);
  EXPECT_TRUE(md.requests().empty());
  EXPECT_TRUE(events.labels("suwayomi:covers").empty());
  EXPECT_TRUE(events.labels("suwayomi:progress", "cover").empty());
}

// The time is passed in with each call, so the steps need no sleeping and hit the edge of the
// window to the millisecond.
TEST(SuwayomiRate, Window) {
  using ms = std::chrono::milliseconds;
  const auto t0 = RateWindow::Clock::now();
  RateWindow w(t0);
  struct Step {
    int at_ms;
    std::uint64_t bytes;
    std::uint64_t rate;
  } steps[] = {
      {100, 1000, 0},      // the first window is still open
      {699, 1000, 0},      //
      {700, 1500, 5000},   // 3500 bytes over 700 ms
      {1000, 100, 5000},   // a new window: the rate stays
      {2700, 1900, 1000},  // 2000 bytes over 2000 ms (waits count)
  };
  for (const auto& s : steps) {
    // The steps share one window object and must stay in order. 1000 + 1000 + 1500 bytes close the
    // first window at 700 ms with 5000 bytes per second; the next one starts there, and 100 + 1900
    // bytes until 2700 ms give 1000.
    w.add(s.bytes, t0 + ms(s.at_ms));
    EXPECT_EQ(w.rate, s.rate) << s.at_ms;
  }
}

// The names depend on what is on disk, so the folder is filled first with loose chapters, shelved
// chapters and one packed volume.
TEST(SuwayomiRedownload, Names) {
  vt::TempDir t;
  t.file("S/Chapter 0012/0001.jpg");
  t.file("S/chapters/Chapter 0005/0001.jpg");
  t.file("S/Chapter 0006/0001.jpg");
  t.file("S/chapters/Chapter 0006 (2)/0001.jpg");
  t.file("S/volumes cbz/s_v03.cbz");
  auto r = redownload_names(t.path(), "S", {12, 5, 6, 7.5, 12}, {3, 4}, "cbz", std::nullopt, false);
  ASSERT_TRUE(r) << r.error();
  // Loose and shelved folders both block a name: 6 is taken loose and "(2)" is taken on the shelf,
  // so it gets "(3)". Names are not reserved within the list, so asking twice for 12 gives the
  // same name twice.
  EXPECT_EQ(r->chapters, (std::vector<std::string>{"Chapter 0012 (2)", "Chapter 0005 (2)", "Chapter 0006 (3)",
                                                   "Chapter 00007.5", "Chapter 0012 (2)"}));
  EXPECT_EQ(r->volumes, (std::vector<std::string>{"s_v03 (2).cbz", "s_v04.cbz"}));
  // The format is accepted in capitals and gives a lowercase extension. {volume2} writes the
  // volume with two digits, so 1 becomes 01.
  auto epub = redownload_names(t.path(), "S", {}, {1}, "EPUB", std::string("{series} - Vol.{volume2}"), false);
  ASSERT_TRUE(epub);
  EXPECT_TRUE(epub->chapters.empty());
  EXPECT_EQ(epub->volumes, std::vector<std::string>{"S - Vol.01.epub"});
  // The format is checked even when there is nothing to name.
  EXPECT_EQ(redownload_names(t.path(), "S", {}, {}, "zip", std::nullopt, false).error(),
            "Unsupported output format: zip");
}

}  // namespace
}  // namespace varnel::suwayomi
