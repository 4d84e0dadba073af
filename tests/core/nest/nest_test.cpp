#include "core/nest/nest.hpp"

#include <gtest/gtest.h>

#include "tests/core/nest/random_jobs.hpp"

namespace tq::nest {
namespace {
using namespace testing;
using job::Strategy;

TEST(Nest, DispatchesBySheetKindStrategyAndLocks) {
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    NestInput in = random_job(seed, {.maxPieces = 20});
    const NestResult shelfSheets = shelf_pack(in);
    const NestResult searched = search_orders(in, kNestSortKeys, std::nullopt);

    in.strategy = Strategy::Fast;
    EXPECT_EQ(nest(in), shelfSheets) << seed;
    in.strategy = Strategy::Balanced;
    in.timeBudgetMs = 5000;  // ignored for balanced
    EXPECT_EQ(nest(in), searched) << seed;
    in.strategy = Strategy::Best30s;
    in.timeBudgetMs = 0;  // the fixed candidates only
    EXPECT_EQ(nest(in), searched) << seed;

    // Locked placements send every strategy on sheets to the search.
    NestInput locked = random_job(seed, {.maxPieces = 20, .locked = true});
    locked.strategy = Strategy::Fast;
    EXPECT_EQ(nest(locked), search_orders(locked, kNestSortKeys, std::nullopt)) << seed;

    // On a roll every strategy, locked or not, is the shelf packer.
    NestInput onRoll = random_job(seed, {.maxPieces = 20, .sheets = false, .locked = seed % 2 == 0});
    const NestResult shelfRoll = shelf_pack(onRoll);
    for (Strategy s : {Strategy::Fast, Strategy::Balanced, Strategy::Best30s}) {
      onRoll.strategy = s;
      EXPECT_EQ(nest(onRoll), shelfRoll) << seed;
    }
  }
}

TEST(Nest, EmptyAndInvalidRequests) {
  EXPECT_EQ(nest(sheets(1000, 1000)), NestResult{});
  NestInput bad = sheets(1000, 1000);
  bad.gutterYUm = -1;
  bad.strategy = Strategy::Balanced;
  EXPECT_EQ(nest(bad), invalid_geometry_result());
}

}  // namespace
}  // namespace tq::nest
