/*
 * Pins down the order search: twelve fixed candidates come first, then numbered random tries, and
 * the winner is found by folding them in that order. The tests rebuild the expected winner with a
 * plain serial loop and ask search_orders for the same result. Since ties keep the earlier
 * candidate, the thread count must leave no trace in the outcome.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "core/nest/nest.hpp"
#include "tests/core/nest/random_jobs.hpp"

namespace tq::nest {
namespace {
using namespace testing;

// The arena caps how many threads may work on f, and execute hands back what f returns, so one
// search can be repeated at different widths.
template <class F>
auto on_threads(int threads, const F& f) {
  tbb::task_arena arena(threads);
  return arena.execute(f);
}

TEST(CandidateOrders, TwelveInKeyThenHeuristicOrder) {
  NestInput in = sheets(1000, 1000);
  in.instances = {piece("s", 0, 300, 100), piece("q", 0, 200, 200)};
  const auto c = candidate_orders(in, kNestSortKeys);
  ASSERT_EQ(c.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(c[i].heuristic, static_cast<FitHeuristic>(i % 3));
  // Area is 30000 for s and 40000 for q, so q (index 1) leads. Each key fills three neighbouring
  // slots, one per heuristic.
  EXPECT_EQ(c[0].order, (std::vector<std::size_t>{1, 0}));  // area
  EXPECT_EQ(c[3].order, (std::vector<std::size_t>{0, 1}));  // longest side
  EXPECT_EQ(c[6].order, (std::vector<std::size_t>{1, 0}));  // height
  EXPECT_EQ(c[9].order, (std::vector<std::size_t>{0, 1}));  // width
}

TEST(RandomizedTry, IsTheShuffledFirstKeyOrderWithHeuristicByNumber) {
  const NestInput in = random_job(7, {.maxPieces = 20});
  // Tries 0, 1 and 2 reach the three heuristics, 3 wraps to the first, and 511 is the last of the
  // 512 try numbers.
  for (std::uint32_t t : {0u, 1u, 2u, 3u, 511u}) {
    std::vector<std::size_t> order = sorted_by_key(in.instances, sort_key_area);
    try_shuffle(order, t);
    EXPECT_EQ(randomized_try(in, kNestSortKeys, t), maxrects_pack(in, order, static_cast<FitHeuristic>(t % 3)))
        << t;
  }
}

NestResult fold_fixed(const NestInput& in) {
  NestResult best;
  bool first = true;
  for (const Candidate& c : candidate_orders(in, kNestSortKeys)) {
    NestResult r = maxrects_pack(in, c.order, c.heuristic);
    // The default NestResult has no unplaced pieces and no sheet area, so a real layout could not
    // beat it; the first candidate is therefore taken outright. After that only a strictly better
    // result replaces the best.
    if (first || is_better_result(r, best)) best = std::move(r);
    first = false;
  }
  return best;
}

TEST(SearchOrders, FixedCandidatesOnlyWithoutBudgetOrBudgetZero) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const NestInput in = random_job(seed, {.maxPieces = 25, .locked = seed % 2 == 1});
    const NestResult expected = fold_fixed(in);
    EXPECT_EQ(search_orders(in, kNestSortKeys, std::nullopt), expected) << seed;
    EXPECT_EQ(search_orders(in, kNestSortKeys, std::chrono::milliseconds(0)), expected) << seed;
  }
}

TEST(SearchOrders, EqualResultsKeepTheFirstCandidate) {
  NestInput in = sheets(1000, 1000);
  in.instances = {piece("a", 0, 100, 100)};  // every candidate gives the same layout
  const NestResult r = search_orders(in, kNestSortKeys, std::nullopt);
  EXPECT_EQ(r, maxrects_pack(in, std::vector<std::size_t>{0}, FitHeuristic::BestShortSide));
}

TEST(SearchOrders, SameResultOnAnyNumberOfThreads) {
  for (std::uint64_t seed = 100; seed < 110; ++seed) {
    const NestInput in = random_job(seed, {.maxPieces = 40, .locked = seed % 3 == 0});
    const NestResult one = on_threads(1, [&] { return search_orders(in, kNestSortKeys, std::nullopt); });
    EXPECT_EQ(on_threads(2, [&] { return search_orders(in, kNestSortKeys, std::nullopt); }), one) << seed;
    EXPECT_EQ(on_threads(8, [&] { return search_orders(in, kNestSortKeys, std::nullopt); }), one) << seed;
  }
}

// With a budget far beyond what the tries need, all 512 tries run, folded in try order whatever
// the batch size.
TEST(SearchOrders, AllTriesFoldInTryOrder) {
  // The job is kept to six pieces at most because it is packed hundreds of times here and again
  // for each thread count.
  NestInput in = random_job(3, {.maxPieces = 6});
  NestResult expected = fold_fixed(in);
  for (std::uint32_t t = 0; t < kMaxTries; ++t) {
    NestResult r = randomized_try(in, kNestSortKeys, t);
    if (is_better_result(r, expected)) expected = std::move(r);
  }
  const auto budget = budget_from_ms(UINT64_MAX);  // saturates instead of overflowing the clock
  for (int threads : {1, 3, 10}) {
    EXPECT_EQ(on_threads(threads, [&] { return search_orders(in, kNestSortKeys, budget); }), expected)
        << threads;
  }
}

TEST(SearchOrders, InvalidGeometryRunsNothing) {
  // Margins of 50 on both sides use up the whole 100, so the usable width is zero.
  NestInput in = sheets(100, 100, 50);
  in.instances = {piece("a", 0, 10, 10)};
  EXPECT_EQ(search_orders(in, kNestSortKeys, std::nullopt), invalid_geometry_result());
}

}  // namespace
}  // namespace tq::nest
