/*
 * Checks how the footprint of a job item is chosen, how the item is split into numbered copies,
 * and how the size of a stretched piece is found again from the turned box it was placed in. Two
 * builders make one artwork and one item of quantity 3, and the tests vary the few fields that
 * decide the outcome. Lengths are whole micrometres. The first three tests compare exactly, while
 * the last allows a small difference because its boxes are rounded.
 */
#include <cmath>
#include "core/job/item_size.hpp"

#include <gtest/gtest.h>

namespace tq::job {
namespace {

Artwork artwork(bool with_bounds) {
  Artwork a;
  a.id = "a";
  a.physicalWUm = 100000;
  a.physicalHUm = 50000;
  // The bounds differ from the physical size in both directions, so an expected 90000 x 40000 or
  // 100000 x 50000 shows which of the two was used.
  if (with_bounds) a.transparentBoundsUm = RectUm{1000, 2000, 90000, 40000};
  return a;
}

JobItem item(ScaleMode mode, std::optional<std::int64_t> w, std::optional<std::int64_t> h) {
  JobItem i;
  i.id = "i";
  i.artworkId = "a";
  i.quantity = 3;
  i.allowRotate = true;
  i.scaleMode = mode;
  i.targetWUm = w;
  i.targetHUm = h;
  return i;
}

TEST(ItemSize, TheTwoReadersOfTheSizeRule) {
  struct Row {
    ScaleMode mode;
    std::optional<std::int64_t> w, h;
    bool bounds;
    BoxSize editor;
    BoxSize saved;
  };
  // The readers part in the last two rows. With a width of 0 the editor falls back to the artwork,
  // while the saved job keeps 0 x 30000. With FitPhysical and both targets set, the editor ignores
  // the targets and the saved job uses them. One missing target sends both to the artwork.
  const Row rows[] = {
      {ScaleMode::Explicit, 20000, 30000, true, {20000, 30000}, {20000, 30000}},
      {ScaleMode::FitPhysical, std::nullopt, std::nullopt, true, {90000, 40000}, {90000, 40000}},
      {ScaleMode::FitPhysical, std::nullopt, std::nullopt, false, {100000, 50000}, {100000, 50000}},
      {ScaleMode::Explicit, 20000, std::nullopt, true, {90000, 40000}, {90000, 40000}},
      {ScaleMode::Explicit, 0, 30000, false, {100000, 50000}, {0, 30000}},
      {ScaleMode::FitPhysical, 20000, 30000, false, {100000, 50000}, {20000, 30000}},
  };
  for (const Row& r : rows) {
    const Artwork a = artwork(r.bounds);
    const JobItem i = item(r.mode, r.w, r.h);
    EXPECT_EQ(item_size_in_editor(i, a), r.editor);
    EXPECT_EQ(item_size_in_saved_job(i, &a), r.saved);
  }
  // Without an artwork, a saved item still has a size when both targets are set; otherwise there
  // is nothing to fall back on and the result is empty.
  EXPECT_EQ(item_size_in_saved_job(item(ScaleMode::FitPhysical, std::nullopt, std::nullopt), nullptr), std::nullopt);
  EXPECT_EQ(item_size_in_saved_job(item(ScaleMode::Explicit, 1, 2), nullptr), (BoxSize{1, 2}));
}

TEST(ItemSize, InstancesOfAnItem) {
  const auto copies = item_instances(item(ScaleMode::Explicit, 20000, 30000), BoxSize{20000, 30000});
  ASSERT_EQ(copies.size(), 3u);
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(copies[k], (Instance{"i", k, 20000, 30000, true, 0}));
  }
  JobItem none = item(ScaleMode::FitPhysical, std::nullopt, std::nullopt);
  none.quantity = 0;
  EXPECT_TRUE(item_instances(none, BoxSize{1, 1}).empty());
}

TEST(ItemSize, LockedCopiesComeFirst) {
  JobItem i = item(ScaleMode::Explicit, 20000, 30000);
  const std::vector<Placement> locked = {
      Placement{"pl-i-2", "i", 2, 0, 0, 0, 30000, 20000, 90, true},
      Placement{"pl-x-0", "x", 0, 0, 0, 0, 5, 5, 0, true},
      Placement{"pl-i-0", "i", 0, 0, 40000, 0, 20000, 30000, 0, true},
  };
  // Copies are renumbered by their place in the result: the placement listed first becomes copy 0,
  // although it was placed as number 2. Locked copies keep their placed size and angle and may not
  // rotate; the placement of item x is passed over, and copy 2 is filled from the item's own size.
  auto copies = item_instances_with_locked(i, BoxSize{20000, 30000}, locked);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], (Instance{"i", 0, 30000, 20000, false, 90}));
  EXPECT_EQ(copies[1], (Instance{"i", 1, 20000, 30000, false, 0}));
  EXPECT_EQ(copies[2], (Instance{"i", 2, 20000, 30000, true, 0}));
  i.quantity = 1;  // at most `quantity` locked copies
  copies = item_instances_with_locked(i, BoxSize{20000, 30000}, locked);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rotationDeg, 90);
}

TEST(ItemSize, StretchedPieceSizeAtFreeAngles) {
  // A square artwork (aspect 1) shown at 20 x 10 mm; the placed box is that size turned.
  const auto turned = [](double deg) {
    const double t = deg * 0.017453292519943295;
    const double c = std::abs(std::cos(t));
    const double s = std::abs(std::sin(t));
    // At 45 degrees sine and cosine are equal, so both sides come to 21213 and reveal just the sum
    // of width and height. At 20 degrees the box is 22214 x 16237, two different equations that
    // give back 20000 x 10000.
    return std::pair{std::llround(20000 * c + 10000 * s), std::llround(20000 * s + 10000 * c)};
  };
  const std::optional<BoxSize> known = BoxSize{20000, 10000};
  struct Case {
    double deg;
    std::optional<BoxSize> known;
    double aspect;
    std::optional<BoxSize> expected;
  };
  const Case cases[] = {
      {45, known, 1.0, known},          // the box alone cannot tell it: the known size does
      {135, known, 1.0, known},
      {45, std::nullopt, 1.0, std::nullopt},  // unknown: the artwork's aspect rule stands
      {20, std::nullopt, 1.0, BoxSize{20000, 10000}},  // solved from the placed box
      {45, known, 2.0, std::nullopt},   // the artwork has the item's proportions: nothing to mend
      {30, known, 2.0, std::nullopt},
      {45, BoxSize{30000, 10000}, 1.0, std::nullopt},  // a size that does not turn into the box
      {90, known, 1.0, std::nullopt},   // quarter turns read the placed box
      {0, known, 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto [w, h] = turned(c.deg);
    const auto got = stretched_piece_size(w, h, static_cast<std::uint16_t>(c.deg), c.aspect, c.known);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.deg;
    if (got) {
      // The box sides were rounded to whole micrometres before solving, so the result may be off
      // by a micrometre or so.
      EXPECT_NEAR(static_cast<double>(got->wUm), static_cast<double>(c.expected->wUm), 2) << c.deg;
      EXPECT_NEAR(static_cast<double>(got->hUm), static_cast<double>(c.expected->hUm), 2) << c.deg;
    }
  }
}

}  // namespace
}  // namespace tq::job
