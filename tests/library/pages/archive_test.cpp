/*
 * Checks reading entries from archives: ZIP by index through ZipReader, the other formats front to
 * back through EntryStream, and the bounded child process run_capture. Inputs are built in memory,
 * made by the system's archivers or taken from fixtures, then read back and compared byte for byte
 * or expected to fail for a given reason. The last tests cover memory: big pages read at the same
 * time must share one decompression budget, and a big entry must begin like an image to be
 * accepted.
 */
#include "library/pages/archive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "library/pages/pages.h"
#include "library/pages/read_budget.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/support/fixtures.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using archive::EntryStream;
using archive::MAX_ENTRY_BYTES;
using archive::read_failure_text;
using archive::ReadFailure;
using archive::ZipReader;
using testing::TempDir;
using testing::ZipEntry;

// The text repeats every 13 bytes, since 7 and 13 share no factor, so it compresses well. The seed
// shifts its letters, which keeps files with different seeds apart.
std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 13);
  return s;
}

TEST(ZipReader, ReadsStoredDeflateAndZstandardEntriesAndChecksThem) {
  TempDir t;
  const std::string body = pattern(70000, 'a');
  using F = ReadFailure;
  struct Case {
    const char* what;
    ZipEntry entry;
    // Tells whether the entry can be decoded at all. Damaged and oversized entries still count as
    // readable, because their faults show only when they are read.
    bool readable;
    std::optional<F> fails;  // none: reads back intact
  };
  // The optional size and checksum replace the true values in the ZIP records, which lets an
  // intact body contradict its own header. Declaring too much is as wrong as declaring too little.
  std::vector<Case> cases = {
      {"stored", {"a.jpg", body, 0}, true, {}},
      {"deflate", {"b.jpg", body, 8}, true, {}},
      {"zstd", {"c.jpg", body, 93}, true, {}},
      {"zstd, empty", {"d.jpg", "", 93}, true, {}},
      {"zstd, wrong crc", {"e.jpg", body, 93, 0, false, std::nullopt, 0x1234}, true, F::Damaged},
      {"zstd, declared smaller", {"f.jpg", body, 93, 0, false, 100}, true, F::Damaged},
      {"zstd, declared larger", {"g.jpg", body, 93, 0, false, 80000}, true, F::Damaged},
      {"stored, wrong crc", {"h.jpg", body, 0, 0, false, std::nullopt, 0x1234}, true, F::Damaged},
      {"deflate, declared smaller", {"i.jpg", body, 8, 0, false, 100}, true, F::Damaged},
      {"huge declared size", {"j.jpg", body, 0, 0, false, 0xFFFFFFF0u}, true, F::TooLarge},
      {"zstd, huge declared size", {"k.jpg", body, 93, 0, false, 0xFFFFFFF0u}, true, F::TooLarge},
      {"encrypted", {"l.jpg", body, 0, 0, true}, false, F::Unsupported},
      {"unknown method", {"m.jpg", body, 77}, false, F::Unsupported},
  };
  // All cases share one archive, so index i is case i, and a bad entry must not disturb the ones
  // after it.
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  testing::write_bytes(t / "v.cbz", testing::zip_bytes(entries));
  auto zip = ZipReader::open(t / "v.cbz");
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->count(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zip->name(i), c.entry.name);
    EXPECT_EQ(zip->readable(i), c.readable);
    // NoPages is not among the expected reasons, so a read that fails without setting a reason is
    // caught.
    F why = F::NoPages;
    auto got = zip->read(i, MAX_ENTRY_BYTES, &why);
    if (!c.fails) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.entry.data);
    } else {
      EXPECT_FALSE(got);
      EXPECT_EQ(why, *c.fails) << read_failure_text(why);
    }
  }
  F why = F::NoPages;
  // Valid indexes end at count - 1, so count itself is the first missing one.
  EXPECT_FALSE(zip->read(cases.size(), MAX_ENTRY_BYTES, &why));
  EXPECT_EQ(why, F::Missing);
  // The bound applies to what the entry declares, before anything is read.
  EXPECT_FALSE(zip->read(0, 1000, &why));
  EXPECT_EQ(why, F::TooLarge);
  // Entry 2 is the zstd one and declares 70000 bytes, so 1000 is refused for compressed entries
  // too. The reason pointer may be left out.
  EXPECT_FALSE(zip->read(2, 1000));
  // The limit is inclusive: an entry of exactly that size is read.
  EXPECT_TRUE(zip->read(2, body.size()));
}

