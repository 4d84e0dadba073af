// `tqcore nest` and `tqcore nest-groups` end to end: JSON in, the exact JSON text out.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/tqcore/run_tqcore.hpp"

namespace {

using tq::tools::test::run_tqcore;
using tq::tools::test::ToolRun;

// Checks the nest and nest-groups verbs by running the tool on fixed requests. One test walks a
// table and compares the whole output text, so a change in key order, number format, placement
// order or id fails it even when the layout itself is still right. The other test leaves a
// required key out and looks for that key's name in what the tool prints. The cases share no
// state, so a row can be added, moved or removed without touching the others.
struct VerbCase {
  // Appears only in failure messages, where it tells which row of the table broke.
  const char* name;
  const char* verb;
  // Leaving out sheetHeightUm asks for a roll, whose reported height follows from the pieces. In
  // the gutter row two 45 wide pieces and a gap of 10 exactly fill the 100 between the margins, so
  // the third piece starts a row at 10 + 30 + 10 = 50 and the roll ends at 50 + 20 + 10 = 80.
  // Below a locked piece the vertical gap is gutterYUm where it is given: 400 + 100 + 20 = 520,
  // not 505.
  const char* input;
  // Has no newline at its end. wastePct is a fraction of the area of the listed sheets: 1 - 720000
  // / 1000000 = 0.28 in the first row. With no sheets it is 0.0.
  const char* output;
};

// Edge cases worth keeping: a trimmed sheet ends at 200000 + 30 = 200030, while the empty sheets
// before the locked one are still listed at 100000 and count towards the waste. A zero-width piece
// gets the same reason as one that is too large, and three such pieces give a single error.
// Centring 95 on 100 leaves 5, and half of that is cut down to 2. In the groups row the first
// boundary is at 4120 and the second piece lies 4010 below it, at 8130, just as the first lies
// 4010 below the top.
const VerbCase kCases[] = {
    {"maxrects pieces in area order", "nest",
     R"({"instances":[{"itemId":"a","instanceIndex":0,"wUm":400,"hUm":300,"allowRotate":false},)"
     R"({"itemId":"b","instanceIndex":0,"wUm":600,"hUm":1000,"allowRotate":false}],)"
     R"("sheetWidthUm":1000,"sheetHeightUm":1000,"marginUm":0,"gutterUm":0,"strategy":"balanced"})",
     R"({"placements":[{"id":"pl-b-0","itemId":"b","instanceIndex":0,"sheetIndex":0,"xUm":0,"yUm":0,"wUm":600,"hUm":1000,"rotationDeg":0,"locked":false},)"
     R"({"id":"pl-a-0","itemId":"a","instanceIndex":0,"sheetIndex":0,"xUm":600,"yUm":0,"wUm":400,"hUm":300,"rotationDeg":0,"locked":false}],)"
     R"("sheets":[{"index":0,"widthUm":1000,"heightUm":1000,"usedAreaUm2":720000}],"wastePct":0.28,"unplacedItems":[],"errors":[],"groupBoundariesUm":[]})"},
    {"shelf rows with gutters on a roll", "nest",
     R"({"instances":[{"itemId":"a","instanceIndex":0,"wUm":45,"hUm":30,"allowRotate":false},{"itemId":"a","instanceIndex":1,"wUm":45,"hUm":30,"allowRotate":false},)"
     R"({"itemId":"b","instanceIndex":0,"wUm":50,"hUm":20,"allowRotate":false}],"sheetWidthUm":120,"marginUm":10,"gutterUm":10})",
     R"({"placements":[{"id":"pl-a-0","itemId":"a","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":10,"wUm":45,"hUm":30,"rotationDeg":0,"locked":false},)"
     R"({"id":"pl-a-1","itemId":"a","instanceIndex":1,"sheetIndex":0,"xUm":65,"yUm":10,"wUm":45,"hUm":30,"rotationDeg":0,"locked":false},)"
     R"({"id":"pl-b-0","itemId":"b","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":50,"wUm":50,"hUm":20,"rotationDeg":0,"locked":false}],)"
     R"("sheets":[{"index":0,"widthUm":120,"heightUm":80,"usedAreaUm2":3700}],"wastePct":0.6145833333333333,"unplacedItems":[],"errors":[],"groupBoundariesUm":[]})"},
    {"roll below locked placements", "nest",
     R"({"instances":[{"itemId":"a","instanceIndex":0,"wUm":50,"hUm":50,"allowRotate":true}],"sheetWidthUm":1000,"marginUm":10,"gutterUm":5,"gutterYUm":20,)"
     R"("strategy":"best30s","locked":[{"id":"pl-l-0","itemId":"l","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":400,"wUm":100,"hUm":100,"rotationDeg":0,"locked":true}]})",
     R"({"placements":[{"id":"pl-l-0","itemId":"l","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":400,"wUm":100,"hUm":100,"rotationDeg":0,"locked":true},)"
     R"({"id":"pl-a-0","itemId":"a","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":520,"wUm":50,"hUm":50,"rotationDeg":0,"locked":false}],)"
     R"("sheets":[{"index":0,"widthUm":1000,"heightUm":580,"usedAreaUm2":12500}],"wastePct":0.978448275862069,"unplacedItems":[],"errors":[],"groupBoundariesUm":[]})"},
    {"trimmed sheets up to a locked sheet", "nest",
     R"({"instances":[{"itemId":"n","instanceIndex":0,"wUm":100,"hUm":200000,"allowRotate":false}],"sheetWidthUm":1000,"sheetHeightUm":300000,"marginUm":0,)"
     R"("marginBottomUm":30,"gutterUm":0,"trimSegments":true,"locked":[{"id":"pl-l-0","itemId":"l","instanceIndex":0,"sheetIndex":3,"xUm":0,"yUm":0,"wUm":100,"hUm":50,"rotationDeg":0,"locked":true}]})",
     R"({"placements":[{"id":"pl-l-0","itemId":"l","instanceIndex":0,"sheetIndex":3,"xUm":0,"yUm":0,"wUm":100,"hUm":50,"rotationDeg":0,"locked":true},)"
     R"({"id":"pl-n-0","itemId":"n","instanceIndex":0,"sheetIndex":0,"xUm":0,"yUm":0,"wUm":100,"hUm":200000,"rotationDeg":0,"locked":false}],)"
     R"("sheets":[{"index":0,"widthUm":1000,"heightUm":200030,"usedAreaUm2":20000000},{"index":1,"widthUm":1000,"heightUm":100000,"usedAreaUm2":0},)"
     R"({"index":2,"widthUm":1000,"heightUm":100000,"usedAreaUm2":0},{"index":3,"widthUm":1000,"heightUm":100000,"usedAreaUm2":5000}],)"
     R"("wastePct":0.9599924004559727,"unplacedItems":[],"errors":[],"groupBoundariesUm":[]})"},
    {"three unplaced pieces, one error", "nest",
     R"({"instances":[{"itemId":"x","instanceIndex":0,"wUm":2000,"hUm":10,"allowRotate":true},{"itemId":"x","instanceIndex":1,"wUm":2000,"hUm":10,"allowRotate":false},)"
     R"({"itemId":"y","instanceIndex":0,"wUm":0,"hUm":10,"allowRotate":false}],"sheetWidthUm":1000,"sheetHeightUm":1000,"marginUm":0,"gutterUm":0,"strategy":"balanced"})",
     R"({"placements":[],"sheets":[],"wastePct":0.0,"unplacedItems":[{"itemId":"x","instanceIndex":0,"reason":"PieceLargerThanSheet"},)"
     R"({"itemId":"x","instanceIndex":1,"reason":"PieceLargerThanSheet"},{"itemId":"y","instanceIndex":0,"reason":"PieceLargerThanSheet"}],)"
     R"("errors":["pieceLargerThanSheet"],"groupBoundariesUm":[]})"},
    {"no usable width", "nest", R"({"instances":[],"sheetWidthUm":100,"marginUm":50,"gutterUm":0})",
     R"({"placements":[],"sheets":[],"wastePct":0.0,"unplacedItems":[],"errors":["invalidMargin"],"groupBoundariesUm":[]})"},
    {"centred row", "nest",
     R"({"instances":[{"itemId":"a","instanceIndex":0,"wUm":95,"hUm":10,"allowRotate":false}],"sheetWidthUm":100,"sheetHeightUm":100,"marginUm":0,"gutterUm":0,"align":"center"})",
     R"({"placements":[{"id":"pl-a-0","itemId":"a","instanceIndex":0,"sheetIndex":0,"xUm":2,"yUm":0,"wUm":95,"hUm":10,"rotationDeg":0,"locked":false}],)"
     R"("sheets":[{"index":0,"widthUm":100,"heightUm":100,"usedAreaUm2":950}],"wastePct":0.905,"unplacedItems":[],"errors":[],"groupBoundariesUm":[]})"},
    {"two groups on a roll", "nest-groups",
     R"({"input":{"instances":[],"sheetWidthUm":1000,"marginUm":10,"gutterUm":0,"gutterYUm":20},"groups":[)"
     R"({"label":"x","instances":[{"itemId":"a","instanceIndex":0,"wUm":100,"hUm":100,"allowRotate":false}]},)"
     R"({"label":"y","instances":[{"itemId":"b","instanceIndex":0,"wUm":100,"hUm":50,"allowRotate":false}]}]})",
     R"({"placements":[{"id":"g0-pl-a-0","itemId":"a","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":4010,"wUm":100,"hUm":100,"rotationDeg":0,"locked":false},)"
     R"({"id":"g1-pl-b-0","itemId":"b","instanceIndex":0,"sheetIndex":0,"xUm":10,"yUm":8130,"wUm":100,"hUm":50,"rotationDeg":0,"locked":false}],)"
     R"("sheets":[{"index":0,"widthUm":1000,"heightUm":8190,"usedAreaUm2":15000}],"wastePct":0.9981684981684982,"unplacedItems":[],"errors":[],"groupBoundariesUm":[4120]})"},
};

TEST(TqcoreNest, ReproducesTheWorkedExamples) {
  for (const VerbCase& c : kCases) {
    // The verb goes on the command line and the JSON to standard input.
    const ToolRun run = run_tqcore(c.verb, c.input);
    // EXPECT rather than ASSERT, so one broken row does not hide the results of the rows after it.
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.output) << c.name;
  }
}

TEST(TqcoreNest, TextThatDoesNotReadFails) {
  // Everything but gutterUm is given, so the failure can only be about that key; an empty
  // instances list is accepted, as the row without usable width shows.
  const ToolRun missing = run_tqcore("nest", R"({"instances":[],"sheetWidthUm":100,"marginUm":0})");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("gutterUm"), std::string::npos) << missing.out;
  // The inner input is complete here, which leaves the absent groups list as the cause of the
  // failure.
  const ToolRun groups = run_tqcore("nest-groups", R"({"input":{"instances":[],"sheetWidthUm":100,"marginUm":0,"gutterUm":0}})");
  EXPECT_NE(groups.status, 0);
  EXPECT_NE(groups.out.find("groups"), std::string::npos) << groups.out;
}

}  // namespace
