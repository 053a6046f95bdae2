// The recognizer over Tesseract, on pages drawn at test time.
#include "translate/ocr/recognizer.h"

#include <allheaders.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/image/page_decoders.h"
#include "library/image/page_pixels.h"
#include "tests/library/fixture.h"
#include "tests/translate/ocr/page_drawing.h"
#include "translate/ocr/pix.h"

namespace varnel::ocr {
namespace {

namespace fs = std::filesystem;
using testing::Canvas;
using testing::draw_page;
using testing::Drawing;
using testing::TempDir;

// Returns what the shell command wrote to standard output. If popen fails the result is empty, and
// the exit status is dropped, so a failing command shows up in the caller only as missing output.
// The string reaches a shell, so callers do their own quoting.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Puts a bar after each text, the last included, so one string comparison covers the number of
// lines, their order and their wording. No lines give an empty string.
std::string texts(const std::vector<Observation>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text + "|";
  return out;
}

// Lettering only, lines well apart, so the engine's own layout is all there
// is; the sans-serif lone "I" is one the engine reads as "|".
Drawing plain_page() {
  Drawing d;
  d.text = {{"WHERE ARE YOU", 300, 150},
            {"GOING SO LATE?", 300, 190},
            {"I HAVE NO IDEA.", 520, 600},
            {"Quiet, please.", 260, 1000, "DejaVu Serif 26"}};
  return d;
}

// Draws one page, hands the same PNG bytes to the recognizer and, through a file, to the
// command-line program, then compares the boxes line by line.
TEST(Recognizer, BoxesAgreeWithTesseractTsv) {
  TempDir t;
  const std::string png = draw_page(plain_page());
  const fs::path file = t.file("page.png", png);
  auto ours = run_recognizer(png, "en-US");
  ASSERT_TRUE(ours) << ours.error();

  // Line rows (level 4) of the command-line program, in the same mode and
  // on one thread like ours.
  std::istringstream tsv(run("OMP_THREAD_LIMIT=1 tesseract '" + file.string() + "' - --psm 11 tsv 2>/dev/null"));
  std::vector<std::array<int, 4>> rows;
  // The header row is passed over because its first cell is not "4". Cells 6 to 9 hold left, top,
  // width and height in pixels, and the size check keeps those indexes in range before stoi runs.
  for (std::string row; std::getline(tsv, row);) {
    std::istringstream f(row);
    std::vector<std::string> cells;
    for (std::string c; std::getline(f, c, '\t');) cells.push_back(c);
    if (cells.size() >= 10 && cells[0] == "4")
      rows.push_back({std::stoi(cells[6]), std::stoi(cells[7]), std::stoi(cells[8]), std::stoi(cells[9])});
  }
  // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(rows.size(), ours->size()) << texts(*ours);
  // Without a fixed count, a command that printed nothing and a recognizer that found nothing
  // would agree.
  ASSERT_EQ(rows.size(), 4u);
  // Observations are fractions of the page, so they are scaled back to pixels here. The tolerance
  // of 1e-6 only absorbs rounding: a box one pixel off fails.
  const double W = 800, H = 1200;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& o = (*ours)[i];
    const auto [left, top, width, height] = rows[i];
    EXPECT_NEAR(o.x * W, left, 1e-6) << o.text;
    EXPECT_NEAR(o.w * W, width, 1e-6) << o.text;
    EXPECT_NEAR(o.h * H, height, 1e-6) << o.text;
    // Bottom-left origin: the top edge is 1 − y − h.
    EXPECT_NEAR((1 - o.y - o.h) * H, top, 1e-6) << o.text;
  }
  EXPECT_EQ(texts(*ours), "WHERE ARE YOU|GOING SO LATE?|I HAVE NO IDEA.|Quiet, please.|");
}

TEST(Recognizer, ReadsLetteringInsideBalloonsAndFrames) {
  auto lines = run_recognizer(draw_page(testing::three_balloon_page()), "en-US");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(texts(*lines), "HEY!!|WHAT?|I TOLD YOU|TO WAIT HERE.|");
}

// Lettering is drawn around 300 of 1200 down the page, which is y near 0.75 from the bottom, and
// artwork from 700 down, which is below about 0.42. Testing y against 0.5 therefore tells the two
// apart without looking at the text.
TEST(Recognizer, ConfidenceSeparatesLetteringFromArtwork) {
  Canvas c(800, 1200);
  c.balloon({400, 300, 250, 140});
  c.letter({"WHERE ARE\nYOU GOING?", 400, 300});
  c.artwork(50, 700, 750, 1150);
  auto lines = run_recognizer(c.encode(), "en-US");
  ASSERT_TRUE(lines) << lines.error();
  // A lower bound, because the engine may also report lines in the artwork; the two lettered lines
  // must still come first.
  ASSERT_GE(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text, "WHERE ARE");
  EXPECT_EQ((*lines)[1].text, "YOU GOING?");
  for (const auto& l : *lines) {
    EXPECT_FALSE(std::isnan(l.confidence));
    if (l.y > 0.5)  // the lettering, near the top (bottom-left origin)
      EXPECT_GE(l.confidence, 0.75f) << l.text;
    else
      EXPECT_LT(l.confidence, 0.3f) << l.text;
  }
}

// Each input carries left, top, right and bottom in pixels. At a height of 24 the limit is a gap
// of 12: 190 to 200 merges, 190 to 203 does not. The other cases keep lines apart for having no
// common height (124 against 130), for heights of 24 and 48, and for boxes that already overlap by
// 10.
TEST(Recognizer, FragmentsOfOneLineMergeBack) {
  struct Case {
    const char* name;
    std::vector<EngineLine> in;
    std::vector<std::string> texts;
  } cases[] = {
      // Right part first, 10 px apart at a 24 px height: one line, left to right.
      {"split line", {{"THERE!", 200, 100, 290, 124, 90}, {"HEY", 120, 101, 190, 125, 60}}, {"HEY THERE!"}},
      {"gap over half a line", {{"HEY", 120, 100, 190, 124}, {"THERE!", 203, 100, 290, 124}}, {"HEY", "THERE!"}},
      {"stacked lines", {{"HEY", 120, 100, 190, 124}, {"THERE!", 120, 130, 290, 154}}, {"HEY", "THERE!"}},
      {"twice as tall", {{"HEY", 120, 100, 190, 124}, {"BOOM", 195, 90, 290, 138}}, {"HEY", "BOOM"}},
      {"overlapping boxes", {{"HEY", 120, 100, 190, 124}, {"YOU", 180, 100, 260, 124}}, {"HEY", "YOU"}},
  };
  // merge_fragments edits the vector in place, so the case's own input is the result to read.
  for (auto& c : cases) {
    merge_fragments(c.in);
    std::vector<std::string> got;
    for (const auto& l : c.in) got.push_back(l.text);
    EXPECT_EQ(got, c.texts) << c.name;
  }
  // The first case again, now for the merged box and confidence. The box is the union of both
  // parts, hence top 100 from one and bottom 125 from the other. Confidence is weighted by text
  // length without the joining space: (90 × 6 + 60 × 3) / 9 = 80.
  std::vector<EngineLine> split = {{"THERE!", 200, 100, 290, 124, 90}, {"HEY", 120, 101, 190, 125, 60}};
  merge_fragments(split);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].l, 120);
  EXPECT_EQ(split[0].t, 100);
  EXPECT_EQ(split[0].r, 290);
  EXPECT_EQ(split[0].b, 125);
  EXPECT_FLOAT_EQ(split[0].conf, (90.0f * 6 + 60.0f * 3) / 9);
}

