// True-shape results drawn from the print, not from the masks: every piece's artwork at its printed
// size and turn at its placement, sampled every 100 µm. No sample may be inked by two pieces, and
// the inks of two pieces may come no closer than the gutter asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/shape/shape_nest.hpp"
#include "tests/core/shape/printed_designs.hpp"
#include "tests/core/shape/printed_ink.hpp"

namespace tq::shape {
namespace {

using namespace std::chrono_literals;
using testing::DesignKind;

constexpr double kPitchUm = 100;

testing::InkReport printed(const testing::PrintedJob& job, const job::NestResult& r) {
  return testing::check_printed_ink(r, job.items, kPitchUm, static_cast<double>(job.input.gutterUm) + 2000);
}

// Pieces of sizes that are not whole 2000 µm cells, every copy held at one turn (quarter turns and
// free angles), packed as tight as the masks allow.
TEST(PrintedInk, FixedTurnsKeepInkApartAndGuttersWhole) {
  struct Case {
    std::uint16_t turn;
    std::int64_t gutter;
  };
  const Case cases[] = {{0, 0},    {90, 0},    {180, 0},    {270, 0},    {15, 0},    {40, 0},    {135, 0},  {290, 0},
                        {0, 3000}, {90, 3000}, {180, 3000}, {270, 3000}, {15, 3000}, {40, 3000}, {135, 3000}};
  for (const Case& c : cases) {
    testing::PrintedJob job;
    job.input.sheetWidthUm = 200000;
    job.input.marginUm = 5000;
    job.input.gutterUm = c.gutter;
    testing::add_printed_item(job, "blobs", DesignKind::TwoBlobs, 13001, 11111, 16, c.turn, false);
    testing::add_printed_item(job, "small", DesignKind::TwoBlobs, 9301, 7777, 16, c.turn, false);
    testing::add_printed_item(job, "semi", DesignKind::Semi, 14903, 4903, 16, c.turn, false);
    testing::add_printed_item(job, "ell", DesignKind::Ell, 20903, 14903, 6, c.turn, false);
    const job::NestResult r = shape_nest(job.input, job.masks, 2000, 0ms, false);
    SCOPED_TRACE(fmt::format("turn {} gutter {}", c.turn, c.gutter));
    ASSERT_TRUE(r.unplacedItems.empty());
    for (const job::Placement& p : r.placements) ASSERT_EQ(p.rotationDeg, c.turn);
    const testing::InkReport ink = printed(job, r);
    EXPECT_EQ(ink.sharedSamples, 0U) << ink.sharedMm2 << " mm2, " << ink.sharedPair;
    EXPECT_GE(ink.leastGapUm, static_cast<double>(c.gutter)) << ink.leastGapPair;
  }
}

// Gangs on a roll at gutter 0 with free angles whose masks let a neighbour into cells the print
// inks: a piece 4903 µm tall over 3 cells was marked as if it were 6000 µm tall, and a turn by a
// free angle sampled each cell at 16 points only.
TEST(PrintedInk, GangsOnARollAtGutterZero) {
  using K = DesignKind;
  struct Case {
    std::vector<K> kinds;
    std::uint64_t seed;
  };
  const Case cases[] = {
      {{K::Disc, K::Ring, K::Star, K::Ell, K::Triangle, K::Rect, K::TwoBlobs, K::Semi}, 45},
      {{K::Disc, K::Ring, K::Star, K::Ell, K::Triangle, K::Rect, K::TwoBlobs, K::Semi}, 38},
      {{K::Wide, K::Triangle}, 235},
  };
  for (const Case& c : cases) {
    const testing::PrintedJob job = testing::printed_request(c.kinds, true, true, 0, c.seed);
    const job::NestResult r = shape_nest(job.input, job.masks, 2000, 0ms, true);
    const testing::InkReport ink = printed(job, r);
    EXPECT_EQ(ink.sharedSamples, 0U) << job.name << ": " << ink.sharedMm2 << " mm2, " << ink.sharedPair;
  }
}

// Requests of every kind (quarter turns and free angles, sheets and rolls, gutters of 0, 1 and 3
// mm) through the search driver. TQ_PRINTED_SWEEP sets how many (120 without it).
TEST(PrintedInk, SweepOfRequests) {
  const char* env = std::getenv("TQ_PRINTED_SWEEP");
  const std::uint32_t count = env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 120;
  std::uint32_t withShared = 0;
  std::uint32_t shortGaps = 0;
  std::map<std::int64_t, double> leastGap;
  std::map<std::int64_t, std::uint32_t> perGutter;
  for (std::uint32_t n = 0; n < count; ++n) {
    const testing::PrintedJob job = testing::sweep_request(n);
    const job::NestResult r = shape_nest(job.input, job.masks, 2000, 0ms, job.freeAngles);
    const testing::InkReport ink = printed(job, r);
    const double gutter = static_cast<double>(job.input.gutterUm);
    ++perGutter[job.input.gutterUm];
    auto [least, fresh] = leastGap.try_emplace(job.input.gutterUm, ink.leastGapUm);
    if (!fresh) least->second = std::min(least->second, ink.leastGapUm);
    if (ink.sharedSamples != 0) ++withShared;
    if (ink.leastGapUm < gutter) ++shortGaps;
    EXPECT_EQ(ink.sharedSamples, 0U) << job.name << ": " << ink.sharedMm2 << " mm2, " << ink.sharedPair;
    EXPECT_GE(ink.leastGapUm, gutter) << job.name << ": " << ink.leastGapPair;
  }
  for (const auto& [gutter, least] : leastGap) {
    fmt::print("gutter {} um: {} requests, least printed gap {:.0f} um\n", gutter, perGutter[gutter], least);
  }
  fmt::print("{} requests: {} with shared ink, {} with a gap short of the gutter\n", count, withShared, shortGaps);
}

}  // namespace
}  // namespace tq::shape