TEST(ZipReader, TellsFoldersAndLinksAndRefusesNonZip) {
  TempDir t;
  testing::write_bytes(t / "v.zip", testing::zip_bytes({
                                        {"dir/", ""},
                                        {"win\\", ""},
                                        {"link.jpg", "target.jpg", 0, 0120777},
                                        {"file.jpg", "x", 0, 0100644},
                                        {"dos.jpg", "x"},
                                    }));
  auto zip = ZipReader::open(t / "v.zip");
  ASSERT_TRUE(zip);
  std::vector<bool> got;
  for (std::uint64_t i = 0; i < zip->count(); ++i) got.push_back(zip->is_folder_or_link(i));
  // The first two are folders by their trailing slash or backslash, and the third is a symbolic
  // link by its Unix mode 0120777. An entry without a mode, like dos.jpg, counts as a file.
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, false, false}));
  testing::write_bytes(t / "not.zip", "just text");
  EXPECT_FALSE(ZipReader::open(t / "not.zip"));
  EXPECT_FALSE(ZipReader::open(t / "missing.zip"));
  // The reason comes back for the message that names the file.
  testing::write_bytes(t / "seven.cbz", std::string("7z\xBC\xAF\x27\x1C", 6) + "rest");
  std::string why;
  EXPECT_FALSE(ZipReader::open(t / "seven.cbz", &why));
  // The texts are compared exactly, capitals included: a 7z signature and plain text give
  // different wordings.
  EXPECT_EQ(why, "not a ZIP archive");
  EXPECT_FALSE(ZipReader::open(t / "not.zip", &why));
  EXPECT_EQ(why, "Not a zip archive");
  EXPECT_FALSE(ZipReader::open(t / "missing.zip", &why));
  EXPECT_EQ(why, "No such file");
}

// Every format the system's archivers can write, read back entry by entry.
TEST(EntryStream, ReadsArchivesMadeBySystemTools) {
  TempDir t;
  auto src = t.dir("src");
  std::map<std::string, std::string> files = {
      {"a.jpg", pattern(3000, 'a')}, {"b.png", pattern(5000, 'b')}, {"c.txt", "notes"}};
  for (const auto& [n, b] : files) t.file("src/" + n, b);
  struct Format {
    const char* tool;
    const char* file;
    const char* cmd;
  };
  // The commands run inside src and write to its parent, so an archive does not end up among its
  // own inputs.
  const Format formats[] = {
      {"7z", "x.7z", "7z a -ms=on ../x.7z a.jpg b.png c.txt"},
      {"tar", "x.tar", "tar cf ../x.tar a.jpg b.png c.txt"},
      {"tar", "x.tar.gz", "tar czf ../x.tar.gz a.jpg b.png c.txt"},
      {"tar", "x.tar.bz2", "tar cjf ../x.tar.bz2 a.jpg b.png c.txt"},
      {"lha", "x.lzh", "lha a ../x.lzh a.jpg b.png c.txt"},
      {"arj", "x.arj", "arj a ../x.arj a.jpg b.png c.txt"},
      {"arc", "x.arc", "arc a ../x.arc a.jpg b.png c.txt"},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.file);
    if (!testing::have_tool(f.tool)) {
      // A missing tool fails the test instead of skipping the format unnoticed, and the loop goes
      // on with the others.
      ADD_FAILURE() << f.tool << " is not installed (scripts/packages.txt)";
      continue;
    }
    ASSERT_TRUE(testing::sh_in(src, f.cmd));
    auto kind = archive_format_for_path((t / f.file).string());
    ASSERT_TRUE(kind);
    auto s = archive::open_stream(t / f.file, *kind);
    ASSERT_TRUE(s);
    std::map<std::string, std::string> seen;
    while (s->next() == EntryStream::Step::Entry) {
      if (!s->is_file()) continue;
      auto bytes = s->read();
      ASSERT_TRUE(bytes) << s->name();
      seen[s->name()] = *bytes;
    }
    // Comparing maps checks names and contents at once, whatever the order of the entries. c.txt
    // is among them, so the stream does not filter for images.
    EXPECT_EQ(seen, files);
    // A read bounded below the entry's size is refused.
    s = archive::open_stream(t / f.file, *kind);
    // The first stream has run to its end, so a new one is opened. Its first entry has to be an
    // image, as the 5 bytes of c.txt would fit within 100.
    ASSERT_EQ(s->next(), EntryStream::Step::Entry);
    EXPECT_FALSE(s->read(100));
  }
}

