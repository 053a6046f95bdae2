// ocr_page end to end on series folders made at test time, its cache, and
// the second pass with panels scripted through the geometry seam.
#include "translate/ocr/page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/image/page_decoders.h"
#include "library/pages/page_epoch.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/translate/ocr/page_drawing.h"
#include "translate/ocr/crew.h"
#include "translate/ocr/lang.h"
#include "translate/ocr/recognizer.h"

namespace varnel::ocr {
namespace {

namespace fs = std::filesystem;
using testing::Canvas;
using testing::draw_page;
using testing::Drawing;
using testing::TempDir;

std::vector<std::string> texts(const std::vector<Bubble>& bubbles) {
  std::vector<std::string> out;
  for (const auto& b : bubbles) out.push_back(b.text);
  return out;
}

// Two balloons side by side in one row, one below.
Drawing row_page() {
  Drawing d = testing::three_balloon_page();
  d.balloons[1].cy = 270;
  d.text[1].cy = 270;
  return d;
}

Drawing script_page(const char* text, const char* font) {
  Drawing d;
  d.balloons = {{400, 300, 250, 140}};
  d.text = {{text, 400, 300, font}};
  return d;
}

class OcrPage : public ::testing::Test {
 protected:
  void SetUp() override {
    page_cache_testing::clear();
    t_.file("Series/Ch 1/001.png", draw_page(row_page()));
    t_.file("Series/Ch 1/002.webp", draw_page(row_page(), ".webp"));
    t_.file("Series/Ch 2/001.png", draw_page(script_page("どうしたの？\nはやく来て！", "IPAGothic 34")));
    t_.file("Series/Ch 2/002.png", draw_page(script_page("어디 가는 거야?\n빨리 와!", "NanumGothic Bold 34")));
    t_.file("Series/Ch 2/003.png", draw_page(script_page("你在做什么？\n快点过来！", "WenQuanYi Micro Hei 34")));
    t_.file("Series/Ch 3/001.png", Canvas(16, 16).encode());
    t_.file("Series/Ch 4/001.png", "not an image at all");
    series_ = (t_ / "Series").string();
  }
  void TearDown() override { page_cache_testing::clear(); }

  Result<std::vector<Bubble>> page(std::uint64_t ch, std::uint64_t pg, bool rtl = false,
                                   const std::string& lang = "en") {
    return ocr_page_impl(series_, ch, pg, rtl, lang);
  }

