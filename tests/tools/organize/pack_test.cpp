// Packing series into volumes, plan records, candidates, plan completeness
// and undo, on series folders made at test time.
#include "tools/organize/pack.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/organize/helpers.h"
#include "tools/organize/candidates.h"
#include "tools/organize/records.h"
#include "tools/organize/undo.h"

namespace varnel::organize {
namespace {

namespace fs = std::filesystem;
using library::OutputFormat;
using testing::quoted;
using testing::run;
using testing::slurp;
using testing::TempDir;

// One progress call as it arrived. `number` is the volume's padded text, such as "02", not its
// position in the run.
struct Report {
  std::uint64_t done, total;
  std::string number;
};

// Keeps progress reports in call order so that a test can check them after the run. The callback
// from fn() captures `this`, so the Recorder has to stay alive and in place until the pack call
// returns.
struct Recorder {
  std::vector<Report> reports;
  PackProgress fn() {
    return [this](std::uint64_t d, std::uint64_t t, const std::string& n) { reports.push_back({d, t, n}); };
  }
};

// A series of `count` chapter folders "Chapter 1" … with `pages` real JPEG
// pages each.
fs::path make_series(const TempDir& t, const std::string& name, int count, int pages = 2) {
  // Built once and shared, so pages made here all hold the same bytes. Tests that must tell pages
  // apart by content use make_zip_chapter instead.
  static const std::string jpg = testing::colour_jpeg(24, 32);
  // Chapter folders are not zero-padded, so "Chapter 10" sorts before "Chapter 2" as text. A
  // series of ten or more therefore also checks that chapters are ordered by number.
  for (int c = 1; c <= count; ++c)
    for (int p = 1; p <= pages; ++p)
      t.file(name + "/Chapter " + std::to_string(c) + "/0" + std::to_string(p) + ".jpg", jpg);
  return t / name;
}

// Gives entry names in the order the archive stores them, which is the reading order the tests
// compare. An archive that cannot be opened gives an empty list.
std::vector<std::string> entries_of(const fs::path& archive) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  std::vector<std::string> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.emplace_back(zip_get_name(z, i, 0));
  // The archive was opened only for reading, so it is closed without writing anything back.
  zip_discard(z);
  return out;
}

// A stored ZIP chapter of distinct JPEG pages; gives the pages' bytes.
std::vector<std::string> make_zip_chapter(const fs::path& path, int pages) {
  std::vector<std::string> bytes;
  std::vector<testing::ZipEntry> entries;
  for (int p = 0; p < pages; ++p) {
    // The width grows with the page index, so each page has its own bytes and damage() can find
    // one page by searching for its content.
    bytes.push_back(testing::colour_jpeg(20 + p, 30));
    entries.push_back({.name = "0" + std::to_string(p + 1) + ".jpg", .data = bytes.back()});
  }
  testing::write_zip(path, entries);
  return bytes;
}

// Flips one byte in the middle of `page`'s stored bytes, so its CRC fails.
void damage(const fs::path& archive, const std::string& page) {
  // The search works because these chapters are stored uncompressed: a page's bytes appear in the
  // archive exactly as they were made.
  std::string raw = slurp(archive);
  auto at = raw.find(page);
  // A failed ASSERT in a helper returns from the helper only; the calling test carries on with the
  // archive unchanged.
  ASSERT_NE(at, std::string::npos);
  // Changing a byte in place keeps the file length and the offsets in the ZIP directory valid. The
  // archive still opens and lists the page, and the fault shows only when the page's data is read.
  raw[at + page.size() / 2] ^= 0x5a;
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << raw;
}

// Checks a finished volume with an outside tool chosen by extension: qpdf for PDF, epubcheck for
// EPUB, 7z for the rest. A pass gives an empty string and a failure gives the tool's output, so
// comparing with "" prints the reason. These tools must be installed where the tests run.
std::string check_volume(const fs::path& file) {
  std::string ext = file.extension().string();
  auto r = ext == ".pdf"    ? run("qpdf --check " + quoted(file))
           : ext == ".epub" ? run("java -jar /usr/share/java/epubcheck.jar " + quoted(file))
                            : run("7z t " + quoted(file));
  return r.status == 0 ? "" : r.out;
}

// 25 chapters at ten to a volume split as 10, 10 and 5. The last volume takes what is left over.
TEST(PackVolumes, TwentyFiveChaptersByTenAndASecondRunThatIsRefused) {
  TempDir t;
  auto series = make_series(t, "Blue Harbor", 25);
  Recorder progress;
  auto r = pack_volumes(series, 10, OutputFormat::Cbz, std::nullopt, progress.fn());
  ASSERT_TRUE(r.ok()) << *r.error;
  ASSERT_EQ(r.volumes.size(), 3u);
  const char* ranges[] = {"Ch. 1\u201310", "Ch. 11\u201320", "Ch. 21\u201325"};
  const std::uint64_t counts[] = {10, 10, 5};
  for (int i = 0; i < 3; ++i) {
    const auto& v = r.volumes[i];
    EXPECT_EQ(v.n, "0" + std::to_string(i + 1));
    EXPECT_EQ(v.range, ranges[i]);
    EXPECT_EQ(v.chapters, counts[i]);
    // Without a template the file name is the series slug, "_v" and the padded volume number,
    // inside a folder named after the format.
    EXPECT_EQ(v.file, (series / "volumes cbz" / ("blue-harbor_v0" + std::to_string(i + 1) + ".cbz")).string());
    EXPECT_TRUE(v.skipped_pages.empty());
    EXPECT_EQ(check_volume(v.file), "");
  }
  // Entry names hold the chapter's position in the volume, a page number that runs through the
  // whole volume, and the page's own name. Chapter 21 is the first of volume 3, hence 001, and
  // five chapters of two pages end at page 0010.
  EXPECT_EQ(entries_of(r.volumes[2].file).front(), "001_0001_01.jpg");
  EXPECT_EQ(entries_of(r.volumes[2].file).back(), "005_0010_02.jpg");

  // Every report inside its volume's band of 100, never going back.
  ASSERT_FALSE(progress.reports.empty());
  std::uint64_t last = 0;
  for (const auto& p : progress.reports) {
    // Three volumes at 100 steps each.
    EXPECT_EQ(p.total, 300u);
    EXPECT_GE(p.done, last);
    last = p.done;
    // Volume "02" has the band that starts at 100, so its reports must lie between 102 and 200.
    // Turning the number into a position works here because this run numbers its volumes from 1
    // without gaps.
    const std::uint64_t band = (std::stoul(p.number) - 1) * 100;
    EXPECT_TRUE(p.done >= band + 2 && p.done <= band + 100) << p.done << " " << p.number;
  }
  EXPECT_EQ(progress.reports.back().done, 300u);
  EXPECT_EQ(progress.reports.front().done, 2u);

  // The first volume's bytes are kept to show that the refused run did not rewrite the file.
  const std::string before = slurp(r.volumes[0].file);
  // The same call again meets volume 1's existing file at once, so it finishes no volume. The
  // progress callback is left empty, which pack_volumes has to accept.
  auto again = pack_volumes(series, 10, OutputFormat::Cbz, std::nullopt, {});
  EXPECT_EQ(again.error, "Output already exists: " + r.volumes[0].file +
                             ". Undo the previous Varnel operation or choose another format before organizing again.");
  EXPECT_TRUE(again.volumes.empty());
  EXPECT_EQ(slurp(r.volumes[0].file), before);
}

TEST(PackVolumes, RangesPerVolumeZeroAndFormats) {
  TempDir t;
  // Chapters 1 to 3, then the unnumbered "Extra" last.
  auto series = make_series(t, "Mixed", 3, 1);
  static const std::string jpg = testing::colour_jpeg(10, 10);
  t.file("Mixed/Extra/01.jpg", jpg);
  // Two to a volume gives chapters 1 and 2, then chapter 3 and "Extra". The template's {volume} is
  // filled without padding, so the second file ends in "Vol. 2" and not "Vol. 02".
  auto r = pack_volumes(series, 2, OutputFormat::Cbz, "{series} - Vol. {volume}", {});
  ASSERT_TRUE(r.ok()) << *r.error;
  ASSERT_EQ(r.volumes.size(), 2u);
  EXPECT_EQ(r.volumes[0].range, "Ch. 1\u20132");
  // Chapter 3 and the unnumbered "Extra": the list positions.
  EXPECT_EQ(r.volumes[1].range, "Ch. 3\u20134");
  EXPECT_TRUE(r.volumes[1].file.ends_with("volumes cbz/Mixed - Vol. 2.cbz"));

  // Zero chapters per volume acts as one per volume: four chapters give four volumes, and a single
  // chapter is still written as a range with both ends. The count also shows that the "volumes
  // cbz" folder from the run above is not taken for a chapter.
  auto one = pack_volumes(series, 0, OutputFormat::Epub, std::nullopt, {});
  ASSERT_TRUE(one.ok()) << *one.error;
  EXPECT_EQ(one.volumes.size(), 4u);
  EXPECT_EQ(one.volumes[0].range, "Ch. 1\u20131");
  EXPECT_EQ(check_volume(one.volumes[3].file), "");

  // The volume size equals the number of chapters, so a full last volume must not be followed by
  // an empty one.
  auto pdf = pack_volumes(series, 4, OutputFormat::Pdf, std::nullopt, {});
  ASSERT_TRUE(pdf.ok()) << *pdf.error;
  ASSERT_EQ(pdf.volumes.size(), 1u);
  EXPECT_EQ(check_volume(pdf.volumes[0].file), "");
}

TEST(PackVolumes, RefusalsAndFailures) {
  TempDir t;
  auto series = make_series(t, "S", 2);
  Recorder progress;
  // The CBR refusal comes after the output folder is made but before any progress is reported. The
  // folder is therefore left behind, empty.
  auto cbr = pack_volumes(series, 10, OutputFormat::Cbr, std::nullopt, progress.fn());
  EXPECT_EQ(cbr.error,
            "CBR output requires a RAR writer such as WinRAR/rar.exe; Varnel will not create a fake .cbr file.");
  EXPECT_TRUE(fs::is_directory(series / "volumes cbr"));
  EXPECT_TRUE(fs::is_empty(series / "volumes cbr"));
  EXPECT_TRUE(progress.reports.empty());

  EXPECT_EQ(pack_volumes(t / "nope", 1, OutputFormat::Cbz, std::nullopt, {}).error,
            "Not a folder: " + (t / "nope").string());
  t.dir("Empty");
  EXPECT_EQ(pack_volumes(t / "Empty", 1, OutputFormat::Cbz, std::nullopt, {}).error,
            "No chapters found in this folder");
  // A folder with only a text file still counts as a chapter. The run gets past the chapter
  // listing and fails later, at the volume that has no pages.
  t.file("Textual/Chapter 1/notes.txt");
  EXPECT_EQ(pack_volumes(t / "Textual", 1, OutputFormat::Cbz, std::nullopt, {}).error,
            "No readable pages found for volume 01");

  // A leftover temporary file never blocks the run.
  t.file("S/volumes cbz/s_v01.cbz.part", "left over");
  // The leftover carries the temporary name that volume 1 itself would use. The run must replace
  // it, finish the volume and leave no .part file behind.
  auto r = pack_volumes(series, 10, OutputFormat::Cbz, std::nullopt, {});
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_FALSE(fs::exists(series / "volumes cbz/s_v01.cbz.part"));
  EXPECT_EQ(check_volume(r.volumes[0].file), "");
}

TEST(PackVolumes, ARunThatFailsPartWayGivesTheVolumesItFinished) {
  TempDir t;
  auto series = make_series(t, "S", 3, 1);
  // Takes the name that the second of three volumes needs, so the run can finish volume 1 before
  // it is stopped.
  t.file("S/volumes cbz/s_v02.cbz", "someone else's");
  auto r = pack_volumes(series, 1, OutputFormat::Cbz, std::nullopt, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->starts_with("Output already exists: "));
  // An error and finished volumes can come back together, so a caller must read `volumes` even
  // when ok() is false. Volume 1 stays on disk, the file in the way is untouched, and volume 3 is
  // not started.
  ASSERT_EQ(r.volumes.size(), 1u);
  EXPECT_EQ(r.volumes[0].n, "01");
  EXPECT_TRUE(fs::exists(r.volumes[0].file));
  EXPECT_EQ(slurp(series / "volumes cbz/s_v02.cbz"), "someone else's");
  EXPECT_FALSE(fs::exists(series / "volumes cbz/s_v03.cbz"));
}

TEST(PackVolumes, APageDamagedAfterCollectionIsLeftOutInEveryFormat) {
  // Each format has its own writer output to check, and a new TempDir keeps the volumes of one
  // round out of the next.
  for (OutputFormat format : {OutputFormat::Cbz, OutputFormat::Epub, OutputFormat::Pdf}) {
    SCOPED_TRACE(std::string(format.extension()));
    TempDir t;
    auto pages = make_zip_chapter(t / "S/Chapter 1.cbz", 3);
    make_zip_chapter(t / "S/Chapter 2.cbz", 2);
    // Collection only looks at the directory; the CRC fails when the
    // writer reads the page.
    damage(t / "S/Chapter 1.cbz", pages[1]);
    Recorder progress;
    auto r = pack_volumes(t / "S", 2, format, std::nullopt, progress.fn());
    ASSERT_TRUE(r.ok()) << *r.error;
    ASSERT_EQ(r.volumes.size(), 1u);
    // pages[1] is the second page of the first chapter, so the skipped page is reported by its
    // entry name: chapter 001, page 0002, own name 02.jpg.
    EXPECT_EQ(r.volumes[0].skipped_pages, std::vector<std::string>{"001_0002_02.jpg"});
    EXPECT_EQ(r.volumes[0].chapters, 2u);
    EXPECT_EQ(check_volume(r.volumes[0].file), "");
    // Page numbers are given out at collection, before the damage is noticed. The lost page leaves
    // a gap at 0002, and the pages after it keep their numbers.
    if (format == OutputFormat::Cbz)
      EXPECT_EQ(entries_of(r.volumes[0].file),
                (std::vector<std::string>{"001_0001_01.jpg", "001_0003_03.jpg", "002_0004_01.jpg", "002_0005_02.jpg"}));
    // A skipped page must not make progress step back. The loop starts at 1 because each report is
    // compared with the one before it.
    for (std::size_t i = 1; i < progress.reports.size(); ++i)
      EXPECT_GE(progress.reports[i].done, progress.reports[i - 1].done);
  }

  TempDir t;
  auto pages = make_zip_chapter(t / "S/Chapter 1.cbz", 2);
  // With both pages damaged the volume has nothing left to hold. It fails as a whole, and neither
  // the finished file nor its .part file may remain.
  for (const auto& p : pages) damage(t / "S/Chapter 1.cbz", p);
  auto r = pack_volumes(t / "S", 1, OutputFormat::Cbz, std::nullopt, {});
  EXPECT_EQ(r.error, "No readable pages found for volume 01");
  EXPECT_FALSE(fs::exists(t / "S/volumes cbz/s_v01.cbz"));
  EXPECT_FALSE(fs::exists(t / "S/volumes cbz/s_v01.cbz.part"));
}

TEST(PackByPlan, ChoosesChaptersByNumberAndSkipsEmptyEntries) {
  TempDir t;
  auto series = make_series(t, "P", 33, 1);
  // Each entry is a volume number and its chapter numbers. The series has chapters 1 to 33, so
  // 32.5, 40 and 41 match nothing, and volume 5 ends up with no chapters at all.
  std::vector<PlanVolume> plan = {{4, {31, 32, 32.5, 33}}, {5, {40, 41}}, {6, {12, 11}}, {7, {2, 2}}, {0, {1}}};
  Recorder progress;
  auto r = pack_by_plan(series, plan, OutputFormat::Cbz, std::nullopt, false, false, progress.fn());
  ASSERT_TRUE(r.ok()) << *r.error;
  // Five entries give four results because volume 5 is dropped. Results after it move up by one,
  // so index 1 is volume 6.
  ASSERT_EQ(r.volumes.size(), 4u);
  EXPECT_EQ(r.volumes[0].n, "04");
  EXPECT_EQ(r.volumes[0].range, "Ch. 31\u201333");
  // 32.5 is passed over without an error, and the other three chapters are packed.
  EXPECT_EQ(r.volumes[0].chapters, 3u);
  // Chapters are packed in the plan's order and not sorted, and the range names the first and last
  // of them: 12, then 11.
  EXPECT_EQ(r.volumes[1].range, "Ch. 12\u201311");
  EXPECT_EQ(r.volumes[2].chapters, 2u);  // a number listed twice packs the chapter twice
  EXPECT_EQ(entries_of(r.volumes[2].file), (std::vector<std::string>{"001_0001_01.jpg", "002_0002_01.jpg"}));
  // Volume number 0 is valid and is padded like the others.
  EXPECT_EQ(r.volumes[3].n, "00");
  EXPECT_FALSE(fs::exists(series / "volumes cbz/p_v05.cbz"));
  // The empty entry at position 1 reports its band's end once.
  int at_200 = 0;
  for (const auto& p : progress.reports) {
    // The total counts plan entries, including the one that is skipped: five times 100.
    EXPECT_EQ(p.total, 500u);
    if (p.number == "05") {
      EXPECT_EQ(p.done, 200u);
      ++at_200;
    }
  }
  EXPECT_EQ(at_200, 1);

  // An empty plan gives no volumes, yet the output folder is still created.
  EXPECT_TRUE(pack_by_plan(series, {}, OutputFormat::Pdf, std::nullopt, false, false, {}).volumes.empty());
  EXPECT_TRUE(fs::is_directory(series / "volumes pdf"));
}

TEST(PackByPlan, UniqueNamesAndTheSeriesFolder) {
  TempDir t;
  auto series = make_series(t, "S", 2, 1);
  std::vector<PlanVolume> plan = {{1, {1, 2}}};
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    // With both flags set, volumes go straight into the series folder and a taken name gets a
    // number. The template "S" has no volume placeholder, so each of the three runs asks for the
    // same name and the later ones get " (2)" and " (3)".
    auto r = pack_by_plan(series, plan, OutputFormat::Cbz, "S", true, true, {});
    ASSERT_TRUE(r.ok()) << *r.error;
    files.push_back(fs::path(r.volumes[0].file).filename().string());
  }
  EXPECT_EQ(files, (std::vector<std::string>{"S.cbz", "S (2).cbz", "S (3).cbz"}));
  EXPECT_FALSE(fs::exists(series / "volumes cbz"));

