/*
 * Checks the parts that keep the search repeatable: the seeded shuffle, the sort keys with their
 * tie-breaks, and the comparison that prefers one result over another. The shuffle is held to
 * exact sequences and the sort to exact index lists. The comparison runs on hand-made results, so
 * no packer is involved.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/nest/nest.hpp"
#include "tests/core/nest/fixtures.hpp"

namespace tq::nest {
namespace {
using namespace testing;

TEST(TryShuffle, GivesTheKnownSequences) {
  std::vector<std::string> p{"p0", "p1", "p2", "p3", "p4"};
  auto seed0 = p;
  try_shuffle(seed0, 0);
  EXPECT_EQ(seed0, (std::vector<std::string>{"p3", "p2", "p0", "p1", "p4"}));
  auto seed1 = p;
  try_shuffle(seed1, 1);
  EXPECT_EQ(seed1, (std::vector<std::string>{"p2", "p4", "p0", "p3", "p1"}));
  std::vector<int> one{7};
  try_shuffle(one, 5);
  EXPECT_EQ(one, std::vector<int>{7});
}

TEST(KeyOrder, SortsLargestFirstThenByIdAndCopy) {
  // The strip is 3000 by 1000 and the square 2000 by 2000. Longest side and width therefore put
  // the strip first, while area (3000000 against 4000000) and height put the square first.
  const Instance strip = piece("s", 0, 3000, 1000);
  const Instance square = piece("q", 0, 2000, 2000);
  EXPECT_TRUE(key_order(sort_key_longest_side, strip, square));
  EXPECT_TRUE(key_order(sort_key_area, square, strip));
  EXPECT_TRUE(key_order(sort_key_height, square, strip));
  EXPECT_TRUE(key_order(sort_key_width, strip, square));

  const std::vector<Instance> same{piece("abc", 0, 5, 5), piece("a", 1, 5, 5), piece("ab", 0, 5, 5),
                                   piece("A", 0, 5, 5), piece("a", 0, 5, 5)};
  for (SortKey key : kNestSortKeys) {
    // With equal sizes the id decides by byte value, so "A" (index 3) precedes "a"; then copy 0
    // (index 4) precedes copy 1 (index 1).
    EXPECT_EQ(sorted_by_key(same, key), (std::vector<std::size_t>{3, 4, 1, 2, 0}));
  }
  // The area key saturates instead of wrapping.
  const Instance huge = piece("h", 0, INT64_MAX, 4);
  // The key is negated so that the largest piece sorts first, hence the minus sign on the limit.
  EXPECT_EQ(sort_key_area(huge).first, -INT64_MAX);
}

// Each sheet is 1000 wide, so {300, 300} and {600} have the same total area and differ only in
// sheet count.
NestResult result_of(std::size_t unplaced, std::vector<std::int64_t> heights, double waste) {
  NestResult r;
  r.unplacedItems.assign(unplaced, UnplacedItem{"x", 0, "PieceLargerThanSheet"});
  for (std::size_t i = 0; i < heights.size(); ++i) {
    r.sheets.push_back(Sheet{static_cast<std::uint32_t>(i), 1000, heights[i], 0});
  }
  r.wastePct = waste;
  return r;
}

TEST(IsBetterResult, DecidesAtTheFirstDifference) {
  // Fewer unplaced wins whatever the areas.
  EXPECT_TRUE(is_better_result(result_of(0, {5000, 5000}, 0.9), result_of(1, {10}, 0.1)));
  EXPECT_FALSE(is_better_result(result_of(1, {10}, 0.1), result_of(0, {5000, 5000}, 0.9)));
  // Smaller total area wins even with more sheets.
  EXPECT_TRUE(is_better_result(result_of(0, {300, 300}, 0.5), result_of(0, {1000}, 0.1)));
  // Equal areas: fewer sheets.
  EXPECT_TRUE(is_better_result(result_of(0, {600}, 0.5), result_of(0, {300, 300}, 0.1)));
  // Then waste; NaN never wins; equal is not better.
  EXPECT_TRUE(is_better_result(result_of(0, {600}, 0.1), result_of(0, {600}, 0.2)));
  EXPECT_FALSE(is_better_result(result_of(0, {600}, std::nan("")), result_of(0, {600}, 0.2)));
  EXPECT_FALSE(is_better_result(result_of(0, {600}, 0.2), result_of(0, {600}, 0.2)));
  // Areas beyond 64 bits still compare exactly.
  EXPECT_TRUE(is_better_result(result_of(0, {INT64_MAX, INT64_MAX - 1}, 0), result_of(0, {INT64_MAX, INT64_MAX}, 0)));
}

}  // namespace
}  // namespace tq::nest
