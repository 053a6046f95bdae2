// The duplicate finder through the real program: `varnel --invoke` on a
// series made at test time, checked against jdupes, dwebp, unzip and 7z,
// and `varnel --serve` for what lasts between calls (the hash cache) and
// for cancelling a running scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/http_client.h"
#include "tests/invoke_cli.h"
#include "tests/served_cli.h"
#include "tests/support/fixtures.h"
#include "tests/tools/dedup/fixture.h"

namespace varnel::dedup {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace varnel::testing;

// Each test gets its own `tmp`, passed to the program as the folder it works under. What one run
// leaves there, such as the epoch file below `xdg-cache`, is what the next run in the same test
// finds.
class DedupCli : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running at all, so one missing tool skips even
  // the tests that do not use it.
  void SetUp() override {
    for (const char* t : {"7z", "jdupes", "dwebp", "unzip"})
      if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
  }
  CliRun invoke(const std::string& name, const ojson& args) { return invoke_cli(VARNEL_EXE, tmp.path(), name, args); }
  // For commands expected to succeed. A non-zero exit is recorded as a failure, but the test goes
  // on with a null value. Use `invoke` where the status, the error text or stderr matters.
  ojson ok(const std::string& name, const ojson& args) {
    auto r = invoke(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    return r.status == 0 ? ojson::parse(r.out) : ojson();
  }
  // stderr is folded into the result, so a tool's complaint lands in the text that the callers
  // parse.
  std::string sh(const std::string& cmd) { return sh_output(cmd + " 2>&1"); }
  TempDir tmp;
};

// `threads` is sent as null, meaning no number is given; the cancel test overwrites it with 1.
// With `similar` false the scan reports exact copies only, which is what jdupes can be compared
// with.
ojson scan_args(const fs::path& series, bool similar) {
  return {{"path", series.string()}, {"exact", true}, {"similar", similar}, {"threshold", 5}, {"threads", nullptr}};
}

// The pages as files, one file per page, for tools that know no archives.
fs::path extract_pages(const DedupSeries& s, const fs::path& to) {
  // Without options `fs::copy` takes the files directly inside a folder and leaves out its
  // subfolders.
  fs::copy(s.ch1(), to / "ch1");
  fs::copy(s.ch4(), to / "ch4");
  // 7z wants the target glued to `-o`, as in `-och2`. The folder names must match those in
  // `dir_of` below, or the sets of paths can't be compared.
  for (const auto& [archive, dir] : {std::pair{s.ch2(), "ch2"}, {s.ch3(), "ch3"}, {s.ch5(), "ch5"}})
    EXPECT_TRUE(sh_in(to, "7z x -bd -o" + std::string(dir) + " '" + archive.string() + "'")) << archive;
  return to;
}

// Scans the same series twice: with similar on to check the report itself, then with exact matches
// only to compare with jdupes.
TEST_F(DedupCli, ScanGivesTheGroupsAndAgreesWithJdupes) {
  auto s = make_dedup_series(tmp / "lib" / "Series");
  ASSERT_TRUE(s.has_7z);
  // Goes through `invoke` and not `ok` because the progress events are read from stderr further
  // down.
  auto both = invoke("scan_series_duplicates", scan_args(s.root, true));
  ASSERT_EQ(both.status, 0) << both.out;
  auto r = ojson::parse(both.out);
  ASSERT_EQ(r["groups"].size(), 2u);
  EXPECT_EQ(r["groups"][0]["kind"], "similar");
  EXPECT_EQ(r["groups"][0]["chapters"], 5);
  EXPECT_EQ(r["groups"][0]["pages"].size(), 5u);
  EXPECT_EQ(r["groups"][1]["kind"], "exact");
  EXPECT_EQ(r["groups"][1]["chapters"], 2);
  EXPECT_EQ(r["scanned_pages"], 13);
  // Progress went to stderr as events.
  EXPECT_NE(both.err.find(R"({"event":"dedup:progress","payload":{"done":)"), std::string::npos);
  // Looked for apart from the fragment above, because the `done` count that stands between the two
  // changes from event to event.
  EXPECT_NE(both.err.find(R"("total":13,"label":"Reading pages"})"), std::string::npos);
  // Of the five similar pages, just the one from ch3 must be marked as not deletable.
  for (const auto& p : r["groups"][0]["pages"])
    EXPECT_EQ(p["deletable"], p["chapter_path"].get<std::string>() != s.ch3().string()) << p["chapter_path"];

  // Every thumbnail decodes with dwebp.
  int n = 0;
  for (const auto& g : r["groups"])
    for (const auto& p : g["pages"]) {
      // `n` runs on across the groups, so no thumbnail overwrites one from an earlier group.
      const fs::path webp = tmp / ("thumb" + std::to_string(n++) + ".webp");
      write_bytes(webp, data_url_bytes(p["thumb"].get<std::string>()));
      EXPECT_TRUE(sh_in(tmp.path(), "dwebp '" + webp.string() + "' -o '" + webp.string() + ".png'")) << webp;
    }

  // Similar off: the same sets of pages as jdupes finds among the files.
  auto exact = ok("scan_series_duplicates", scan_args(s.root, false));
  // Sets of sets, because neither the order of the groups nor the order of the pages within them
  // has to agree with jdupes.
  std::set<std::set<std::string>> ours;
  // Turns a chapter path into the folder `extract_pages` unpacks it to. An unexpected path makes
  // `at` throw, which fails the test.
  const std::map<std::string, std::string> dir_of = {{s.ch1().string(), "ch1"},
                                                     {s.ch2().string(), "ch2"},
                                                     {s.ch3().string(), "ch3"},
                                                     {s.ch4().string(), "ch4"},
                                                     {s.ch5().string(), "ch5"}};
  for (const auto& g : exact["groups"]) {
    EXPECT_EQ(g["kind"], "exact");
    std::set<std::string> set;
    for (const auto& p : g["pages"]) set.insert(dir_of.at(p["chapter_path"]) + "/" + p["name"].get<std::string>());
    ours.insert(set);
  }
  const fs::path files = extract_pages(s, tmp.dir("files"));
  std::set<std::set<std::string>> theirs;
  std::set<std::string> current;
  std::istringstream lines(sh("cd '" + files.string() + "' && jdupes -r ."));
  // jdupes prints one path per line and a blank line after a set, so a blank line closes the set
  // being collected.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      if (!current.empty()) theirs.insert(current);
      current.clear();
      continue;
    }
    // `./ch1/x.jpg` becomes `ch1/x.jpg`, the form used in `ours`.
    current.insert(line.substr(line.starts_with("./") ? 2 : 0));
  }
  // Keeps the last set when the output does not end in a blank line.
  if (!current.empty()) theirs.insert(current);
  EXPECT_EQ(ours, theirs);
  // Two empty results would also be equal, so the number of sets is checked as well.
  EXPECT_EQ(ours.size(), 2u);
}

