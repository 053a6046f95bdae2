#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "library/pages/archive_cache.h"
#include "library/pages/page_epoch.h"
#include "library/pages/pages.h"
#include "library/reader/b64url.h"
#include "library/reader/reader_commands.h"
#include "library/reader/reader_scheme.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/support/fixtures.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipEntry;

// Only label, path and kind are set. A test that wants a chapter inside an archive fills in inner
// afterwards.
Chapter chapter_of(const fs::path& p, ChapterKind kind) {
  Chapter c;
  c.label = p.filename().string();
  c.path = p;
  c.kind = kind;
  return c;
}

// Folder pages yield just the file name, archive pages the stored entry name with its folders.
// Expected lists therefore read "1.jpg" for a folder but "a/2.jpg" for a ZIP.
std::vector<std::string> names_of(const std::vector<PageLoc>& locs) {
  std::vector<std::string> out;
  for (const auto& l : locs) {
    if (auto f = std::get_if<PageFile>(&l)) out.push_back(f->path.filename().string());
    if (auto z = std::get_if<PageZip>(&l)) out.push_back(z->name);
    if (auto o = std::get_if<PageOther>(&l)) out.push_back(o->name);
  }
  return out;
}

// A RAR5 fixture with its ".bin" entries renamed ".jpg" (no RAR writer
// exists here): every header whose CRC-32 checks out is found, the names
// are patched and the CRCs of the headers holding them recomputed.
std::string rar5_with_jpg_names(const std::string& in) {
  std::string b = in;
  // memcpy is used because a header can start at any offset, where a direct 32-bit read could be
  // misaligned.
  auto u32 = [&](std::size_t p) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + p, 4);
    return v;
  };
  auto crc = [&](std::size_t p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data() + p), n));
  };
  // Headers have to be collected before the names change, since a matching CRC is the only thing
  // that identifies them.
  std::vector<std::pair<std::size_t, std::size_t>> headers;  // crc position, covered length
  // Every offset is tried as a possible header start: four CRC bytes, then a size, then the header
  // body.
  for (std::size_t p = 0; p + 5 < b.size(); ++p) {
    std::uint64_t size = 0;
    std::size_t q = p + 4, shift = 0;
    // The size is stored in groups of seven bits, lowest first, with the top bit meaning that more
    // follows; at most four bytes are read. For example, 0x8A 0x01 gives 10 + 128 = 138.
    while (q < b.size() && shift < 28) {
      auto c = static_cast<unsigned char>(b[q++]);
      size |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      shift += 7;
      if (!(c & 0x80)) break;
    }
    // The CRC covers the size bytes as well as the body, so a two-byte size of 138 gives a covered
    // length of 140. Candidates reaching past the end of the data are dropped before the CRC is
    // computed over them.
    std::size_t len = q - (p + 4) + size;
    if (size == 0 || p + 4 + len > b.size()) continue;
    if (crc(p + 4, len) == u32(p)) headers.emplace_back(p, len);
  }
  // Both extensions are four bytes long, so the recorded offsets and lengths stay valid.
  for (std::size_t at = 0; (at = b.find(".bin", at)) != std::string::npos; at += 4) b.replace(at, 4, ".jpg");
  for (auto [p, len] : headers) {
    std::uint32_t v = crc(p + 4, len);
    std::memcpy(b.data() + p, &v, 4);
  }
  return b;
}

TEST(Pages, FolderPagesInByteOrderSkippingNonPages) {
  TempDir t;
  // Five names must drop out: the text file, the name that is not valid UTF-8, the "._" file, the
  // directory called sub.jpg and the dangling link 4.jpg. The link to a real file stays and is
  // read under its own name, 3.jpg.
  for (const char* n : {"2.jpg", "10.jpg", "a.png", "B.png", "1.jpg", "notes.txt", "bad\xff.jpg", "._1.jpg"})
    t.file(std::string("ch/") + n, n);
  t.dir("ch/sub.jpg");
  t.file("elsewhere/target.jpg", "linked");
  fs::create_symlink(t / "elsewhere/target.jpg", t / "ch/3.jpg");
  fs::create_symlink(t / "nowhere.jpg", t / "ch/4.jpg");
  Chapter ch = chapter_of(t / "ch", ChapterKind::Folder);
  auto locs = chapter_page_locs(ch);
  // Byte order puts "1.jpg" before "10.jpg" because '.' is lower than '0', and capitals before
  // small letters.
  EXPECT_EQ(names_of(locs), (std::vector<std::string>{"1.jpg", "10.jpg", "2.jpg", "3.jpg", "B.png", "a.png"}));
  auto linked = read_page_loc(ch, locs[3]);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->bytes, "linked");
  EXPECT_EQ(linked->name, "3.jpg");
  // An index past the end gives the last page, whereas a chapter without a folder on disk gives
  // nothing.
  auto last = chapter_page(ch, 99);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "a.png");
  EXPECT_EQ(last->count, 6u);
  EXPECT_FALSE(chapter_page(chapter_of(t / "elsewhere-missing", ChapterKind::Folder), 0));
}