// A blank page is a success with an empty list, not an error. The tiny and narrow sizes check that
// this also holds where there is hardly any picture to lay out.
TEST(Recognizer, NothingToReadGivesNoLines) {
  for (auto [w, h] : {std::pair{800, 1200}, std::pair{1, 1}, std::pair{5, 40}, std::pair{40, 12}}) {
    auto lines = run_recognizer(Canvas(w, h).encode(), "en-US");
    ASSERT_TRUE(lines) << w << "x" << h << ": " << lines.error();
    EXPECT_TRUE(lines->empty()) << w << "x" << h;
  }
  auto jpeg = run_recognizer(Canvas(300, 200).encode(".jpg"), "ja-JP");
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(jpeg->empty());
}

TEST(Recognizer, UnreadableBytesFail) {
  // The explicit length of 16 takes in the eight-byte PNG signature, the seven characters after it
  // and the literal's closing NUL. The signature is right, so the failure has to come from
  // decoding the rest.
  auto r = run_recognizer(std::string("\x89PNG\r\n\x1a\n broken", 16), "en-US");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("decode: ")) << r.error();
}

TEST(Recognizer, SameInputSameLinesOnAnyThread) {
  const std::string png = draw_page(testing::three_balloon_page());
  auto first = run_recognizer(png, "en-US");
  ASSERT_TRUE(first);
  // Compares coordinates and confidence with plain inequality, with no tolerance: a repeated
  // reading must give identical numbers. It dereferences first, which is why that result is
  // asserted beforehand.
  auto same = [&](const Result<std::vector<Observation>>& r) {
    if (!r || r->size() != first->size()) return false;
    for (std::size_t i = 0; i < r->size(); ++i) {
      const auto &a = (*r)[i], &b = (*first)[i];
      if (a.text != b.text || a.x != b.x || a.y != b.y || a.w != b.w || a.h != b.h || a.confidence != b.confidence)
        return false;
    }
    return true;
  };
  // Engines are reused after other pages; four calls at once take four engines.
  EXPECT_TRUE(same(run_recognizer(png, "en-US")));
  const std::string other = draw_page(plain_page());
  std::vector<std::thread> threads;
  // Ints rather than bools: vector<bool> packs its elements into shared words, so threads writing
  // neighbouring entries would race. Separate ints can be written at once without a lock.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      (void)run_recognizer(other, "en-US");
      // Each thread has just read a different page, so anything an engine kept from it would show
      // as a difference here.
      ok[i] = same(run_recognizer(png, "en-US"));
    });
  // The results may be read only after the joins, which also keep the captured locals alive while
  // threads use them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

