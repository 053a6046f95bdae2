// The CBZ, EPUB and PDF writers, checked by reading their files back and by
// the outside tools readers use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/library/fixture.h"
#include "tests/tools/organize/helpers.h"
#include "tools/organize/cbz_writer.h"
#include "tools/organize/epub_writer.h"
#include "tools/organize/pdf_writer.h"
#include "tools/organize/volume_file.h"

namespace varnel::organize {

using library::RawImage;
namespace {

namespace fs = std::filesystem;
using library::OutputFormat;
using testing::quoted;
using testing::run;
using testing::slurp;
using testing::TempDir;
using Steps = std::vector<std::uint32_t>;

// The callback from fn() holds a pointer to its Recorder, which must therefore outlive the write.
// Steps add up over calls, so a test that compares the whole list starts with a fresh one.
struct Recorder {
  Steps steps;
  PercentFn fn() {
    return [this](std::uint32_t p) { steps.push_back(p); };
  }
};

struct ZipEntry {
  std::string name;
  std::uint16_t method;
  std::uint8_t opsys;
  std::uint32_t attributes;
  std::string bytes;
};

// An archive that cannot be opened gives an empty list, just like one without entries, so a caller
// expecting zero entries needs a second check, as the empty CBZ case has with 7z.
std::vector<ZipEntry> read_zip(const fs::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return {};
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    ZipEntry e{st.name, st.comp_method, 0, 0, {}};
    zip_file_get_external_attributes(za, i, 0, &e.opsys, &e.attributes);
    // libzip unpacks while reading, so bytes holds the content before compression whatever the
    // method says.
    if (zip_file_t* f = zip_fopen_index(za, i, 0)) {
      e.bytes.resize(st.size);
      zip_fread(f, e.bytes.data(), st.size);
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CbzWriter, StoresPagesAsTheyAreWithTheFixedDateAndNoMode) {
  TempDir t;
  // The third page is no image, so the write can succeed only if pages are copied without being
  // decoded. It also comes from a file, while the first two come from memory.
  const std::string a = testing::colour_jpeg(40, 60), b = testing::grey_png(30, 30), c = "not decoded at all";
  auto pages = VolumePages::from_memory({{"001_0001_01.jpg", a}, {"001_0002_02.png", b}});
  pages.pages.push_back({"002_0003_001.jpg", PageInFile{t.file("loose/001.jpg", c)}});
  Recorder progress;
  auto out = write_cbz(t / "v.cbz", pages, progress.fn());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (t / "v.cbz").string());
  // The page steps fit 30 + 65·i/n rounded down: with three pages 51.67 gives 51, 73.33 gives 73,
  // and the last gives 95. 99 follows once the pages are done.
  EXPECT_EQ(progress.steps, (Steps{51, 73, 95, 99}));

  auto entries = read_zip(t / "v.cbz");
  ASSERT_EQ(entries.size(), 3u);
  const std::string names[] = {"001_0001_01.jpg", "001_0002_02.png", "002_0003_001.jpg"};
  const std::string bytes[] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_DOS);
    EXPECT_EQ(entries[i].attributes, 0u);
    EXPECT_EQ(entries[i].bytes, bytes[i]);
  }
  // The first local header: no data descriptor, time 0, date 1980-01-01.
  const std::string raw = slurp(t / "v.cbz");
  EXPECT_EQ(raw.substr(0, 4), "PK\x03\x04");
  // Bit 3 of the flags at offset 6 would say that sizes and CRC follow the data instead of
  // standing in the header.
  EXPECT_EQ(raw[6] & 0x08, 0);
  // Time is at offset 10 and date at 12, both little-endian. The date packs years since 1980,
  // month and day, so 1 January 1980 is 1·32 + 1 = 0x21. The explicit length keeps the zero bytes
  // in the string.
  EXPECT_EQ(raw.substr(10, 4), std::string("\x00\x00\x21\x00", 4));