TEST(Pages, ZipPagesSkipFoldersLinksAndLockedEntries) {
  TempDir t;
  // The .cbr name holds a ZIP, so the content has to decide which reader is used.
  testing::write_bytes(t / "v.cbr", testing::zip_bytes({
                                        {"b/2.jpg", "b2"},
                                        {"dir.jpg/", ""},
                                        {"link.jpg", "2.jpg", 0, 0120777},
                                        {"locked.jpg", "x", 0, 0, true},
                                        {"a/10.jpg", "a10", 93},
                                        {"a/2.jpg", "a2", 8},
                                        {"A/1.jpg", "A1"},
                                        {"readme.txt", "x"},
                                    }));
  Chapter ch = chapter_of(t / "v.cbr", ChapterKind::Archive);
  auto locs = chapter_page_locs(ch);
  ASSERT_EQ(names_of(locs), (std::vector<std::string>{"A/1.jpg", "a/10.jpg", "a/2.jpg", "b/2.jpg"}));
  // The index is the position in the archive's own listing, counting skipped entries: a/10.jpg is
  // the fifth entry, hence 4, although it is the second page.
  EXPECT_EQ(std::get<PageZip>(locs[1]).index, 4u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : locs) {
    auto p = read_page_loc(ch, l);
    ASSERT_TRUE(p);
    got.emplace_back(p->name, p->bytes);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"1.jpg", "A1"}, {"10.jpg", "a10"}, {"2.jpg", "a2"}, {"2.jpg", "b2"}}));
  // An inner chapter keeps only its folder.
  ch.inner = "a";
  EXPECT_EQ(names_of(chapter_page_locs(ch)), (std::vector<std::string>{"a/10.jpg", "a/2.jpg"}));
  // A .cbz that is not a ZIP goes to the other reader and has no pages.
  testing::write_bytes(t / "fake.cbz", "not a zip");
  EXPECT_TRUE(chapter_page_locs(chapter_of(t / "fake.cbz", ChapterKind::Archive)).empty());
}