TEST(EntryStream, ReadsRarFixturesLikeBsdtar) {
  TempDir t;
  struct Case {
    const char* file;
    const char* entry;
  };
  const Case cases[] = {{"rar.rar", "test.txt"},
                        {"rar_compress_normal.rar", "LibarchiveAddingTest.html"},
                        {"rar_filter.rar", "bsdcat.exe"},
                        {"rar5_stored.rar", "helloworld.txt"},
                        {"rar5_compressed.rar", "test.bin"},
                        {"rar5_multiple_files_solid.rar", "test4.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    VARNEL_FIXTURE(rar, std::string("archives/") + c.file);
    // bsdtar extracts the same entry to a file, which serves as the expected content.
    ASSERT_TRUE(testing::sh_in(t.path(), "{ bsdtar -xOf '" + rar.string() + "' '" + c.entry + "' > want; }"));
    auto s = archive::open_stream(rar, ArchiveKind::Rar);
    ASSERT_TRUE(s);
    std::optional<std::string> got;
    // Entries before the wanted one are passed over without reading. In the solid archive the
    // stream must still carry their data forward for test4.bin to come out right.
    while (!got && s->next() == EntryStream::Step::Entry)
      if (s->name() == c.entry) got = s->read();
    ASSERT_TRUE(got);
    auto want = testing::read_all(t / "want");
    // Without this, an empty reference and an empty read would pass as equal.
    EXPECT_FALSE(want.empty());
    // A plain truth check keeps binary contents out of the failure message, which gives the sizes
    // instead.
    EXPECT_TRUE(*got == want) << got->size() << " bytes, want " << want.size();
  }
}

TEST(EntryStream, CorruptAndWrongArchivesFailWithoutCrashing) {
  TempDir t;
  auto src = t.dir("src");
  t.file("src/a.jpg", pattern(200000, 'q'));
  t.file("src/b.jpg", pattern(200000, 'r'));
  ASSERT_TRUE(testing::sh_in(src, "7z a ../x.7z a.jpg b.jpg && tar czf ../x.tar.gz a.jpg b.jpg"));
  for (const char* name : {"x.7z", "x.tar.gz"}) {
    SCOPED_TRACE(name);
    auto whole = testing::read_all(t / name);
    testing::write_bytes(t / (std::string("cut-") + name), whole.substr(0, whole.size() / 2));
    auto kind = archive_format_for_path(name);
    auto s = archive::open_stream(t / (std::string("cut-") + name), *kind);
    bool complete = false;
    // Either outcome is fine, failing to open or breaking off later. A 7z file keeps its index at
    // the end, so the cut removes it, while a tar.gz can be read up to the cut.
    if (s) {
      bool all_read = true;
      EntryStream::Step step;
      while ((step = s->next()) == EntryStream::Step::Entry) all_read = s->read().has_value() && all_read;
      // Reaching the end is not enough: a stream that ends normally after an unreadable entry does
      // not count as complete.
      complete = step == EntryStream::Step::End && all_read;
    }
    EXPECT_FALSE(complete);
  }
  testing::write_bytes(t / "text.7z", "not an archive at all");
  EXPECT_FALSE(archive::open_stream(t / "text.7z", ArchiveKind::SevenZip));
  testing::write_bytes(t / "text.arj", "not an archive at all");
  auto s = archive::open_stream(t / "text.arj", ArchiveKind::Arj);
  EXPECT_TRUE(!s || s->next() != EntryStream::Step::Entry);
}

// The arguments are the command, the most output bytes accepted and the time limit in
// milliseconds. Breaking either limit or exiting with a nonzero status discards the output already
// captured.
TEST(RunCapture, BoundsOutputTimeAndStatus) {
  EXPECT_EQ(archive::run_capture({"/bin/sh", "-c", "printf hello"}, 100, 5000), "hello");
  EXPECT_FALSE(archive::run_capture({"/bin/sh", "-c", "printf hello; exit 3"}, 100, 5000));
  // yes writes without end, so it passes 1000 bytes long before the five seconds are over.
  EXPECT_FALSE(archive::run_capture({"/bin/sh", "-c", "yes"}, 1000, 5000));
  EXPECT_FALSE(archive::run_capture({"/bin/sh", "-c", "sleep 5"}, 100, 200));
  EXPECT_FALSE(archive::run_capture({"/nonexistent/tool"}, 100, 1000));
}

// The peak resident size of this process so far.
std::uint64_t peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports this value in KiB. It is a high-water mark that does not fall, so only its
  // growth between two calls means anything.
  return static_cast<std::uint64_t>(u.ru_maxrss) * 1024;
}