  auto info = run("zipinfo -v " + quoted(t / "v.cbz"));
  ASSERT_EQ(info.status, 0) << info.out;
  // These texts match zipinfo's column spacing exactly, and a count of 3 means one hit for each
  // entry.
  EXPECT_EQ(count(info.out, "compression method:                             none (stored)"), 3u) << info.out;
  EXPECT_EQ(count(info.out, "1980 Jan 1 00:00:00"), 3u) << info.out;
  EXPECT_EQ(count(info.out, "MS-DOS file attributes (00 hex):                none"), 3u) << info.out;
  EXPECT_EQ(count(info.out, "Unix file attributes"), 0u) << info.out;
  EXPECT_EQ(count(info.out, "length of extra field:                          0 bytes"), 3u) << info.out;
  EXPECT_EQ(count(info.out, "file system or operating system of origin:      MS-DOS"), 3u) << info.out;

  auto listed = run("bsdtar -tf " + quoted(t / "v.cbz"));
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, names[0] + "\n" + names[1] + "\n" + names[2] + "\n");
  auto tested = run("7z t " + quoted(t / "v.cbz"));
  EXPECT_EQ(tested.status, 0) << tested.out;
  EXPECT_NE(tested.out.find("Everything is Ok"), std::string::npos) << tested.out;

  // The same pages give the same bytes.
  ASSERT_TRUE(write_cbz(t / "again.cbz", pages, [](std::uint32_t) {}));
  // Anything taken from the clock or from chance would break this equality.
  EXPECT_EQ(slurp(t / "again.cbz"), raw);
}

TEST(CbzWriter, EmptyAndSinglePageVolumesAndFailures) {
  TempDir t;
  // Without pages there is no page step, just the final 99. A single page goes straight to 30 + 65
  // = 95.
  const std::pair<std::size_t, Steps> cases[] = {{0, {99}}, {1, {95, 99}}};
  for (const auto& [n, steps] : cases) {
    std::vector<std::pair<std::string, std::string>> named;
    for (std::size_t i = 0; i < n; ++i) named.emplace_back("001_000" + std::to_string(i + 1) + "_p.jpg", "x");
    Recorder progress;
    auto path = t / ("v" + std::to_string(n) + ".cbz");
    ASSERT_TRUE(write_cbz(path, VolumePages::from_memory(named), progress.fn()));
    EXPECT_EQ(progress.steps, steps) << n;
    EXPECT_EQ(read_zip(path).size(), n);
    EXPECT_EQ(run("7z t " + quoted(path)).status, 0) << n;
  }

  // Both failing writes below share this recorder. The first must leave it empty, so whatever it
  // holds at the end comes from the second.
  Recorder progress;
  auto missing = write_cbz(t / "no/such/folder/v.cbz", VolumePages::from_memory({{"a.jpg", "x"}}), progress.fn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_TRUE(progress.steps.empty());

  // A page that vanished since it was collected fails the volume by name.
  VolumePages gone = VolumePages::from_memory({{"001_0001_a.jpg", "x"}});
  gone.pages.push_back({"001_0002_b.jpg", PageInFile{t / "vanished.jpg"}});
  auto failed = write_cbz(t / "gone.cbz", gone, progress.fn());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("001_0002_b.jpg"), std::string::npos) << failed.error();
  // Steps for pages before the missing one are allowed, but 99 must not be the last word on a
  // volume that failed.
  EXPECT_TRUE(progress.steps.empty() || progress.steps.back() != 99);
}

// A missing entry and an empty one both give an empty string, so the checks compare against text
// that is not empty. If a name occurs twice, the first entry wins.
std::string entry_text(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return e.bytes;
  return {};
}