TEST_F(DedupCli, DeleteRewritesTheCbzRawAndAdvancesTheEpoch) {
  VARNEL_FIXTURE(rar_fixture, "archives/rar.rar");
  const fs::path series = tmp.dir("lib/Series");
  const fs::path ch1 = tmp.dir("lib/Series/Ch 1");
  write_bytes(ch1 / "01.jpg", noise_page(1));
  write_bytes(ch1 / "02.jpg", noise_page(2));
  const fs::path cbz = tmp / "lib/Other/Ch 2.cbz";
  write_bytes(cbz, zip_bytes({{.name = "01.jpg", .data = noise_page(3), .method = 8},
                              {.name = "02.jpg", .data = noise_page(4)},
                              {.name = "03.jpg", .data = noise_page(5), .method = 93},
                              {.name = "04.jpg", .data = noise_page(6), .method = 8},
                              {.name = "ComicInfo.xml", .data = "<ComicInfo/>", .method = 8}}));
  fs::copy_file(rar_fixture, tmp / "lib/Other/Ch 3.cbr");
  const fs::path secret = tmp.file("secret.jpg", "keep me");
  // Columns of unzip -v: length, method, size, ratio, date, time, CRC, name.
  auto listing = [&](const std::set<std::string>& skip) {
    std::string out;
    // Keeps method, stored size, CRC and name. A kept page that was compressed anew would show up
    // as soon as its method or size differed. Lines with too few columns are dropped, and
    // `getline` takes the rest of the line so that a name with spaces stays whole.
    std::istringstream in(sh("unzip -v '" + cbz.string() + "'"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string len, method, size, ratio, date, time, crc, name;
      if (!(f >> len >> method >> size >> ratio >> date >> time >> crc) || !std::getline(f >> std::ws, name)) continue;
      if (crc.size() != 8 || skip.count(name)) continue;
      out += method + " " + size + " " + crc + " " + name + "\n";
    }
    return out;
  };
  // Taken without the two pages about to be deleted, so the unfiltered listing afterwards must be
  // equal to it: 01.jpg, 03.jpg and ComicInfo.xml remain.
  const std::string before = listing({"02.jpg", "04.jpg"});
  // Guards against a listing that failed both times, which would compare equal.
  ASSERT_NE(before.find("01.jpg"), std::string::npos);
  const fs::path epoch_file = tmp / "xdg-cache" / "com.varnel.desktop" / "page-edits" / "epoch";

  // Mixes both accepted shapes: objects with named fields and a bare triple of chapter, entry and
  // flag. A loose page is given by its full path, an archive page by its name inside the archive.
  auto r =
      ok("delete_duplicate_pages",
         {{"selections",
           ojson::array({{{"chapterPath", ch1.string()}, {"entry", (ch1 / "02.jpg").string()}, {"inArchive", false}},
                         {{"chapterPath", cbz.string()}, {"entry", "02.jpg"}, {"inArchive", true}},
                         ojson::array({cbz.string(), "04.jpg", true})})}});
  // The deleted pages are kept in the page editor's backup store first.
  const std::string undo = r.value("undoId", "");
  ASSERT_FALSE(undo.empty()) << r.dump();
  EXPECT_TRUE(fs::exists(epoch_file.parent_path() / undo / "manifest.json"));
  // The id is not known beforehand, so it is taken out before the rest is compared as exact text.
  r.erase("undoId");
  EXPECT_EQ(r.dump(), R"({"deleted":3,"repacked_archives":1,"skipped":0,"warnings":[]})");
  EXPECT_EQ(listing({}), before);
  EXPECT_TRUE(sh_in(tmp.path(), "7z t '" + cbz.string() + "'"));
  ASSERT_TRUE(fs::exists(epoch_file));
  const std::string epoch = read_all(epoch_file);
  EXPECT_GT(std::stoull(epoch), 0u);

  // A RAR chapter and a page outside its chapter: warnings, nothing changed.
  const std::string cbz_bytes = read_all(cbz);
  // Still exits with 0: a page that can't be deleted is a warning in the report, not a failed
  // command.
  auto refused = ok("delete_duplicate_pages",
                    {{"selections", ojson::array({ojson::array({(tmp / "lib/Other/Ch 3.cbr").string(), "01.jpg", true}),
                                                  ojson::array({ch1.string(), secret.string(), false})})}});
  EXPECT_EQ(refused["deleted"], 0);
  EXPECT_EQ(refused["repacked_archives"], 0);
  ASSERT_EQ(refused["warnings"].size(), 2u);
  // The loose page was selected second, yet its warning comes first: loose pages are reported
  // ahead of archives.
  EXPECT_EQ(refused["warnings"][0], "Could not delete " + secret.string() + ": it is not inside its chapter folder");
  EXPECT_EQ(refused["warnings"][1], "Could not update Ch 3.cbr: only CBZ and ZIP archives can be rewritten");
  EXPECT_EQ(read_all(secret), "keep me");
  EXPECT_EQ(read_all(cbz), cbz_bytes);
  // A call that changes nothing must leave the epoch alone too.
  EXPECT_EQ(read_all(epoch_file), epoch);

  // A selection without its flag is refused before anything runs.
  auto bad = invoke("delete_duplicate_pages", {{"selections", ojson::array({ojson::array({cbz.string(), "01.jpg"})})}});
  // Arguments that do not decode are an error of the command: status 1, with the message on stdout
  // instead of JSON.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out,
            "invalid args `selections` for command `delete_duplicate_pages`: invalid length 2, expected "
            "struct PageSel with 3 elements\n");
  (void)series;
}