// A 1 MB CBZ holding 250 MB pages: one that starts like a PNG and one of
// zeros only, read by eight requests at once each.
TEST(LargeEntries, EightHugePagesAtOnceStayWithinTheBudget) {
  TempDir t;
  constexpr std::uint32_t kHuge = 250'000'000;
  // The zeros follow the data, so the 8 signature bytes plus kHuge - 8 zeros make exactly
  // 250,000,000 bytes. Long runs of zeros deflate to almost nothing, which keeps the file below 2
  // MiB.
  testing::write_bytes(t / "big.cbz",
                       testing::zip_bytes({
                           {.name = "001.png", .data = "\x89PNG\r\n\x1a\n", .method = 8, .zeros = kHuge - 8},
                           {.name = "002.jpg", .method = 8, .zeros = kHuge},
                       }));
  ASSERT_LT(fs::file_size(t / "big.cbz"), 1u << 21);
  Chapter ch;
  ch.path = t / "big.cbz";
  ch.kind = ChapterKind::Archive;
  // Taken once the archive is written, so building it is not counted. Eight pages held at once
  // would take 2 GB, far above the 600 MiB of growth allowed below.
  const auto before = peak_rss_bytes();
  std::atomic<int> images{0}, zeros{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i)
    readers.emplace_back([&, i] {
      // Even threads read the PNG and odd ones the zeros, eight of each.
      if (i % 2 == 0) {
        auto p = read_page_loc(ch, PageZip{0, "001.png"});
        if (p && p->bytes.size() == kHuge) ++images;
      } else if (!read_page_loc(ch, PageZip{1, "002.jpg"})) {
        ++zeros;  // refused: not an image
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(images, 8);
  EXPECT_EQ(zeros, 8);
  ReadFailure why = ReadFailure::NoPages;
  EXPECT_FALSE(read_page_loc(ch, PageZip{1, "002.jpg"}, &why));
  EXPECT_EQ(why, ReadFailure::NotAnImage);
  // Every grant has been handed back, those of the refused reads included.
  EXPECT_EQ(decompress_budget().in_use(), 0u);
#if !defined(__SANITIZE_ADDRESS__)
  // (The sanitizer's allocator keeps freed blocks for a while.)
  EXPECT_LT(peak_rss_bytes() - before, 600ull << 20)
      << "peak grew by " << ((peak_rss_bytes() - before) >> 20) << " MiB";
#endif
}

TEST(LargeEntries, SmallPagesAndOtherFormatsStillRead) {
  // Under the size that asks for an image signature, any bytes are a page.
  TempDir t;
  testing::write_bytes(t / "a.cbz", testing::zip_bytes({{.name = "001.jpg", .method = 8, .zeros = 1000}}));
  auto zip = ZipReader::open(t / "a.cbz");
  ASSERT_TRUE(zip);
  // These are zeros like the big 002.jpg above, but 1000 bytes are too few for the signature check
  // to apply.
  auto small = zip->read(0);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 1000u);
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would stop at the first one. The last
  // literal is split because the f of "ftyp" is a hex digit and would join the escape before it.
  for (const std::string& head : {"\xFF\xD8\xFF\xE0"s, "\x89PNG\r\n\x1A\n"s, "GIF89a"s, "RIFF\0\0\0\0WEBPVP8 "s, "BM"s,
                                  "\0\0\0\x1C"
                                  "ftypavif"s})
    EXPECT_TRUE(archive::starts_like_image(head)) << head;
  EXPECT_FALSE(archive::starts_like_image(std::string(16, '\0')));
  EXPECT_FALSE(archive::starts_like_image("PK\3\4 not a page"));
}

TEST(DecompressBudget, WaitsInTurnAndGrantsAnOversizedAskTheWholeBudget) {
  DecompressBudget budget(100);
  // Held in an optional so that the grant can be given back at a chosen moment with reset.
  auto a = std::make_optional(budget.acquire(60));
  std::atomic<bool> got{false};
  std::thread t([&] {
    // The ask is cut down to the budget's 100, since waiting for 500 would never end. With 60
    // taken only 40 are free, so it blocks.
    auto b = budget.acquire(500);  // more than all: waits for the budget to be empty
    got = true;
    EXPECT_EQ(budget.in_use(), 100u);
  });
  // Gives the thread time to reach acquire, so that the check below sees it waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  a.reset();
  t.join();
  EXPECT_TRUE(got);
  // The second grant ended with the thread's scope, so after the join nothing is held.
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace varnel::library