TEST(EpubWriter, BookPassesEpubcheck) {
  TempDir t;
  const std::string png = testing::grey_png(20, 30), jpg = testing::colour_jpeg(30, 20);
  // The four names cover the extension rules: .PNG is lowered to .png, .jpeg is kept, and a name
  // without an extension becomes .jpg. Numbering runs through the whole book, so chapter 2 page 3
  // is page_0003.
  auto pages = VolumePages::from_memory(
      {{"001_0001_01.PNG", png}, {"001_0002_02.jpg", jpg}, {"002_0003_page", jpg}, {"002_0004_04.jpeg", jpg}});
  Recorder progress;
  const std::string title = "Tom & Jerry <Best> \"Cuts\" 'n' more VOL.01";
  auto out = write_epub(t / "v.epub", title, pages, progress.fn());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(progress.steps, (Steps{45, 60, 75, 90, 99}));

  auto entries = read_zip(t / "v.epub");
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The order is part of the check: mimetype comes first, each image stands directly before the
  // page that shows it, and the navigation and package files close the archive.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "mimetype", "META-INF/", "META-INF/container.xml", "OEBPS/images/", "OEBPS/pages/",
                "OEBPS/images/page_0001.png", "OEBPS/pages/page_0001.xhtml", "OEBPS/images/page_0002.jpg",
                "OEBPS/pages/page_0002.xhtml", "OEBPS/images/page_0003.jpg", "OEBPS/pages/page_0003.xhtml",
                "OEBPS/images/page_0004.jpeg", "OEBPS/pages/page_0004.xhtml", "OEBPS/nav.xhtml", "OEBPS/content.opf"}));
  const std::string raw = slurp(t / "v.epub");
  // A local header has 30 fixed bytes, then the name (8) and the data (20). An extra field would
  // sit between name and data and shift the second half of this text.
  EXPECT_EQ(raw.substr(30, 8 + 20), "mimetypeapplication/epub+zip");  // first, stored, no extra field
  for (const auto& e : entries) {
    // Folder entries carry no data and are stored like mimetype; all other entries are deflated,
    // the images included.
    EXPECT_EQ(e.method, e.name == "mimetype" || e.name.ends_with("/") ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.opsys, ZIP_OPSYS_DOS) << e.name;
  }
  EXPECT_EQ(entry_text(entries, "OEBPS/images/page_0001.png"), png);
  EXPECT_EQ(entry_text(entries, "META-INF/container.xml").size(), 238u);

  const std::string opf = entry_text(entries, "OEBPS/content.opf");
  // The ampersand, angle brackets and double quotes are escaped, while the apostrophes stay as
  // they are.
  EXPECT_NE(opf.find("<dc:title>Tom &amp; Jerry &lt;Best&gt; &quot;Cuts&quot; 'n' more VOL.01</dc:title>"),
            std::string::npos);
  // The identifier is made from the title: letters are lowered and each run of other characters
  // becomes one hyphen, so "VOL.01" ends as vol-01. Being free of random parts, it lets the
  // repeated write below match byte for byte.
  EXPECT_NE(opf.find(">urn:uuid:tom-jerry-best-cuts-n-more-vol-01<"), std::string::npos);
  EXPECT_NE(opf.find(R"(<meta property="dcterms:modified">1980-01-01T00:00:00Z</meta>)"), std::string::npos);
  EXPECT_NE(opf.find(R"(<item id="img1" href="images/page_0001.png" media-type="image/png"/>)"), std::string::npos);
  EXPECT_NE(opf.find(R"(<item id="img3" href="images/page_0003.jpg" media-type="image/jpeg"/>)"), std::string::npos);
  EXPECT_NE(
      opf.find(
          R"(<spine><itemref idref="p1"/><itemref idref="p2"/><itemref idref="p3"/><itemref idref="p4"/></spine>)"),
      std::string::npos);
  EXPECT_EQ(entry_text(entries, "OEBPS/pages/page_0002.xhtml"),
            R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><head>)"
            R"(<title>Page 2</title><style>body{margin:0;background:#000;text-align:center}img{max-width:100%;)"
            R"(height:auto}</style></head><body><img src="../images/page_0002.jpg" alt="Page 2"/></body></html>)");
  // The closing tag right after page 4 shows that it is the last link in the list.
  EXPECT_NE(entry_text(entries, "OEBPS/nav.xhtml").find(R"(<li><a href="pages/page_0004.xhtml">Page 4</a></li></ol>)"),
            std::string::npos);

  // Debian's epubcheck is a bare jar.
  auto check = run("java -jar /usr/share/java/epubcheck.jar " + quoted(t / "v.epub"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;

  ASSERT_TRUE(write_epub(t / "again.epub", title, pages, [](std::uint32_t) {}));
  EXPECT_EQ(slurp(t / "again.epub"), raw);
}

TEST(EpubWriter, EmptyBookHasOnlyTheNavigationItem) {
  TempDir t;
  Recorder progress;
  ASSERT_TRUE(write_epub(t / "e.epub", "E", VolumePages{}, progress.fn()));
  EXPECT_EQ(progress.steps, (Steps{99}));
  auto entries = read_zip(t / "e.epub");
  const std::string opf = entry_text(entries, "OEBPS/content.opf");
  // The match runs from the navigation item across the end of the manifest into the spine, so an
  // image or page item after it, or an itemref, would break it.
  EXPECT_NE(opf.find(R"(properties="nav"/></manifest><spine></spine>)"), std::string::npos) << opf;
  EXPECT_NE(entry_text(entries, "OEBPS/nav.xhtml").find("<ol></ol>"), std::string::npos);
}

TEST(PdfPixels, SaveRules) {
  auto image = [](std::uint32_t w, std::uint32_t h, std::uint8_t ch, auto at) {
    RawImage img;
    img.width = w, img.height = h, img.channels = ch;
    img.pixels = testing::pixels(w, h, ch, at);
    return img;
  };
  // Channel 3 is opaque alpha, reached only by images with four channels. Red and green follow x
  // and y, which lets the scaling check below work out the source pixel from a colour.
  auto colour = [](int x, int y, int b) { return b == 0 ? x % 256 : b == 1 ? y % 256 : b == 3 ? 255 : 7; };
  // The channel count leaves alpha out; the flag tells whether a separate alpha plane is expected.
  struct Case {
    const char* what;
    RawImage in;
    std::uint32_t w, h;
    std::uint8_t channels;
    bool alpha;
  };
  // Scaling depends on bytes, not on sides alone: 1200x1800 in colour shrinks to 683x1024
  // (2,098,176 bytes) but in grey just to 1182x1774 (2,096,868), and 800x800 in colour (1,920,000)
  // is left alone. The near-grey case has channels at x, x+1 and x+3, a spread of 3, and turns
  // grey; offsets of 0, 2 and 4 spread by 4 and stay colour.
  const Case cases[] = {
      {"colour page scaled", image(1200, 1800, 3, colour), 683, 1024, 3, false},
      {"grey page scaled", image(1200, 1800, 1, [](int x, int, int) { return x % 256; }), 1182, 1774, 1, false},
      {"opaque alpha dropped", image(50, 40, 4, colour), 50, 40, 3, false},
      {"real alpha kept", image(50, 40, 4, [](int x, int y, int b) { return b == 3 ? x * 5 : b * 50 + y; }), 50, 40, 3,
       true},
      {"near grey made grey", image(50, 40, 3, [](int x, int, int b) { return x + b * 3 / 2; }), 50, 40, 1, false},
      {"four apart stays colour", image(50, 40, 3, [](int x, int, int b) { return x + b * 2; }), 50, 40, 3, false},
      {"grey with alpha", image(30, 30, 2, [](int x, int, int b) { return b ? x : 9; }), 30, 30, 1, true},
      {"small page untouched", image(800, 800, 3, colour), 800, 800, 3, false},
  };
  for (const auto& c : cases) {
    PdfPixels out = pdf_pixels(c.in);
    EXPECT_EQ(out.width, c.w) << c.what;
    EXPECT_EQ(out.height, c.h) << c.what;
    EXPECT_EQ(out.channels, c.channels) << c.what;
    EXPECT_EQ(out.colour.size(), std::size_t{c.w} * c.h * c.channels) << c.what;
    // Alpha has one byte per pixel in its own buffer, which stays empty when the source had none
    // or was fully opaque.
    EXPECT_EQ(out.alpha.size(), c.alpha ? std::size_t{c.w} * c.h : 0) << c.what;
  }
  // Nearest neighbour: new pixel (x, y) is source pixel (x·w div nw, y·h div nh).
  PdfPixels scaled = pdf_pixels(cases[0].in);
  // The samples include both ends of the last row. For x = 682 the source column is 682·1200/683 =
  // 1198, stored as 174 after the modulo; row 1023 comes from 1798, stored as 6.
  for (std::uint32_t x : {0u, 1u, 500u, 682u}) {
    const std::uint32_t y = 1023;
    EXPECT_EQ(scaled.colour[(y * 683 + x) * 3], (x * 1200 / 683) % 256);
    EXPECT_EQ(scaled.colour[(y * 683 + x) * 3 + 1], (y * 1800 / 1024) % 256);
  }
  EXPECT_EQ(pdf_pixels(cases[4].in).colour[10], 11);  // (10 + 11 + 13) / 3 rounded
}

// pdfimages -list rows of one page: type, width, height, colour, encoding.
std::vector<std::string> image_rows(const std::string& listing, int page) {
  std::vector<std::string> rows;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    int p = 0, num;
    std::string type, w, h, colour, comp, bpc, enc;
    // The heading and the dashed rule do not begin with a number, so reading them fails and they
    // are skipped along with the rows of other pages.
    if (!(cols >> p >> num >> type >> w >> h >> colour >> comp >> bpc >> enc) || p != page) continue;
    rows.push_back(type + " " + w + "x" + h + " " + colour + " " + enc);
  }
  return rows;
}