  Recorder progress;
  // Volume 9 asks for chapter 50, which the series lacks, so it is skipped and reports the end of
  // its band, 100. Volume 1 then meets the CBR refusal before it reports anything.
  auto cbr = pack_by_plan(series, {{9, {50}}, {1, {1}}}, OutputFormat::Cbr, std::nullopt, false, false, progress.fn());
  EXPECT_TRUE(cbr.error->starts_with("CBR output requires"));
  ASSERT_EQ(progress.reports.size(), 1u);  // only the skipped entry before it
  EXPECT_EQ(progress.reports[0].done, 100u);
}

TEST(ChapterNumberText, WholeFractionalAndHuge) {
  // Whole numbers lose their decimal part and fractions keep their short form. 1e300 does not fit
  // a 64-bit integer, so it is held at the largest signed one.
  const std::pair<double, const char*> cases[] = {
      {12, "12"}, {12.0, "12"}, {10.5, "10.5"}, {0.1, "0.1"}, {-3, "-3"}, {1e300, "9223372036854775807"}, {0, "0"}};
  for (auto [n, text] : cases) EXPECT_EQ(chapter_number_text(n), text) << n;
  // Padding is a minimum width of two digits; longer numbers are not cut.
  EXPECT_EQ(volume_number_text(3), "03");
  EXPECT_EQ(volume_number_text(123), "123");
}