TEST(Pages, OtherArchivesStreamTheFirstEntryOfARepeatedName) {
  TempDir t;
  t.file("one/p.jpg", "first");
  t.file("two/p.jpg", "second");
  t.file("two/\xff.jpg", "odd");
  ASSERT_TRUE(testing::sh_in(t / "one", "tar cf ../d.tar p.jpg"));
  // tar's r mode appends, which leaves two entries named p.jpg in one archive. Octal 377 is the
  // byte \xff, so the last name is not valid UTF-8.
  ASSERT_TRUE(testing::sh_in(t / "two", "tar rf ../d.tar p.jpg $(printf '\\377').jpg"));
  Chapter ch = chapter_of(t / "d.tar", ChapterKind::Archive);
  auto locs = chapter_page_locs(ch);
  EXPECT_EQ(names_of(locs), (std::vector<std::string>{"p.jpg", "p.jpg", "\xff.jpg"}));
  auto odd = read_page_loc(ch, locs[2]);
  ASSERT_TRUE(odd);
  // A name that is not valid UTF-8 is replaced by "page", while the bytes are still found through
  // the raw name.
  EXPECT_EQ(odd->name, "page");
  EXPECT_EQ(odd->bytes, "odd");
  // Entries here are looked up by name alone, so the second p.jpg can be listed but not reached.
  auto p = read_page_loc(ch, PageOther{"p.jpg"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, "first");
  EXPECT_FALSE(read_page_loc(ch, PageOther{"missing.jpg"}));
}

TEST(Pages, SolidRarChapterStreamsThreePagesThenExtractsOnce) {
  VARNEL_FIXTURE(fixture, "archives/rar5_multiple_files_solid.rar");
  TempDir t;
  // Points the cache at a directory that does not exist yet, so its appearance shows the moment of
  // extraction.
  archive_cache::testing::reset(t / "cache" / "archives");
  testing::write_bytes(t / "S" / "Vol 1.cbr", rar5_with_jpg_names(testing::read_all(fixture)));
  auto series = (t / "S").string();
  // The expected bytes come from bsdtar and the unpatched fixture, where the entries still end in
  // .bin. Page index i corresponds to test(i+1).bin.
  auto want = [&](int i) {
    EXPECT_TRUE(testing::sh_in(t.path(),
                               "{ bsdtar -xOf '" + fixture.string() + "' test" + std::to_string(i) + ".bin > want; }"));
    return testing::read_all(t / "want");
  };
  for (int i = 0; i < 4; ++i) {
    auto r = reader_scheme_response("reader://localhost/?p=" + b64url_encode(series) + "&c=0&pg=" + std::to_string(i));
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_TRUE(r.body == want(i + 1)) << i;
    // Requests 0 to 2 must leave no cache directory behind; the fourth one, i == 3, creates it.
    EXPECT_EQ(fs::exists(t / "cache" / "archives"), i == 3) << i;
  }
  archive_cache::testing::reset(std::nullopt);
}

// A series of three folder chapters, plus one without pages.
struct Series {
  TempDir t;
  fs::path path;
  // Each page body spells out its place counted from one: chapter index 1, page index 3 reads
  // "c2p4". A wrong chapter or page is thus visible in the body itself.
  Series() {
    path = t.dir("Series");
    for (int c = 1; c <= 3; ++c)
      for (int p = 1; p <= 4; ++p)
        t.file("Series/Ch " + std::to_string(c) + "/" + std::to_string(p) + ".jpg",
               "c" + std::to_string(c) + "p" + std::to_string(p));
  }
  // The query is appended as it is, so it has to begin with '&'.
  std::string url(const std::string& query) const {
    return "reader://localhost/?p=" + b64url_encode(path.string()) + query;
  }
};

TEST(ReaderQuery, ReadsKeysAsTheUrlFormatSays) {
  struct Case {
    const char* query;
    std::uint64_t c, pg;
    bool t, tp;
  };
  // Numbers accept a leading plus, but a sign below zero, trailing letters, an empty value or a
  // value beyond 64 bits gives 0. For a repeated c the last one counts, while tp stays set once it
  // was 1. For t, an empty value after '=' sets the flag, but "t" alone and "t=0" do not. Keys are
  // case-sensitive.
  const Case cases[] = {
      {"c=+2&pg=3", 2, 3, false, false}, {"c=-1&pg=2x", 0, 0, false, false},
      {"c=&pg", 0, 0, false, false},     {"c=99999999999999999999", 0, 0, false, false},
      {"c=1&c=4", 4, 0, false, false},   {"t=0", 0, 0, false, false},
      {"t", 0, 0, false, false},         {"t=", 0, 0, true, false},
      {"tp=true", 0, 0, false, false},   {"tp=1&t=1", 0, 0, true, true},
      {"tp=1&tp=0", 0, 0, false, true},  {"C=3&PG=2", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    auto q = parse_reader_query(std::string("reader://localhost/?") + c.query);
    EXPECT_EQ(q.c, c.c) << c.query;
    EXPECT_EQ(q.pg, c.pg) << c.query;
    EXPECT_EQ(q.t, c.t) << c.query;
    EXPECT_EQ(q.tp, c.tp) << c.query;
  }
  // The value runs from the first '=' to the next '&' and is kept raw: the second '=' belongs to
  // it and %2F is not decoded.
  EXPECT_EQ(parse_reader_query("reader://localhost/?p=a%2Fb=c&v=x").p, "a%2Fb=c");
}

TEST(ReaderQuery, Base64IsStrict) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "/tmp/ワンピース/\xff"})
    EXPECT_EQ(b64url_decode(b64url_encode(s)), s);
  // The bits 111110 111111 1111, filled up with two zeros, give the values 62, 63 and 60: '-', '_'
  // and '8'. No padding follows.
  EXPECT_EQ(b64url_encode("\xfb\xff"), "-_8");
  // Padding, foreign characters and impossible lengths are refused, and so are leftover bits that
  // are not zero. "Zg" decodes to "f", but "Zh" has the same first eight bits and ends in 0001, so
  // accepting it would give one path two spellings.
  for (const char* bad : {"Zg==", "Zg=", "Z", "Zh", "Zm9v+", "Zm9v/", "Zm%39v", "Zm9v\n"})
    EXPECT_FALSE(b64url_decode(bad)) << bad;
}