TEST_F(DedupCli, PageImageOfAnArchivePage) {
  const fs::path cbz = tmp / "lib/S/Ch 1.cbz";
  const std::string page = noise_page(9);
  write_bytes(cbz, zip_bytes({{.name = "01.jpg", .data = page, .method = 8}}));
  auto r = ok("dedup_page_image", {{"chapterPath", cbz.string()}, {"entry", "01.jpg"}, {"inArchive", true}});
  // The entry is stored with Deflate, so equal bytes show that the page is unpacked before it is
  // encoded.
  EXPECT_EQ(data_url_bytes(r.get<std::string>()), page);
  EXPECT_TRUE(r.get<std::string>().starts_with("data:image/jpeg;base64,"));
}

TEST_F(DedupCli, ServedSecondScanReadsNoPageForDigests) {
  auto s = make_dedup_series(tmp / "lib" / "Series");
  // One process has to answer both calls, since the hash cache is expected to last between them.
  Served served(VARNEL_EXE, tmp.path());
  ASSERT_GT(served.port(), 0);
  auto first = served.call("scan_series_duplicates", scan_args(s.root, true));
  auto second = served.call("scan_series_duplicates", scan_args(s.root, true));
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(first["ok"]["groups"].size(), 2u);
  // Results taken from the cache must give the same report as a fresh scan.
  EXPECT_EQ(second["ok"], first["ok"]);
  const std::string log = served.log();
  EXPECT_NE(log.find("Duplicates: scanned 13 pages: read 13 for digests, decoded 10 for fingerprints, read 7 for "
                     "thumbnails"),
            std::string::npos)
      << log;
  // The second scan reads and decodes nothing for digests and fingerprints, but still reads 7
  // pages: thumbnails are made again on each of these scans.
  EXPECT_NE(log.find("Duplicates: scanned 13 pages: read 0 for digests, decoded 0 for fingerprints, read 7 for "
                     "thumbnails"),
            std::string::npos)
      << log;
}

