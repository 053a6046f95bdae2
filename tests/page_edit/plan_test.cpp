// The edit plan over a unit's pages, without disk: which slot each kept
// page takes, where a deleted page's reader lands, and the refusals.
#include <gtest/gtest.h>

#include "page_edit/apply.h"

namespace varnel::page_edit {
namespace {

// Two chapters of one archive each: c0 holds a, b; c1 holds c.
std::vector<UnitPage> two_chapters() {
  // A keep's id is a position in this list: 0 is a, 1 is b, 2 is c.
  return {{"/s/c0.cbz", "a.jpg", 0, 0, 0, true},
          {"/s/c0.cbz", "b.jpg", 0, 1, 1, true},
          {"/s/c1.cbz", "c.jpg", 1, 0, 0, true}};
}

PageEditKeep K(std::uint64_t id) { return PageEditKeep{id}; }
PageEditKeep half(std::uint64_t id, const char* h) {
  PageEditKeep k{id};
  k.half = h;
  return k;
}
PageEditKeep to_chapter(std::uint64_t id, std::uint64_t c) {
  PageEditKeep k{id};
  k.chapter = c;
  return k;
}

TEST(EditPlan, SlotsAndLandings) {
  // A seed row reads old chapter, old page, new chapter, new page. After deleting a, {0, 0, 0, 0}
  // sends its reader to b, which has moved from page 1 to page 0.
  struct Case {
    const char* what;
    std::vector<PageEditKeep> keep;
    std::vector<std::string> slots;  // per keep
    std::vector<std::array<std::uint64_t, 4>> seed;
    std::uint64_t deleted;
  };
  // Moving c into the first chapter gives three pages for two names: a keeps a.jpg, while b and c
  // share the slot b.jpg as b.000 and b.001. Splitting a pushes b from page 1 to page 2.
  const std::vector<Case> cases = {
      {"delete the first page", {K(1), K(2)}, {"b.jpg", "c.jpg"}, {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}}, 1},
      {"split the first page",
       {half(0, "left"), half(0, "right"), K(1), K(2)},
       {"a.1.jpg", "a.2.jpg", "b.jpg", "c.jpg"},
       {{0, 0, 0, 0}, {0, 1, 0, 2}, {1, 0, 1, 0}},
       0},
      {"move the last page into the first chapter",
       {K(0), K(1), to_chapter(2, 0)},
       {"a.jpg", "b.000.jpg", "b.001.jpg"},
       {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 0, 2}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto keep = c.keep;
    // Once one keep names a chapter, the others need one too, so they get the chapter their page
    // came from. In the last case K(0) and K(1) become chapter 0.
    if (std::any_of(keep.begin(), keep.end(), [](const auto& k) { return k.chapter.has_value(); }))
      for (auto& k : keep)
        if (!k.chapter) k.chapter = two_chapters()[k.id].chapter;
    auto plan = plan_targets(two_chapters(), keep);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->assigns.size(), c.slots.size());
    for (std::size_t k = 0; k < c.slots.size(); ++k) EXPECT_EQ(plan->assigns[k].name, c.slots[k]) << k;
    EXPECT_EQ(plan->seed, c.seed);
    EXPECT_EQ(plan->deleted, c.deleted);
    EXPECT_FALSE(plan->unchanged);
  }
}

// The same pages in the same order, with no turn, crop or half, must be recognised as no edit.
TEST(EditPlan, KeepingEverythingChangesNothing) {
  auto plan = plan_targets(two_chapters(), {K(0), K(1), K(2)});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->unchanged);
}

TEST(EditPlan, Refusals) {
  struct Case {
    std::vector<PageEditKeep> keep;
    const char* error;
  };
  PageEditKeep bad_half = half(0, "top");
  PageEditKeep wide{0};
  wide.crop = std::array<float, 4>{0.6f, 0.6f, 0.1f, 0.1f};
  PageEditKeep volume{0};
  volume.newVolume = "a/b";
  // Id 3 is one past the last page. A page may appear twice only as its two halves, so a whole
  // page beside its own left half is refused, as is a plain repeat. Chapter 7 does not exist, and
  // 0.6 exceeds the crop limit of 0.45.
  const std::vector<Case> cases = {
      {{}, "Keep at least one page."},
      {{K(3)}, "Invalid page list"},
      {{K(0), K(0)}, "Invalid page list"},
      {{bad_half}, "Invalid page list"},
      {{K(0), half(0, "left")}, "Invalid page list"},
      {{to_chapter(2, 1), to_chapter(0, 0)}, "Each chapter's pages must stay together."},
      {{to_chapter(0, 7)}, "Invalid page list"},
      {{volume}, "\u201ca/b\u201d can't be used as a volume name."},
      {{wide}, "A crop can cut at most 45% from each side of a page. Draw a smaller crop and save again."},
  };
  for (const auto& c : cases) {
    auto plan = plan_targets(two_chapters(), c.keep);
    // Stops at the first case that is accepted, since there would be no error to read.
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error(), c.error);
  }
}

}  // namespace
}  // namespace varnel::page_edit