TEST(ReaderScheme, PageAnswersWithBytesTypeAndClamps) {
  Series s;
  struct Case {
    const char* query;
    const char* body;
  };
  // Indices past the end are clamped: chapter 99 becomes the third and page 99 its fourth, "c3p4".
  // A negative chapter parses as 0. The e value does not affect which page is chosen.
  const Case cases[] = {{"&c=0&pg=0", "c1p1"},     {"&c=1&pg=3", "c2p4"},        {"&c=+2&pg=1", "c3p2"},
                        {"&c=99&pg=99", "c3p4"},   {"&c=-1&pg=1", "c1p2"},       {"&e=5&c=1&pg=3", "c2p4"},
                        {"&t=0&c=1&pg=3", "c2p4"}, {"&tp=true&c=1&pg=3", "c2p4"}};
  for (const auto& c : cases) {
    auto r = reader_scheme_response(s.url(c.query));
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.header("Cache-Control"), "max-age=600");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  }
  // "0.png" sorts before "1.jpg" and becomes page 0 on the next request. Its body is plain text,
  // so the content type can only come from the name.
  s.t.file("Series/Ch 1/0.png", "png");
  auto r = reader_scheme_response(s.url("&c=0&pg=0"));
  EXPECT_EQ(r.header("Content-Type"), "image/png");
}

TEST(ReaderScheme, EveryFailureIsAnEmptyNotFound) {
  Series s;
  s.t.file("Series/Ch 1.cbz", testing::zip_bytes({{"1.jpg", "x"}}));
  s.t.dir("Empty");
  s.t.file("Broken/Ch 1/1.jpg", "x");
  fs::permissions(s.t / "Broken/Ch 1/1.jpg", fs::perms::none);
  std::string enc = b64url_encode(s.path.string());
  // The cases cover a path that does not decode, one that names a file, an empty or missing
  // folder, bytes that are not UTF-8, and no p at all. The path with an embedded NUL must not be
  // cut there, since the part before it names a real series.
  const std::string uris[] = {
      "reader://localhost/?p=" + enc + "=&c=0&pg=0",
      "reader://localhost/?p=" + enc.substr(0, 3) + "%" + enc.substr(3) + "&c=0",
      "reader://localhost/?p=" + b64url_encode((s.path / "Ch 1.cbz").string()) + "&c=0",
      "reader://localhost/?p=" + b64url_encode((s.t / "Empty").string()) + "&c=0",
      "reader://localhost/?p=" + b64url_encode((s.t / "missing").string()),
      "reader://localhost/?p=" + b64url_encode("\xff\xfe"),
      "reader://localhost/?p=" + b64url_encode(s.path.string() + std::string("\0/x", 3)) + "&c=0",
      "reader://localhost/?c=0",
      "reader://localhost/",
  };
  for (const auto& u : uris) {
    auto r = reader_scheme_response(u);
    EXPECT_EQ(r.status, 404) << u;
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.headers.empty());
  }
  // Root can read a file without any permissions, so this case only means something for other
  // users.
  if (::geteuid() != 0) {
    auto r = reader_scheme_response("reader://localhost/?p=" + b64url_encode((s.t / "Broken").string()));
    EXPECT_EQ(r.status, 404);
  }
}

// A page that is there but cannot be read is logged once, with why.
TEST(ReaderScheme, AnUnreadablePageIsLoggedWithItsReason) {
  TempDir t;
  // Only the second entry is damaged, so page 0 of the same archive still answers 200 and adds
  // nothing to the log. The log counts pages from zero.
  t.file("S/Ch 1.cbz", testing::zip_bytes({{"1.jpg", "good"}, {"2.jpg", "bad", 0, 0, false, std::nullopt, 0x1234}}));
  std::string base = "reader://localhost/?p=" + b64url_encode((t / "S").string()) + "&c=0&pg=";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reader_scheme_response(base + "0").status, 200);
  EXPECT_EQ(reader_scheme_response(base + "1").status, 404);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Reader: page 1 of " + (t / "S/Ch 1.cbz").string() + ": damaged (short, or failing its CRC check)\n");
}

TEST(ReaderScheme, AssetUrlCarriesTheEpochOnlyWhenSet) {
  // The epoch is global and goes into every asset URL, so it is put back for the tests that
  // follow. Zero leaves the e key out altogether.
  auto saved = library::EDIT_EPOCH.load();
  library::EDIT_EPOCH = 0;
  EXPECT_EQ(reader_asset_url("/a", 2, 5), "reader://localhost/?p=L2E&c=2&pg=5");
  library::EDIT_EPOCH = 1700000000123;
  EXPECT_EQ(reader_asset_url("/a", 2, 5), "reader://localhost/?p=L2E&e=1700000000123&c=2&pg=5");
  library::EDIT_EPOCH = saved;
}