// Decoded pixels reach the engine as the grey picture Leptonica would make
// of them: every RGB colour once, and grey as it is.
TEST(Recognizer, GreyPictureIsLeptonicasLuminance) {
  library::RawImage rgb;
  // 4096 × 4096 is 2^24 pixels, exactly one for each 24-bit colour. The index itself is the
  // colour: its top byte goes to red, the middle one to green and the low one to blue.
  rgb.width = 4096, rgb.height = 4096, rgb.channels = 3;
  rgb.pixels.resize(std::size_t{4096} * 4096 * 3);
  for (std::size_t i = 0; i < std::size_t{1} << 24; ++i) {
    rgb.pixels[3 * i] = static_cast<std::uint8_t>(i >> 16);
    rgb.pixels[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    rgb.pixels[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  PixPtr theirs(pixConvertTo8(pix_of(rgb).get(), 0));
  PixPtr ours = grey_pix_of(rgb);
  ASSERT_TRUE(theirs && ours);
  l_int32 same = 0;
  // pixEqual returns 0 when the comparison could be made and gives its verdict through the last
  // argument, so both have to be checked.
  ASSERT_EQ(pixEqual(theirs.get(), ours.get(), &same), 0);
  EXPECT_TRUE(same);

  // Grey of any width (whole words and the rest), every value.
  for (std::uint32_t w : {16u, 17u, 3u, 255u}) {
    // Leptonica pads rows to 32-bit words, so width 16 fills whole words while 17, 3 and 255 leave
    // a partial one. The height gives more than 512 pixels, for example 3 × 171 = 513, so the
    // wrapping counter passes through all 256 values at least twice.
    library::RawImage grey;
    grey.width = w, grey.height = 2 * 256 / w + 1, grey.channels = 1;
    for (std::uint32_t i = 0; i < grey.width * grey.height; ++i) grey.pixels.push_back(static_cast<std::uint8_t>(i));
    PixPtr g = grey_pix_of(grey), direct = pix_of(grey);
    ASSERT_EQ(pixEqual(g.get(), direct.get(), &same), 0);
    EXPECT_TRUE(same) << w;
  }
}

// The page's first pass reads its decoded pixels only where they are the
// recognizer's own reading of the bytes, resolution included.
TEST(Recognizer, DecodedPagesReadAsTheirBytes) {
  // Runs before the direct libvips calls below, as the test does no other set-up for them.
  library::init_decoders();
  // Colour with fine detail, so that chroma subsampling and rounding show.
  std::vector<std::uint8_t> px(std::size_t{64} * 48 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 256 * 91));
  // The field same says whether decoded_reads_the_same should return a resolution for the encoded
  // bytes or decline them.
  struct Case {
    const char* name;
    int bands;
    const char* suffix;  // with its save options
    double ppi;          // 0: libvips' own
    bool same;
    int jfif_units = 0;  // a JFIF header saying 300 ppi: 1 in inches, 2 in centimetres
  } cases[] = {
      {"grey PNG", 1, ".png", 0, true},
      {"grey and alpha PNG", 2, ".png", 0, true},
      {"RGB PNG at 300 ppi", 3, ".png", 300, true},
      {"RGBA PNG", 4, ".png", 0, true},
      {"16-bit PNG", 3, ".png[bitdepth=16]", 0, false},
      {"palette PNG", 3, ".png[palette]", 0, false},
      {"grey JPEG at 300 ppi", 1, ".jpg", 0, true, 1},
      {"colour JPEG 4:2:0", 3, ".jpg[Q=80]", 0, true},
      {"colour JPEG 4:4:4", 3, ".jpg[Q=95,subsample-mode=off]", 0, true},
      {"progressive JPEG at 300 ppi", 3, ".jpg[interlace]", 0, true, 2},
      {"CMYK JPEG", 4, ".jpg", 0, false},
  };
  for (const auto& c : cases) {
    // The buffer is sized for four bands, so dividing by 4 and multiplying by the band count gives
    // 64 × 48 pixels of this case. libvips does not copy the memory, so px has to outlive the
    // image.
    VipsImage* img = vips_image_new_from_memory(px.data(), px.size() / 4 * c.bands, 64, 48, c.bands, VIPS_FORMAT_UCHAR);
    // Marks the four bands as inks; otherwise they would count as RGB with alpha.
    if (c.bands == 4 && std::string(c.suffix) == ".jpg") img->Type = VIPS_INTERPRETATION_CMYK;
    if (std::string_view(c.suffix).find("bitdepth=16") != std::string_view::npos) {
      // libvips writes 16-bit rows from the image's own samples: widen them first.
      VipsImage* wide = nullptr;
      ASSERT_EQ(vips_cast(img, &wide, VIPS_FORMAT_USHORT, nullptr), 0) << vips_error_buffer();
      g_object_unref(img);
      img = wide;
      img->Type = VIPS_INTERPRETATION_RGB16;
    }
    // libvips keeps resolution in pixels per millimetre, so 300 ppi is stored as about 11.8.
    if (c.ppi > 0) img->Xres = img->Yres = c.ppi / 25.4;
    void* buf = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(vips_image_write_to_buffer(img, c.suffix, &buf, &len, nullptr), 0) << c.name << vips_error_buffer();
    g_object_unref(img);
    std::string bytes(static_cast<const char*>(buf), len);
    g_free(buf);
    if (c.jfif_units) {
      const char density = c.jfif_units == 1 ? 0x2C : 118;  // 300 = 0x012C; 118 per cm
      const char high = c.jfif_units == 1 ? 1 : 0;
      // Offset 2 is just after the start-of-image marker, where the JFIF segment belongs. Its
      // length field of 16 counts itself but not the two marker bytes, 18 in all.
      bytes.insert(2, std::string{'\xFF', '\xE0', 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, static_cast<char>(c.jfif_units),
                                  high, density, high, density, 0, 0});
    }

    const auto ppi = decoded_reads_the_same(bytes);
    ASSERT_EQ(ppi.has_value(), c.same) << c.name;
    // Declined formats end here; the rest of the loop compares pictures only for accepted ones.
    if (!ppi) continue;
    PixPtr theirs(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(theirs) << c.name;
    EXPECT_EQ(*ppi, pixGetYRes(theirs.get())) << c.name;
    // With centimetre units, 118 × 2.54 is 299.72, so this also checks that the resolution is
    // rounded rather than cut off.
    if (c.ppi > 0 || c.jfif_units) EXPECT_EQ(*ppi, 300) << c.name;
    PixPtr grey(pixConvertTo8(theirs.get(), 0));
    auto page = library::decode_page(bytes);
    ASSERT_TRUE(page) << c.name;
    // Pages with alpha have 2 or 4 channels and are reduced to 1 or 3 before the grey picture is
    // made.
    const auto decoded = page->channels == 2 || page->channels == 4
                             ? library::with_channels(*page, static_cast<std::uint8_t>(page->channels - 1))
                             : *page;
    PixPtr ours = grey_pix_of(decoded);
    l_int32 same = 0;
    ASSERT_EQ(pixEqual(grey.get(), ours.get(), &same), 0);
    EXPECT_TRUE(same) << c.name;
  }
  // Neither plain text nor a bare JPEG or PNG signature is enough to be accepted.
  EXPECT_FALSE(decoded_reads_the_same("not an image"));
  EXPECT_FALSE(decoded_reads_the_same(std::string("\xFF\xD8\xFF", 3)));
  EXPECT_FALSE(decoded_reads_the_same(std::string("\x89PNG\r\n\x1a\n", 8)));
}

TEST(Recognizer, MissingLanguageDataNamesItsPackage) {
  TempDir t;
  // English is the one language in the temporary directory, so the others must fail while it still
  // works.
  fs::create_symlink("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", t / "eng.traineddata");
  recognizer_testing::set_data_dir(t.path());
  const std::string png = draw_page(testing::three_balloon_page());
  auto ja = run_recognizer(png, "ja-JP");
  auto zh = run_recognizer(png, "zh-Hant");
  auto en = run_recognizer(png, "en-US");
  // The directory is shared state. It is reset before the first ASSERT, because a failing ASSERT
  // returns at once and would leave later tests pointing at a deleted directory.
  recognizer_testing::set_data_dir({});
  ASSERT_FALSE(ja);
  EXPECT_NE(ja.error().find("tesseract-ocr-jpn"), std::string::npos) << ja.error();
  EXPECT_NE(ja.error().find("Japanese"), std::string::npos) << ja.error();
  ASSERT_FALSE(zh);
  EXPECT_NE(zh.error().find("tesseract-ocr-chi-tra"), std::string::npos) << zh.error();
  ASSERT_TRUE(en) << en.error();
  EXPECT_EQ(en->size(), 4u);
}

}  // namespace
}  // namespace varnel::ocr