TEST(PdfWriter, PageSizesBoxesTitleAndStoredImages) {
  TempDir t;
  // With opaque unset, alpha is x·4 and reaches 236 at most, so it must survive as a mask. With it
  // set, the PNG still has an alpha channel, but one that can be dropped.
  auto rgba = [](bool opaque) {
    return testing::encode(
        testing::pixels(60, 40, 4, [&](int x, int y, int b) { return b == 3 ? (opaque ? 255 : x * 4) : b * 90 + y; }),
        60, 40, 4, "pngsave_buffer");
  };
  // The channels lie at most 2 apart, within the near-grey rule, so this colour PNG is expected as
  // a grey image on page 6.
  const std::string near_grey = testing::encode(testing::pixels(64, 64, 3, [](int x, int, int b) { return x * 3 + b; }),
                                                64, 64, 3, "pngsave_buffer");
  auto pages = VolumePages::from_memory({
      {"001_0001_a.jpg", testing::colour_jpeg(1200, 1800)},
      {"001_0002_b.png", testing::grey_png(1200, 1800)},
      {"001_0003_c.png", testing::grey_png(1, 1)},
      {"001_0004_d.png", rgba(false)},
      {"001_0005_e.png", rgba(true)},
      {"001_0006_f.png", near_grey},
      {"001_0007_g.bmp", testing::bmp(30, 20, 200, 10, 10)},
      {"001_0008_h.gif", testing::encode(testing::pixels(32, 32, 3, [](int x, int, int b) { return b ? 0 : x * 8; }),
                                         32, 32, 3, "gifsave_buffer")},
  });
  Recorder progress;
  const std::string title = "Blue Harbor VOL.01 — 青い港";
  auto out = write_pdf(t / "v.pdf", title, pages, progress.fn());
  ASSERT_TRUE(out) << out.error();
  // Eight pages advance by 60/8 = 7.5 from 30, rounded down: 37, 45, 52 and so on to 90. Unlike
  // EPUB, PDF reports 95 between the last page and 99.
  EXPECT_EQ(progress.steps, (Steps{37, 45, 52, 60, 67, 75, 82, 90, 95, 99}));

  auto check = run("qpdf --check " + quoted(t / "v.pdf"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

  auto info = run("pdfinfo -box -f 1 -l 8 " + quoted(t / "v.pdf"));
  ASSERT_EQ(info.status, 0) << info.out;
  // pdfinfo pads its columns with spaces, so runs are squeezed to one before the texts are
  // compared.
  info.out = std::regex_replace(info.out, std::regex(" +"), " ");
  EXPECT_NE(info.out.find("Title: " + title + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Pages: 8\n"), std::string::npos);
  // The page keeps the size of the source, although its image is stored at 683x1024.
  EXPECT_NE(info.out.find("Page 1 size: 1200 x 1800 pts"), std::string::npos) << info.out;
  // One pixel would be one point, but the floor of a millimetre applies: 72/25.4 = 2.83465.
  EXPECT_NE(info.out.find("Page 3 size: 2.83465 x 2.83465 pts"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page 7 size: 30 x 20 pts"), std::string::npos) << info.out;
  for (const char* box : {"MediaBox", "CropBox", "TrimBox"})
    EXPECT_NE(info.out.find(std::string("Page 1 ") + box + ": 0.00 0.00 1200.00 1800.00"), std::string::npos)
        << box << "\n"
        << info.out;

  auto listing = run("pdfimages -list " + quoted(t / "v.pdf"));
  ASSERT_EQ(listing.status, 0) << listing.out;
  using Rows = std::vector<std::string>;
  // At this reduced size the page cannot be the source's own JPEG data, so it was encoded again.
  // The PNG on page 2 is scaled as well but is listed as "image", not as JPEG.
  EXPECT_EQ(image_rows(listing.out, 1), (Rows{"image 683x1024 rgb jpeg"})) << listing.out;
  EXPECT_EQ(image_rows(listing.out, 2), (Rows{"image 1182x1774 gray image"}));
  EXPECT_EQ(image_rows(listing.out, 3), (Rows{"image 1x1 gray image"}));
  // Partial alpha shows up as a second row, the soft mask, of the same size as the colour image.
  // Page 5 has no such row because its alpha was opaque.
  EXPECT_EQ(image_rows(listing.out, 4), (Rows{"image 60x40 rgb image", "smask 60x40 gray image"}));
  EXPECT_EQ(image_rows(listing.out, 5), (Rows{"image 60x40 rgb image"}));
  EXPECT_EQ(image_rows(listing.out, 6), (Rows{"image 64x64 gray image"}));
  EXPECT_EQ(image_rows(listing.out, 7), (Rows{"image 30x20 rgb image"}));
  EXPECT_EQ(image_rows(listing.out, 8), (Rows{"image 32x32 rgb image"}));

  const std::string raw = slurp(t / "v.pdf");
  ASSERT_TRUE(write_pdf(t / "again.pdf", title, pages, [](std::uint32_t) {}));
  EXPECT_EQ(slurp(t / "again.pdf"), raw);
}

TEST(PdfWriter, UndecodablePageStopsBeforeTheFileIsMade) {
  TempDir t;
  // The length is given because the text contains zero bytes: 4 + 8 + 4 + 12 = 28, the 0x1c of the
  // box size. The literal is split after \x1c since the "f" of ftyp would otherwise be read as
  // another hex digit.
  const std::string avif(
      "\0\0\0\x1c"
      "ftypavif\0\0\0\0avifmif1miaf",
      28);
  // Sixty bytes hold the PNG signature and its whole header chunk (8 + 25), so the image looks
  // valid until its pixels are read.
  const std::pair<const char*, std::string> bad[] = {
      {"AVIF", avif}, {"text", "hello"}, {"truncated PNG", testing::grey_png(50, 50).substr(0, 60)}};
  for (const auto& [what, bytes] : bad) {
    Recorder progress;
    // The good page comes first, so the failure strikes when work has already been done and
    // progress reported.
    auto pages = VolumePages::from_memory({{"001_0001_a.png", testing::grey_png(4, 4)}, {"001_0002_b.avif", bytes}});
    auto out = write_pdf(t / "v.pdf", "T", pages, progress.fn());
    ASSERT_FALSE(out) << what;
    EXPECT_TRUE(out.error().starts_with("Could not decode image for PDF: ")) << out.error();
    // A reason has to follow the prefix; the prefix alone is not enough.
    EXPECT_GT(out.error().size(), std::string("Could not decode image for PDF: ").size()) << what;
    // The good page is one of two and gives 30 + 60/2 = 60; the bad one adds no step.
    EXPECT_EQ(progress.steps, (Steps{60})) << what;
    EXPECT_FALSE(fs::exists(t / "v.pdf")) << what;
  }
  // No scratch file is left beside the volume.
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST(PdfPageSide, OnePixelOnePointWithAMillimetreFloor) {
  EXPECT_NEAR(pdf_page_side(1200), 1200.0f, 0.001f);
  EXPECT_NEAR(pdf_page_side(1800), 1800.0f, 0.001f);
  EXPECT_FLOAT_EQ(pdf_page_side(1), 2.834646f);
  EXPECT_FLOAT_EQ(pdf_page_side(0), 2.834646f);
  // Three pixels lie just above the floor of 2.83 points and pass unchanged.
  EXPECT_NEAR(pdf_page_side(3), 3.0f, 0.001f);
}

// Runs `write` in a child that is killed once `when` is reported.
void killed_midway(const std::function<void(const PercentFn&)>& write, std::uint32_t when) {
  pid_t pid = ::fork();
  // The assertion macros return from the function they stand in, so this helper must be void, and
  // a failure here does not end the calling test.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    write([when](std::uint32_t p) {
      // SIGKILL cannot be caught, so no destructor or cleanup of the writer runs. Comparing with
      // >= still kills the child if the exact value is skipped.
      if (p >= when) ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that finished because `when` was never reached exits normally and fails here, so the
  // caller cannot mistake a full write for a broken one.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(VolumeFile, AKilledRunLeavesThePreviousFileAndTheNextRunCleansUp) {
  TempDir t;
  const fs::path final_path = t.file("Vol 1.cbz", "previous volume");
  auto pages =
      VolumePages::from_memory({{"001_0001_a.jpg", "aaaa"}, {"001_0002_b.jpg", "bbbb"}, {"001_0003_c.jpg", "c"}});
  // 73 is the second of the three page steps, so the child dies before the volume is complete.
  killed_midway([&](const PercentFn& p) { (void)write_volume_file(OutputFormat::Cbz, final_path, "T", pages, p); }, 73);
  EXPECT_EQ(slurp(final_path), "previous volume");
  // The unfinished volume is left under the temporary name, which is why the target could keep its
  // old content. The next write to the same target has to cope with that leftover.
  EXPECT_TRUE(fs::exists(volume_temp_path(final_path)));

  Recorder progress;
  auto out = write_volume_file(OutputFormat::Cbz, final_path, "T", pages, progress.fn());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, final_path.string());
  EXPECT_EQ(read_zip(final_path).size(), 3u);
  EXPECT_FALSE(fs::exists(volume_temp_path(final_path)));
}

// Runs `write` in a child whose files may not grow past `limit` bytes and
// gives back the text it returns.
std::string with_file_size_limit(rlim_t limit, const std::function<std::string()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  pid_t pid = ::fork();
  // The child sends its result as text because its memory is a copy that the parent never sees.
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process.
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    // Just the soft limit is lowered, and only for this child. It applies to files, so the pipe
    // can still carry the answer.
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
    const std::string text = write();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now; while that stayed open, the loop below would
  // never see the end of the data.
  std::string out;
  char buf[512];
  // The pipe is emptied before waiting, so a child with a long message cannot block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(VolumeFile, AFileThatCannotBeWrittenWholeFailsAndKeepsTheTarget) {
  TempDir t;
  // BMP pages decode without libvips, which is not safe to use after fork.
  auto pages = VolumePages::from_memory({{"001_0001_a.bmp", testing::bmp(4, 4, 9, 9, 200)}});
  // The message for CBZ and EPUB has a prefix that the PDF one lacks, so the texts are listed per
  // format.
  const std::pair<OutputFormat, const char*> cases[] = {
      {OutputFormat::Cbz, "Write error: File too large"},
      {OutputFormat::Epub, "Write error: File too large"},
      {OutputFormat::Pdf, "File too large"},
  };
  for (const auto& [format, message] : cases) {
    const fs::path final_path = t.file("Vol 1." + std::string(format.extension()), "previous");
    // Too small for the volume, while the PDF's few bytes of scratch fit.
    const std::string got = with_file_size_limit(120, [&, format = format] {
      auto r = write_volume_file(format, final_path, "T", pages, [](std::uint32_t) {});
      return r ? "written " + *r : r.error();
    });
    EXPECT_EQ(got, message) << format.label();
    EXPECT_EQ(slurp(final_path), "previous") << format.label();
    EXPECT_FALSE(fs::exists(volume_temp_path(final_path))) << format.label();
  }
}

TEST(VolumeFile, FailuresRemoveTheTemporaryFileAndKeepTheTarget) {
  TempDir t;
  const fs::path final_path = t.file("Vol 2.cbz", "previous");
  VolumePages gone;
  gone.pages.push_back({"001_0001_a.jpg", PageInFile{t / "vanished.jpg"}});
  auto failed = write_volume_file(OutputFormat::Cbz, final_path, "T", gone, [](std::uint32_t) {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(slurp(final_path), "previous");
  EXPECT_FALSE(fs::exists(volume_temp_path(final_path)));

  auto cbr = write_volume_file(OutputFormat::Cbr, t / "Vol 3.cbr", "T", gone, [](std::uint32_t) {});
  ASSERT_FALSE(cbr);
  // The page list still names a vanished file, yet the error is about the format, so that refusal
  // takes precedence over reading pages.
  EXPECT_EQ(cbr.error(),
            "CBR output requires a RAR writer such as WinRAR/rar.exe; Varnel will not create a fake .cbr file.");

  const fs::path epub = t / "Vol 4.epub";
  // "x" is no image, but EPUB takes page bytes without decoding them, so the write succeeds.
  auto ok = write_volume_file(OutputFormat::Epub, epub, "T", VolumePages::from_memory({{"001_0001_a.jpg", "x"}}),
                              [](std::uint32_t) {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(entry_text(read_zip(epub), "mimetype"), "application/epub+zip");
}

// However few threads the writer may use, a volume has the same bytes.
TEST(VolumeFile, AThreadCountLeavesTheBytesAsTheyAre) {
  TempDir t;
  std::vector<std::pair<std::string, std::string>> entries;
  // Adding 1000 and dropping the first digit pads the number to three places: 7 gives 1007, then
  // 007. The red value i·20 differs for each page and ends at 220, within a byte, so swapped pages
  // would change the volume.
  for (int i = 0; i < 12; ++i)
    entries.emplace_back("001_" + std::to_string(1000 + i).substr(1) + "_a.bmp",
                         testing::bmp(8, 8, static_cast<std::uint8_t>(i * 20), 9, 200));
  const auto pages = VolumePages::from_memory(entries);
  for (OutputFormat format : {OutputFormat::Cbz, OutputFormat::Epub, OutputFormat::Pdf}) {
    std::string first;
    // The run with 0 has to come first because its bytes are the reference for the other two.
    for (unsigned threads : {0u, 1u, 2u}) {
      const fs::path out = t / ("Vol " + std::to_string(threads) + "." + std::string(format.extension()));
      auto r = write_volume_file(
          format, out, "T", pages, [](std::uint32_t) {}, threads);
      ASSERT_TRUE(r) << format.label() << " " << threads << ": " << r.error();
      if (threads == 0)
        first = slurp(out);
      else
        EXPECT_EQ(slurp(out), first) << format.label() << " with " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace varnel::organize