TEST(PlanRecords, Decoding) {
  // Numbers may come as JSON numbers or as strings, mixed in one list, and spaces around a string
  // are dropped. The unknown key "title" is ignored.
  auto ok = plan_volume_from_json(json::parse(R"({"n":"05","chapters":["12",13," 13.5 "],"title":"x"})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->n, 5u);
  EXPECT_EQ(ok->chapters, (std::vector<double>{12, 13, 13.5}));
  // A volume may also be a two-element array, read by position: number first, then chapters.
  auto pair = plan_volume_from_json(json::parse(R"([3, [10, 11]])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->n, 3u);
  EXPECT_EQ(pair->chapters, (std::vector<double>{10, 11}));
  // Volume strings may have a leading plus. Chapter strings take the wider float forms: exponents,
  // infinity in any of its accepted spellings, and a missing digit on either side of the point.
  auto plus = plan_volume_from_json(json::parse(R"({"n":" +7 ","chapters":["-1e2","INF",".5","5."]})"));
  ASSERT_TRUE(plus) << plus.error();
  EXPECT_EQ(plus->n, 7u);
  EXPECT_EQ(plus->chapters[0], -100);
  EXPECT_TRUE(std::isinf(plus->chapters[1]));
  EXPECT_EQ(plus->chapters[2], 0.5);
  EXPECT_EQ(plus->chapters[3], 5);

  // Messages are compared word for word. A volume number given as a JSON number must be a whole
  // number that fits 32 unsigned bits, so 2.0, -1 and 4294967296 all fail as a wrong type, while
  // the same values as strings get a parsing message. Values are read before missing parts are
  // noticed: {"chapters":["x"]} complains about the float and not about the absent `n`.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"n":2.0,"chapters":[]})", "data did not match any variant of untagged enum NumOrStr"},
      {R"({"n":-1,"chapters":[]})", "data did not match any variant of untagged enum NumOrStr"},
      {R"({"n":4294967296,"chapters":[]})", "data did not match any variant of untagged enum NumOrStr"},
      {R"({"n":true,"chapters":[]})", "data did not match any variant of untagged enum NumOrStr"},
      {R"({"n":"-1","chapters":[]})", "invalid digit found in string"},
      {R"({"n":"1.5","chapters":[]})", "invalid digit found in string"},
      {R"({"n":"+","chapters":[]})", "invalid digit found in string"},
      {R"({"n":"  ","chapters":[]})", "cannot parse integer from empty string"},
      {R"({"n":"4294967296","chapters":[]})", "number too large to fit in target type"},
      {R"({"n":1,"chapters":[""]})", "cannot parse float from empty string"},
      {R"({"n":1,"chapters":["1.2.3"]})", "invalid float literal"},
      {R"({"n":1,"chapters":["e5"]})", "invalid float literal"},
      {R"({"n":1,"chapters":[null]})", "data did not match any variant of untagged enum NumOrStr"},
      {R"({"n":1,"chapters":{}})", "invalid type: map, expected a sequence"},
      {R"({"chapters":[1]})", "missing field `n`"},
      {R"({"n":1})", "missing field `chapters`"},
      {R"({})", "missing field `n`"},
      {R"({"chapters":["x"]})", "invalid float literal"},
      {R"([])", "invalid length 0, expected struct PlanVolume with 2 elements"},
      {R"([1])", "invalid length 1, expected struct PlanVolume with 2 elements"},
      {R"(["x"])", "invalid digit found in string"},
      {R"([1, [], 3])", "invalid length 3, expected fewer elements in array"},
      {R"("5")", "invalid type: string \"5\", expected struct PlanVolume"},
      {R"(7)", "invalid type: integer `7`, expected struct PlanVolume"},
  };
  for (auto [text, message] : failures) {
    auto r = plan_volume_from_json(json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  EXPECT_EQ(plan_from_json(json::parse(R"({"n":1})")).error(), "invalid type: map, expected a sequence");
  // One bad entry fails the whole plan, with that entry's own message. The first entry also shows
  // that both forms may stand in one plan.
  EXPECT_EQ(plan_from_json(json::parse(R"([[1,[1]],{"n":1}])")).error(), "missing field `chapters`");
}

TEST(PlanRecords, VolumeResultKeysInOrder) {
  VolumeResult v{"03", "Ch. 1\u20132", 2, "/a/b.cbz", {}};
  EXPECT_EQ(to_json(v).dump(), R"({"n":"03","range":"Ch. 1–2","chapters":2,"file":"/a/b.cbz"})");
  // `skipped_pages` appears in the JSON only when there is something in it, so the first dump
  // above has no such key.
  v.skipped_pages = {"001_0002_02.jpg"};
  EXPECT_EQ(to_json(v).dump(),
            R"({"n":"03","range":"Ch. 1–2","chapters":2,"file":"/a/b.cbz","skipped_pages":["001_0002_02.jpg"]})");
}

TEST(OrganizeCandidates, SkipsHiddenGeneratedAndChapterFoldersAndSortsByLowerCaseTitle) {
  TempDir t;
  // Of these eight folders only beta, Alpha and alpha count as series; the other five are refused
  // by name although each holds a chapter. The file system must tell upper from lower case, or
  // Alpha and alpha become one folder.
  for (const char* name :
       {"beta", "Alpha", "alpha", ".hidden", "volumes cbz", "chapters", "optimized webp (x)", "Chapter 12"})
    t.chapter(std::string(name) + "/Ch 1");
  // Has neither chapters nor images, so it must not be listed.
  t.dir("empty series");
  // Images lying directly in a series folder count together as one chapter.
  t.file("Loose/01.jpg");
  t.file("Loose/02.jpg");
  t.chapter("Done/Ch 1");
  // A volume inside a generated output folder is what marks a series as organized.
  testing::make_zip(t / "Done/volumes cbz/Done v01.cbz", {"001_0001_1.jpg"});
  auto r = organize_candidates_for(t.path());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> titles;
  for (const auto& c : *r) titles.push_back(c.title);
  // "Alpha" and "alpha" keep the folder listing's order between them.
  ASSERT_EQ(titles.size(), 5u);
  EXPECT_TRUE((titles[0] == "Alpha" && titles[1] == "alpha") || (titles[0] == "alpha" && titles[1] == "Alpha"));
  EXPECT_EQ(std::vector<std::string>(titles.begin() + 2, titles.end()),
            (std::vector<std::string>{"beta", "Done", "Loose"}));
  EXPECT_EQ((*r)[4].chapters, 1u);
  EXPECT_FALSE((*r)[4].organized);
  EXPECT_TRUE((*r)[3].organized);
  EXPECT_EQ((*r)[2].path, (t / "beta").string());
  EXPECT_EQ(to_json((*r)[2]).dump(),
            R"({"title":"beta","path":")" + (t / "beta").string() + R"(","chapters":1,"organized":false})");

  EXPECT_EQ(organize_candidates_for(t / "nope").error(), "Not a folder: " + (t / "nope").string());
}

TEST(PlanCompleteness, CountsPlanNumbersAndRenumbersChaptersInsideVolumes) {
  TempDir t;
  for (const char* ch : {"Ch 1", "Ch 2", "Ch 10.5"}) t.chapter(std::string("Loose/") + ch, 1);
  // Volume 1 lists chapter 2 twice and both count: four expected, three present, only 3 missing.
  // 10.5000001 still finds chapter 10.5, so numbers are matched with a small tolerance. A volume
  // with no chapters expects nothing and misses nothing.
  auto loose = plan_completeness_blocking(t / "Loose", {{1, {1, 2, 3, 2}}, {2, {10.5000001}}, {3, {}}});
  ASSERT_TRUE(loose) << loose.error();
  ASSERT_EQ(loose->size(), 3u);
  EXPECT_EQ((*loose)[0].expected, 4u);
  EXPECT_EQ((*loose)[0].present, 3u);
  EXPECT_EQ((*loose)[0].missing, std::vector<double>{3});
  EXPECT_EQ((*loose)[1].present, 1u);
  EXPECT_EQ((*loose)[2].expected, 0u);
  EXPECT_TRUE((*loose)[2].missing.empty());

  // Three unnamed chapter folders inside "Vol 2" take the plan's 7, 8, 9.
  testing::make_zip(t / "Three/volumes cbz/Vol 2.cbz", {"a/1.jpg", "b/1.jpg", "c/1.jpg"});
  auto three = plan_completeness_blocking(t / "Three", {{2, {7, 8, 9}}});
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ((*three)[0].present, 3u);
  EXPECT_TRUE((*three)[0].missing.empty());
  // Only two folders for three planned numbers: they take 7 and 8 in order, which leaves 9
  // missing.
  testing::make_zip(t / "Two/volumes cbz/Vol 2.cbz", {"a/1.jpg", "b/1.jpg"});
  auto two = plan_completeness_blocking(t / "Two", {{2, {7, 8, 9}}});
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[0].missing, std::vector<double>{9});

  EXPECT_EQ(plan_completeness_blocking(t / "nope", {}).error(), "Not a folder: " + (t / "nope").string());
}

TEST(UndoOrganize, DeletesOnlyVolumeFilesOfTheSeriesOutput) {
  TempDir t;
  auto a = t.file("A/volumes cbz/a1.cbz");
  // Both the folder name and the extension differ in case from what packing writes, and the file
  // must still count as output.
  auto b = t.file("A/Volumes CBZ/A2.CBZ");
  auto other = t.file("B/volumes cbz/b1.cbz");
  // Each of the next three breaks one condition: a folder name without a format, a file outside an
  // output folder, and an extension that is no volume format.
  auto plain = t.file("A/volumes/a3.cbz");
  auto root = t.file("A/A v4.cbz");
  auto text = t.file("A/volumes cbz/notes.txt");
  // Makes B's volume reachable through a path that looks as if it lies inside A.
  fs::create_directory_symlink(t / "B/volumes cbz", t / "A/volumes link");

  // The result counts files really deleted. The path that does not exist is passed over without an
  // error, so three paths give 2, and repeating the call gives 0.
  auto first = undo_organize_blocking(t / "A", {a.string(), (t / "A/volumes cbz/gone.cbz").string(), b.string()});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 2u);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(*undo_organize_blocking(t / "A", {a.string(), b.string()}), 0u);
  EXPECT_EQ(*undo_organize_blocking(t / "A", {}), 0u);

  // Each path is tried in a call of its own, so one refusal cannot hide another.
  for (const auto& refused : {other, plain, root, text, t / "A/volumes link/b1.cbz"}) {
    auto r = undo_organize_blocking(t / "A", {refused.string()});
    EXPECT_EQ(r.error(), "Refusing to delete a file outside Varnel output: " + refused.string());
  }
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(plain));
  // The series folder is opened before the list is looked at, so a missing folder is an error even
  // with nothing to delete.
  EXPECT_TRUE(undo_organize_blocking(t / "nope", {}).error().starts_with("Could not open series folder: "));
}

}  // namespace
}  // namespace varnel::organize