  TempDir t_;
  std::string series_;
};

TEST_F(OcrPage, CapsBalloonsSentenceCasedInRowOrder) {
  auto ltr = page(0, 0);
  ASSERT_TRUE(ltr) << ltr.error();
  EXPECT_EQ(texts(*ltr), (std::vector<std::string>{"Hey!!", "What?", "I told you to wait here."}));
  for (const auto& b : *ltr) EXPECT_TRUE(b.caps) << b.text;
  auto rtl = page(0, 0, true);
  ASSERT_TRUE(rtl) << rtl.error();
  EXPECT_EQ(texts(*rtl), (std::vector<std::string>{"What?", "Hey!!", "I told you to wait here."}));
  // A WebP page goes to the recognizer as PNG and reads the same.
  auto webp = page(0, 1);
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_EQ(texts(*webp), texts(*ltr));
  // Past the chapter's end: its last page.
  auto last = page(0, 99);
  ASSERT_TRUE(last);
  EXPECT_EQ(texts(*last), texts(*ltr));
}

TEST_F(OcrPage, JapaneseKoreanAndChinesePages) {
  auto ja = page(1, 0, true, "ja");
  ASSERT_TRUE(ja) << ja.error();
  ASSERT_EQ(ja->size(), 1u);
  EXPECT_EQ((*ja)[0].text.find(' '), std::string::npos) << (*ja)[0].text;
  EXPECT_NE((*ja)[0].text.find("どうしたの"), std::string::npos) << (*ja)[0].text;
  EXPECT_NE((*ja)[0].text.find("はやく来て"), std::string::npos) << (*ja)[0].text;
  auto ko = page(1, 1, false, "ko");
  ASSERT_TRUE(ko) << ko.error();
  ASSERT_EQ(ko->size(), 1u);
  EXPECT_EQ((*ko)[0].text, "어디 가는 거야? 빨리 와!");
  auto zh = page(1, 2, false, "zh-Hans");
  ASSERT_TRUE(zh) << zh.error();
  ASSERT_EQ(zh->size(), 1u);
  EXPECT_NE((*zh)[0].text.find("你在做什么"), std::string::npos) << (*zh)[0].text;
  EXPECT_NE((*zh)[0].text.find("快点过来"), std::string::npos) << (*zh)[0].text;
  EXPECT_EQ(LANG, "en");
}

TEST_F(OcrPage, RepeatsAreCacheHitsUnderTheSixPartKey) {
  auto calls = recognizer_testing::calls;
  const auto before = calls();
  ASSERT_TRUE(page(0, 0));
  const auto once = calls();
  EXPECT_GT(once, before);
  auto again = page(0, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(calls(), once);
  EXPECT_EQ(again->size(), 3u);

  ASSERT_TRUE(page(0, 0, false, "fr"));
  EXPECT_GT(calls(), once);
  auto n = calls();
  ASSERT_TRUE(page(0, 0, true));
  EXPECT_GT(calls(), n);
  n = calls();
  const auto epoch = library::EDIT_EPOCH.load();
  library::EDIT_EPOCH.store(epoch + 1);
  ASSERT_TRUE(page(0, 0));
  EXPECT_GT(calls(), n);
  library::EDIT_EPOCH.store(epoch);
  n = calls();
  ASSERT_TRUE(page(0, 0));
  EXPECT_EQ(calls(), n);
  EXPECT_EQ(page_cache_testing::size(), 4u);
}

TEST_F(OcrPage, The301stPageEmptiesTheCache) {
  // A blank page reads as no bubbles, cached like any other result; each
  // page index past the end is its own key.
  for (std::uint64_t i = 0; i < 300; ++i) {
    auto r = page(2, i);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
  }
  EXPECT_EQ(page_cache_testing::size(), 300u);
  ASSERT_TRUE(page(2, 300));
  EXPECT_EQ(page_cache_testing::size(), 1u);
}

TEST_F(OcrPage, FailuresAreMessagesAndNotCached) {
  auto r = page(5, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "chapter not found");
  r = ocr_page_impl(series_ + std::string("\0/x", 3), 0, 0, false, "en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "chapter not found");
  r = ocr_page_impl((t_ / "nowhere").string(), 0, 0, false, "en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "chapter not found");
  r = page(3, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("decode: ")) << r.error();
  EXPECT_EQ(page_cache_testing::size(), 0u);

  // A missing language pack, named; once installed the page reads.
  TempDir data;
  fs::create_symlink("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", data / "eng.traineddata");
  recognizer_testing::set_data_dir(data.path());
  r = page(0, 0, false, "de");
  recognizer_testing::set_data_dir({});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("tesseract-ocr-deu"), std::string::npos) << r.error();
  EXPECT_EQ(LANG, "en");
  EXPECT_TRUE(page(0, 0, false, "de"));
}

TEST(OcrPageArchive, UnreadablePageIsPageNotFound) {
  TempDir t;
  testing::write_bytes(t / "Series/Ch 1.cbz",
                       testing::zip_bytes({{.name = "001.png", .data = Canvas(20, 20).encode(), .crc = 1234}}));
  auto r = ocr_page_impl((t / "Series").string(), 0, 0, false, "en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "page not found");
}

// The second pass, with panels and the recognizer's answers scripted.
struct Script {
  std::vector<Rect> panels;
  // Per call after the first: the crop's lines given in page fractions.
  std::vector<std::vector<TextLine>> crop_lines;
  std::vector<TextLine> page_lines;
  std::vector<std::pair<int, int>> sizes;  // of every recognized image
  std::vector<Rect> expected_crops;        // with their margins

  Seams seams() {
    Seams s;
    s.xy_cut = [this](const Image&, const Image&, Rect whole, bool, const CutParams&, std::uint32_t depth,
                      std::vector<Rect>& out) {
      EXPECT_EQ(depth, 0u);
      EXPECT_EQ(whole, (Rect{0, 0, 800, 1200}));
      out = panels;
    };
    // The rescue would drop the short test lines on a blank page as sound effects.
    s.rescue_short = [](const Image&, const Image&, std::vector<Bubble> bubbles) { return bubbles; };
    s.recognize = [this](std::string_view png) -> Result<std::vector<TextLine>> {
      VipsImage* img = nullptr;
      EXPECT_EQ(vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &img, nullptr), 0);
      sizes.emplace_back(vips_image_get_width(img), vips_image_get_height(img));
      g_object_unref(img);
      const std::size_t call = sizes.size() - 1;
      if (call == 0) return page_lines;
      if (call > crop_lines.size()) return std::vector<TextLine>{};
      // Back into the crop's own fractions, as a recognizer would see them.
      const Rect c = expected_crops[call - 1];
      const double cw = c.x1 - c.x0, ch = c.y1 - c.y0;
      std::vector<TextLine> out;
      for (auto l : crop_lines[call - 1]) {
        l.x = (l.x * 800 - c.x0) / cw;
        l.y = (l.y * 1200 - c.y0) / ch;
        l.w = l.w * 800 / cw;
        l.h = l.h * 1200 / ch;
        out.push_back(l);
      }
      return out;
    };
    return s;
  }
};

TextLine at(const char* text, double x, double y, double w = 0.1, double h = 0.02) { return {text, x, y, w, h, 1.0f}; }

std::vector<std::pair<int, int>> sizes_of(const std::vector<Rect>& crops) {
  std::vector<std::pair<int, int>> out = {{800, 1200}};
  for (const auto& c : crops) out.emplace_back(c.x1 - c.x0, c.y1 - c.y0);
  return out;
}

TEST(SecondPass, CropsFollowThePanels) {
  library::init_decoders();
  const std::string png = Canvas(800, 1200).encode();
  struct Case {
    const char* name;
    std::vector<Rect> panels;
    std::vector<Rect> crops;  // margins included
  } cases[] = {
      {"no panel: first pass only", {}, {}},
      {"one small panel: nothing more", {{0, 0, 400, 800}}, {}},
      // One panel over a third of the page: its four 65 % quarters only.
      {"one large panel",
       {{0, 0, 800, 1200}},
       {{0, 0, 526, 786}, {274, 0, 800, 786}, {0, 414, 526, 1200}, {274, 414, 800, 1200}}},
      // Two panels: both, then the quarters of the large one; margins clipped.
      {"two panels",
       {{10, 3, 200, 100}, {100, 200, 700, 1000}},
       {{4, 0, 206, 106},
        {94, 194, 706, 1006},
        {94, 194, 496, 726},
        {304, 194, 706, 726},
        {94, 474, 496, 1006},
        {304, 474, 706, 1006}}},
  };
  for (const auto& c : cases) {
    Script s;
    s.panels = c.panels;
    s.expected_crops = c.crops;
    auto r = read_page(png, false, "en", s.seams());
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(s.sizes, sizes_of(c.crops)) << c.name;
  }
}

TEST(SecondPass, CropLinesMergeByOverlap) {
  const std::string png = Canvas(800, 1200).encode();
  Script s;
  s.panels = {{0, 0, 800, 1200}};
  s.expected_crops = {{0, 0, 526, 786}, {274, 0, 800, 786}, {0, 414, 526, 1200}, {274, 414, 800, 1200}};
  s.page_lines = {at("FIRST PASS.", 0.1, 0.1, 0.2)};
  s.crop_lines = {
      // Over a first-pass line: dropped, even when longer.
      {at("FIRST PASS AND MORE.", 0.12, 0.1, 0.2), at("CROP.", 0.6, 0.3)},
      // Over an earlier crop's line: replaces it only when strictly longer.
      {at("CROPS.", 0.6, 0.3), at("SIDE", 0.6, 0.5, 0.1)},
      {at("TIED", 0.6, 0.5, 0.1)},
      // Overlap below 0.3 of the smaller area: a line of its own; above it,
      // over a line of this crop and no longer: dropped.
      {at("UNDER", 0.1, 0.7, 0.1), at("ABOVE", 0.1, 0.7 - 0.02 * 0.71, 0.1), at("OVER", 0.1, 0.7 + 0.02 * 0.69, 0.1)},
  };
  auto r = read_page(png, false, "en", s.seams());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.sizes.size(), 5u);
  std::vector<std::string> got = texts(*r);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Above under", "Crops.", "First pass.", "Side"}));
}

TEST(SecondPass, RecognizerFailureFailsThePage) {
  const std::string png = Canvas(800, 1200).encode();
  Script s;
  s.panels = {{0, 0, 800, 1200}};
  s.expected_crops = {{0, 0, 526, 786}};
  Seams seams = s.seams();
  int calls = 0;
  seams.recognize = [&calls](std::string_view) -> Result<std::vector<TextLine>> {
    if (calls++ == 2) return fail("engine stopped");
    return std::vector<TextLine>{at("WORDS HERE.", 0.1, 0.1)};
  };
  auto r = read_page(png, false, "en", seams);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "engine stopped");
  EXPECT_EQ(LANG, "en");
}

// A page's crew: every item once, in the page's language, a failure
// passed on after the others ran; nothing of it outlives the page.
TEST(PageCrew, RunsEachItemOnceWithThePagesLanguage) {
  LANG = "ja";
  {
    Crew c;
    EXPECT_EQ(crew(), &c);
    for (int round = 0; round < 3; ++round) {
      std::vector<std::atomic<int>> seen(64);
      std::atomic<int> other_lang{0};
      each(seen.size(), [&](std::size_t i) {
        ++seen[i];
        if (LANG != "ja") ++other_lang;
        // Long enough for the helpers to join in once their engines are made.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
      for (const auto& n : seen) EXPECT_EQ(n.load(), 1);
      EXPECT_EQ(other_lang.load(), 0);
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(c.run(16,
                       [&](std::size_t i) {
                         ++ran;
                         if (i == 5) throw std::runtime_error("item 5");
                       }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 16);
  }
  EXPECT_EQ(crew(), nullptr);
  LANG = "en";
}

// The command through the real program.
TEST(OcrPageCli, InvokeAnswersTheBubbles) {
  TempDir t;
  t.file("Series/Ch 1/001.png", draw_page(row_page()));
  const std::string args =
      "'{\"path\":\"" + (t / "Series").string() + "\",\"chapterIndex\":0,\"pageIndex\":0,\"rtl\":false}'";
  const std::string cmd = "env XDG_CACHE_HOME='" + (t / "cache").string() + "' XDG_DATA_HOME='" +
                          (t / "data").string() + "' " + VARNEL_EXE + " --invoke ocr_page " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  auto j = nlohmann::ordered_json::parse(out);
  ASSERT_EQ(j.size(), 3u) << out;
  EXPECT_EQ(j[0]["text"], "Hey!!");
  EXPECT_EQ(j[1]["text"], "What?");
  std::vector<std::string> keys;
  for (auto it = j[2].begin(); it != j[2].end(); ++it) keys.push_back(it.key());
  // Each balloon's interior comes as its outline.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "x", "y", "w", "h", "outline"}));
}

}  // namespace
}  // namespace varnel::ocr
