// The invariant checks of nest results: a sound result passes, and each broken invariant aborts
// with a message that names it and the pieces.
#include "core/nest/check.hpp"

#include <gtest/gtest.h>

#include "tests/core/nest/fixtures.hpp"

namespace tq::nest {
namespace {

using namespace testing;

struct Fixture {
  NestInput input;
  NestResult result;
};

// Two 10 x 10 mm pieces side by side on a 100 x 100 mm sheet, margins 5 mm, gutter 2 mm.
Fixture sound() {
  Fixture f;
  f.input = sheets(100000, 100000, 5000, 2000);
  f.input.instances = {piece("a", 0, 10000, 10000), piece("a", 1, 10000, 10000)};
  f.result = build_nest_result(f.input, {placed("a", 0, 0, 5000, 5000, 10000, 10000), placed("a", 1, 0, 17000, 5000, 10000, 10000)},
                               {}, {});
  return f;
}

TEST(CheckNestResult, SoundResultsPass) {
  const Fixture f = sound();
  check_nest_result(f.input, f.input.instances, f.result, true);
  // What the packers make passes too, with locked placements, on sheets and on a roll.
  NestInput in = sheets(200000, 150000, 5000, 3000);
  for (std::uint32_t i = 0; i < 40; ++i) in.instances.push_back(piece("b", i, 21000 + 997 * (i % 7), 13000, true));
  in.locked = {placed("k", 0, 0, 100000, 60000, 30000, 30000, true)};
  for (const job::Strategy s : {job::Strategy::Fast, job::Strategy::Balanced}) {
    in.strategy = s;
    check_nest_result(in, in.instances, nest(in), true);
  }
  NestInput r = roll(200000, 5000, 3000);
  r.instances = in.instances;
  check_nest_result(r, r.instances, nest(r), true);
}

TEST(CheckNestResultDeathTest, BrokenInvariantsAbortNamingThePieces) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*breakIt)(Fixture&);
    const char* message;
  };
  const Case cases[] = {
      {"a copy lost", [](Fixture& f) { f.result.placements.pop_back(); },
       "every copy placed or unplaced once: item a copy 1"},
      {"a copy twice", [](Fixture& f) { f.result.unplacedItems.push_back({"a", 0, "PieceLargerThanSheet"}); },
       "every copy placed or unplaced once: item a copy 0"},
      {"inside the left margin", [](Fixture& f) { f.result.placements[0].xUm = 4999; },
       "every placement inside the margins: pl-a-0"},
      {"past the bottom margin", [](Fixture& f) { f.result.placements[1].yUm = 85001; },
       "every placement inside the margins: pl-a-1"},
      {"on a sheet not listed", [](Fixture& f) { f.result.placements[1].sheetIndex = 1; },
       "every placement on a sheet of the result: pl-a-1"},
      {"boxes overlapping", [](Fixture& f) { f.result.placements[1].xUm = 14000; },
       "no two boxes closer than the gutters: pl-a-0 .* and pl-a-1"},
      {"gutter short by 1 um", [](Fixture& f) { f.result.placements[1].xUm = 16999; },
       "no two boxes closer than the gutters: pl-a-0 .* and pl-a-1"},
  };
  for (const Case& c : cases) {
    Fixture f = sound();
    c.breakIt(f);
    EXPECT_DEATH(check_nest_result(f.input, f.input.instances, f.result, true), c.message) << c.name;
  }
}

TEST(CheckNestResult, GutterExactlyKeptAndInvalidGeometryPass) {
  Fixture f = sound();
  f.result.placements[1].xUm = 17000;  // 2 mm from the first: the gutter exactly
  check_nest_result(f.input, f.input.instances, f.result, true);
  NestInput bad = sheets(100000, 100000, -1);
  bad.instances = f.input.instances;
  check_nest_result(bad, bad.instances, nest(bad), true);
}

}  // namespace
}  // namespace tq::nest