TEST(ReaderCommands, ReaderPageClampsAndNamesItsFailures) {
  Series s;
  auto page = reader_page_impl(s.path.string(), 99, 99);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->chapter_index, 2u);
  EXPECT_EQ(page->chapter_label, "Ch 3");
  EXPECT_EQ(page->page_index, 3u);
  EXPECT_EQ(page->total_pages, 4u);
  EXPECT_EQ(page->total_chapters, 3u);
  // The returned link carries the clamped indices 2 and 3, not the requested 99, so loading it
  // gives the page that the other fields describe.
  EXPECT_EQ(page->src, reader_asset_url(s.path.string(), 2, 3));
  EXPECT_EQ(reader_scheme_response(page->src).body, "c3p4");
  nlohmann::ordered_json j = *page;
  EXPECT_EQ(j["total_pages"], 4);
  EXPECT_EQ(j.size(), 6u);

  // A folder without pages still counts as a chapter: it is listed with page_count 0, and only
  // opening it fails. The message then uses its label.
  s.t.file("Series/Ch 4/notes.txt", "x");
  auto empty = reader_page_impl(s.path.string(), 3, 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No readable pages found in Ch 4");
  auto chapters = reader_chapters_impl(s.path.string());
  ASSERT_TRUE(chapters);
  ASSERT_EQ(chapters->size(), 4u);
  EXPECT_EQ((*chapters)[3].page_count, 0u);
  EXPECT_EQ((*chapters)[1].label, "Ch 2");
  EXPECT_EQ(nlohmann::ordered_json((*chapters)[1]),
            nlohmann::ordered_json({{"index", 1}, {"label", "Ch 2"}, {"page_count", 4}}));

  s.t.file("file.cbz", "x");
  const std::string cut = s.path.string() + std::string("\0x", 2);  // names the series up to the NUL
  // The error repeats the whole path given, including what follows the NUL.
  for (const std::string p : {(s.t / "file.cbz").string(), (s.t / "none").string(), cut}) {
    EXPECT_EQ(reader_page_impl(p, 0, 0).error(), "Not a folder: " + p);
    EXPECT_EQ(reader_chapters_impl(p).error(), "Not a folder: " + p);
    EXPECT_EQ(chapter_page_landscape_impl(p, 0).error(), "Not a folder: " + p);
  }
  s.t.dir("Empty");
  EXPECT_EQ(reader_page_impl((s.t / "Empty").string(), 0, 0).error(), "No chapters found in this folder");
  EXPECT_EQ(reader_chapters_impl((s.t / "Empty").string()).error(), "No chapters found in this folder");
  // Landscape lookup does not clamp its chapter index, so an empty series reports index 0 as out
  // of range instead of a missing chapter.
  EXPECT_EQ(chapter_page_landscape_impl((s.t / "Empty").string(), 0).error(), "Chapter out of range");
}

TEST(ReaderCommands, LandscapeFromHeadersByExtensionForFilesAndContentInArchives) {
  TempDir t;
  // One pixel wider than high is the smallest landscape case; the 1000 by 1000 page beside it must
  // count as false.
  const std::string jpeg_wide = testing::image_bytes(1001, 1000, ".jpg");
  t.file("S/Ch 1/1.jpg", testing::image_bytes(1000, 1000, ".jpg"));
  t.file("S/Ch 1/2.jpg", jpeg_wide);
  t.file("S/Ch 1/3.png", jpeg_wide);  // JPEG bytes behind a .png name
  t.file("S/Ch 1/4.png", testing::image_bytes(30, 20, ".png"));
  t.file("S/Ch 1/5.gif", testing::image_bytes(30, 20, ".gif"));
  t.file("S/Ch 1/6.webp", testing::image_bytes(30, 20, ".webp"));
  t.file("S/Ch 1/7.jpg", "not an image");
  t.file("S/Ch 2/1.jpg", testing::image_bytes(20, 30, ".jpg"));
  auto got = chapter_page_landscape_impl((t / "S").string(), 0);
  ASSERT_TRUE(got) << got.error();
  // The result has one value per page in page order. A page whose size cannot be read, such as
  // 3.png or 7.jpg, is false and keeps its place, so later values still line up.
  EXPECT_EQ(*got, (std::vector<bool>{false, true, false, true, true, true, false}));
  EXPECT_EQ(chapter_page_landscape_impl((t / "S").string(), 2).error(), "Chapter out of range");

  // Inside an archive the content decides: JPEG bytes named 1.png and PNG bytes named 3.bmp both
  // get a size, unlike 3.png in the folder above.
  testing::write_bytes(t / "Z/v.cbz", testing::zip_bytes({{"1.png", jpeg_wide},
                                                          {"2.jpg", testing::image_bytes(20, 30)},
                                                          {"3.bmp", testing::image_bytes(40, 30, ".png")}}));
  got = chapter_page_landscape_impl((t / "Z").string(), 0);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace varnel::library
