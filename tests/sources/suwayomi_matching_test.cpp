// Folder names, chapter choice, the miss wordings and volume re-planning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sources/suwayomi/matching.h"

namespace varnel::suwayomi {
namespace {

namespace fs = std::filesystem;
using organize::PlanVolume;

// The expected names show the order of the work: characters are removed or blanked, the ends are
// trimmed, the length is cut, and the fallback steps in last.
TEST(SuwayomiNames, SanitizeFolder) {
  // 60 three-byte characters: 180 bytes exactly.
  std::string kana;
  for (int i = 0; i < 60; ++i) kana += "\u30A2";
  struct Case {
    std::string in, out;
  };
  // A forbidden character becomes a space, so "Blue: Harbor?" keeps two spaces in the middle and
  // loses the one at the end. For "x" plus the kana, 181 bytes, a cut at 180 would split the last
  // character, so it goes back to 1 + 177 bytes. In the last row the cut leaves a space at the
  // end, which is trimmed to 179.
  const Case cases[] = {
      {"Blue: Harbor?", "Blue  Harbor"},
      {"  Title...  ", "Title"},
      {"a<>b", "a  b"},
      {"", "series"},
      {" <>:/\\|?*\" ", "series"},
      {"...", "series"},
      {". .", "series"},
      {".. .", "series"},
      {"Mr. Big.", "Mr. Big"},
      // Control characters, NUL and bidirectional overrides are removed.
      {"Ünï\tcode", "Ünïcode"},
      {std::string("Blue\0Harbor", 11), "BlueHarbor"},
      {"Blue\nHarbor\r", "BlueHarbor"},
      {"Blue\u202Erobrah\u202C.exe", "Bluerobrah.exe"},
      {"\u2066x\u2069\u200F\u061C", "x"},
      {"\x7F\xC2\x85", "series"},
      {"\u202E\u202E", "series"},
      // Cut to 180 bytes on a character boundary, then tidied again.
      {std::string(4096, 'a'), std::string(180, 'a')},
      {kana + "x", kana},
      {"x" + kana, "x" + kana.substr(0, 177)},
      {std::string(179, 'a') + " .b", std::string(179, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_folder(c.in), c.out) << c.in;
  // A name left empty falls back to what the caller names.
  EXPECT_EQ(sanitize_folder("\u202E\n", "7"), "7");
  // The fallback is used only when nothing is left of the name.
  EXPECT_EQ(sanitize_folder("Blue", "7"), "Blue");
}

// Whole numbers are padded to four digits, fractional ones to seven characters including the
// point, and longer numbers are not cut. A value too large for 64 bits stops at the largest one
// instead of overflowing.
TEST(SuwayomiNames, LabelsAndNumbers) {
  EXPECT_EQ(chapter_label(12), "Chapter 0012");
  EXPECT_EQ(chapter_label(12.5), "Chapter 00012.5");
  EXPECT_EQ(chapter_label(7.5), "Chapter 00007.5");
  EXPECT_EQ(chapter_label(12345), "Chapter 12345");
  EXPECT_EQ(number_text(12), "12");
  EXPECT_EQ(number_text(12.5), "12.5");
  EXPECT_EQ(number_text(1e30), "9223372036854775807");
}

// Builds a chapter list with indexes counting from 1. The number is passed as JSON so that a row
// can also hold null or a text.
json entries(std::initializer_list<std::pair<const char*, json>> named) {
  json out = json::array();
  int i = 1;
  for (const auto& [name, number] : named) out.push_back({{"name", name}, {"chapterNumber", number}, {"index", i++}});
  return out;
}

TEST(SuwayomiChoice, WhichEntriesAreFetched) {
  // Mixes number forms: 12.0000001 still counts as 12 but 12.00001 does not, and the text "5"
  // equals 5. An index of 0 is replaced by sourceOrder, here 7; with both at 0 the entry is left
  // out.
  json list = json::array({
      {{"chapterNumber", 12.0000001}, {"index", 1}, {"name", "a"}},
      {{"chapterNumber", 12.00001}, {"index", 2}},
      {{"chapterNumber", "5"}, {"index", 3}, {"name", "g1"}},
      {{"chapterNumber", 5}, {"index", 0}, {"sourceOrder", 7}, {"name", "g2"}},
      {{"chapterNumber", 5}, {"index", 0}, {"sourceOrder", 0}},
      {{"chapterNumber", {{"n", 1}}}, {"index", 5}},
      {{"chapterNumber", "NaN"}, {"index", 6}},
      {{"chapterNumber", "inf"}, {"index", 7}},
      {{"chapterNumber", 1}, {"index", "8"}, {"pageCount", "3"}},
  });
  struct Case {
    std::vector<PlanVolume> plan;
    std::vector<std::int64_t> indexes;
  } cases[] = {
      {{{1, {12}}}, {1}},
      {{{1, {5, 12}}}, {3, 7, 1}},
      {{}, {8, 3, 7, 1, 2}},  // an empty plan takes every numbered entry; NaN and inf number none
  };
  for (const auto& k : cases) {
    auto got = choose_chapters(list, k.plan, false);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::int64_t> idx;
    for (const auto& w : got->chapters) idx.push_back(w.index);
    EXPECT_EQ(idx, k.indexes);
    EXPECT_FALSE(got->volume_entries);
  }
  auto one = choose_chapters(list, {{1, {1}}}, false);
  ASSERT_TRUE(one);
  // The page count is given as the text "3" and has to be read as a number.
  EXPECT_EQ(one->chapters[0].page_count, 3);
}

// Covers lists where each entry is a whole volume. The plan is then matched by its volume numbers,
// not by its chapter numbers.
TEST(SuwayomiChoice, VolumeEntries) {
  json vols = json::array();
  for (int i = 1; i <= 9; ++i)
    vols.push_back({{"name", "Volume " + std::to_string(i)}, {"chapterNumber", i}, {"index", i}});
  vols.push_back({{"name", "Vol. 10"}, {"chapterNumber", 10}, {"index", 10}});
  EXPECT_TRUE(entries_are_volumes(vols));
  // The list has no number 21, 22 or 23. The match succeeds because the plan's volumes 3 and 4 are
  // looked up as entries 3 and 4.
  auto got = choose_chapters(vols, {{3, {21, 22}}, {4, {23}}}, false);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->volume_entries);
  ASSERT_EQ(got->chapters.size(), 2u);
  EXPECT_EQ(got->chapters[0].number, 3);
  EXPECT_FALSE(choose_chapters(vols, {{3, {3}}}, true)->volume_entries);  // raw
  json mixed = vols;
  // One entry named as a chapter among ten volumes is enough to have the list treated as chapters
  // again.
  mixed.push_back({{"name", "Chapter 3"}, {"chapterNumber", 3}, {"index", 11}});
  EXPECT_FALSE(entries_are_volumes(mixed));
  EXPECT_FALSE(entries_are_volumes(entries({{"Volume 1", 1}, {"Volume 2", 2}, {"Extra", 3}})));
  EXPECT_FALSE(entries_are_volumes(json::array()));
}

// The wording depends on the list: whole volumes, a numbered range, or no usable numbers. Up to
// two missing chapters are named here, while six are only counted. The range starts at 1 although
// the list also has a chapter 0.
TEST(SuwayomiChoice, MissWordings) {
  struct Case {
    json list;
    std::vector<double> wanted;
    std::string message;
  } cases[] = {
      {entries({{"Volume 1", 1}, {"Volume 2", 2}}),
       {3},
       "This source only has the series as whole volumes (2 volumes), not separate chapters, so Ch. 3 can't be "
       "downloaded on its own. Download the volume instead, or add a source that lists individual chapters."},
      {entries({{"vol.3", 1}, {"x", 1}}),
       {1.5, 2},
       "This source only has the series as whole volumes (1 volume), not separate chapters, so Ch. 1.5, 2 can't be "
       "downloaded on its own. Download the volume instead, or add a source that lists individual chapters."},
      {entries({{"a", 1}, {"b", 30}, {"c", 0}}),
       {40, 41, 42, 43, 44, 45},
       "This source doesn't have these 6 chapters: it only lists chapters 1–30. Try another source."},
      {entries({{"Vol", nullptr}, {"volumes 3", "NaN"}}),
       {},
       "This source doesn't number the chapters of this series, so its chapters can't be matched. Try another "
       "source."},
  };
  for (const auto& k : cases) EXPECT_EQ(missing_chapters_message(k.list, k.wanted), k.message);
  json two = entries({{"Volume 1", 1}, {"Volume 2", 2}});
  // The choice must fail with the same text as the direct call, since its caller shows this error
  // as it is.
  auto r = choose_chapters(two, {{3, {3}}}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cases[0].message);
}

// Works on real folders because the re-planning looks at how many files each one holds.
class SuwayomiReplan : public ::testing::Test {
 protected:
  fs::path dir = fs::path(::testing::TempDir()) / "suwa-replan";
  // The path is the same for each test, so leftovers are wiped first. Shapes also calls this
  // midway to get rid of its large folders.
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Creates one folder per chapter from 1 to count. The files hold a single byte, since only their
  // number matters.
  std::vector<fs::path> folders(int count, int files) {
    std::vector<fs::path> out;
    for (int i = 1; i <= count; ++i) {
      auto f = dir / chapter_label(i);
      fs::create_directories(f);
      for (int p = 0; p < files; ++p) std::ofstream(f / (std::to_string(p) + ".jpg")) << "x";
      out.push_back(f);
    }
    return out;
  }
};

TEST_F(SuwayomiReplan, Shapes) {
  std::vector<PlanVolume> ten;
  for (std::uint32_t v = 1; v <= 10; ++v) {
    // Volume v gets chapters 10(v-1)+1 to 10v, so volume 1 has 1 to 10 and volume 10 has 91 to
    // 100.
    PlanVolume pv{v, {}};
    for (int c = 1; c <= 10; ++c) pv.chapters.push_back((v - 1) * 10 + c);
    ten.push_back(pv);
  }
  // 150 files are too many for a single chapter, so each folder is taken for a whole volume
  // although the entries have no names.
  auto big = folders(11, 150);
  std::vector<WantChapter> want(11);
  auto split = replan(ten, false, want, big);
  ASSERT_EQ(split.plan.size(), 11u);
  EXPECT_EQ(split.plan[10].n, 11u);
  // Each folder becomes a volume with its own number: folder 11 turns into volume 11 holding 11,
  // instead of being the first chapter of volume 2.
  EXPECT_EQ(split.plan[10].chapters, std::vector<double>{11});
  EXPECT_EQ(split.label, "Source packs one volume per file — splitting into 11 tomes");

  // Small folders named like chapters: the plan stays.
  SetUp();
  auto small = folders(11, 5);
  auto kept = replan(ten, false, want, small);
  EXPECT_EQ(kept.plan.size(), 10u);
  EXPECT_FALSE(kept.label);

  // Entries named as volumes split it even when small.
  for (auto& w : want) w.name = "Vol. 1";
  EXPECT_EQ(replan(ten, false, want, small).plan.size(), 11u);

  // Volume entries: one volume per downloaded folder whose number is planned.
  auto whole = replan({{2, {5}}, {3, {9}}, {40, {1}}}, true, want, small);
  // Folders 1 to 11 exist, so the planned volumes 2 and 3 are kept and 40 falls away. The planned
  // chapter 9 gives way to 3, the number of the entry that holds the whole volume.
  ASSERT_EQ(whole.plan.size(), 2u);
  EXPECT_EQ(whole.plan[0].n, 2u);
  EXPECT_EQ(whole.plan[1].chapters, std::vector<double>{3});
  EXPECT_EQ(whole.label, "Source lists whole volumes — packing 2 tomes");
}

}  // namespace
}  // namespace varnel::suwayomi
