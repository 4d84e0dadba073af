#include "core/job/item_size.hpp"

#include <gtest/gtest.h>

namespace tq::job {
namespace {

Artwork artwork(bool with_bounds) {
  Artwork a;
  a.id = "a";
  a.physicalWUm = 100000;
  a.physicalHUm = 50000;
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

}  // namespace
}  // namespace tq::job