TEST_F(DedupCli, ServedCancelGivesTheCancelledReport) {
  const fs::path series = tmp.dir("lib/Long");
  // The seed `c * 1000 + p` differs for all 400 pages: chapter 1 uses 0 to 99, chapter 2 uses 1000
  // to 1099, and so on.
  for (int c = 0; c < 4; ++c)
    for (int p = 0; p < 100; ++p)
      write_bytes(series / ("Ch " + std::to_string(c + 1)) / (std::to_string(100 + p) + ".jpg"),
                  noise_page(static_cast<unsigned>(c * 1000 + p), 300, 400));
  Served served(VARNEL_EXE, tmp.path());
  ASSERT_GT(served.port(), 0);
  std::atomic<bool> done{false};
  ojson report;
  std::thread scan([&] {
    auto args = scan_args(series, true);
    // A single thread makes the scan take longer, so a cancel call can land while it is running.
    args["threads"] = 1;
    report = served.call("scan_series_duplicates", args);
    done = true;
  });
  // The scan clears the flag when it starts: keep raising it until it ends.
  while (!done) {
    served.call("cancel_dedup", ojson::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // `report` is written by the other thread and may be read only after this join.
  scan.join();
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  // A cancelled scan still answers with `ok`. It gives the full page and chapter counts but no
  // groups.
  EXPECT_EQ(report["ok"].dump(), R"({"groups":[],"scanned_pages":400,"chapters":4,"cancelled":true})");
  // Cancelling with no scan running is accepted as well.
  EXPECT_EQ(served.call("cancel_dedup", ojson::object()).dump(), R"({"ok":null})");
}

}  // namespace
}  // namespace varnel::dedup
