// The nesting commands and the geometry aids: the split of optimize_best's budget and its winner,
// the masks made from the loaded artworks, true-shape overlaps, cut outlines, the marks clearance,
// the export-name check, read_file_b64, the alpha clean-up and the export file-name pattern.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "app/commands/geometry_aids.hpp"
#include "app/commands/nesting.hpp"
#include "app/commands/previews.hpp"
#include "app/commands/suggestion.hpp"
#include "app/stores/presets.hpp"
#include "app/stores/stores.hpp"
#include "core/files/user_file.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/nest/nest.hpp"
#include "tests/app/commands/artwork_fixtures.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;
using testing::add_artwork;
using testing::disc_raster;
using testing::filled_raster;
using namespace std::chrono_literals;

// The fixed true is the flag that lets the nest turn the piece, and rot is the turn the given
// width and height already include.
job::Instance instance(std::string item, std::uint32_t index, std::int64_t w, std::int64_t h, std::uint16_t rot = 0) {
  return {std::move(item), index, w, h, true, rot};
}

// A sheet of 300 × 400 mm with 5 mm margins, which leaves 290 × 390 mm for pieces. Strategy and
// time budget keep their defaults, so a test that depends on them sets them itself.
job::NestInput sheet_input(std::vector<job::Instance> instances) {
  job::NestInput in;
  in.instances = std::move(instances);
  in.sheetWidthUm = 300'000;
  in.sheetHeightUm = 400'000;
  in.marginUm = 5000;
  in.gutterUm = 2000;
  return in;
}

// Square pieces without a turn, so one side length describes the box. Lengths are in micrometres.
job::Placement placement(std::string id, std::string item, std::int64_t x, std::int64_t y, std::int64_t side,
                         std::uint32_t sheet = 0) {
  job::Placement p;
  p.id = std::move(id);
  p.itemId = std::move(item);
  p.sheetIndex = sheet;
  p.xUm = x;
  p.yUm = y;
  p.wUm = side;
  p.hUm = side;
  return p;
}

// Works back from the box around a turned piece to the size of the piece itself. Quarter turns
// keep or swap the two sides; other angles use the box width together with the pixel proportions.
TEST(NestCommands, UnrotatedPieceSize) {
  struct Case {
    double rot;
    std::uint32_t wPx, hPx;
    std::pair<std::int64_t, std::int64_t> want;
  };
  const Case cases[] = {
      {0, 100, 50, {80'000, 40'000}},   {180, 100, 50, {80'000, 40'000}}, {90, 100, 50, {40'000, 80'000}},
      {270, 100, 50, {40'000, 80'000}}, {45, 10, 10, {56'569, 56'569}},  // 80,000 / (cos + sin)
      {45, 10, 0, {0, 0}},  // a raster without height counts as 1 px high: a = 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rot);
    const auto got = unrotated_piece_size(80'000, 40'000, c.rot, c.wPx, c.hPx);
    // The expected pair in the table is a filler for this row. With the height counted as 1 px the
    // proportion is 10 to 1, so t = 80,000 / (11 × 0.7071) = 10,285 and the piece is 102,852 ×
    // 10,285.
    if (c.hPx == 0) {
      const double t = 80'000 / (10 * std::cos(M_PI / 4) + std::sin(M_PI / 4));
      EXPECT_EQ(got, (std::pair<std::int64_t, std::int64_t>{std::llround(10 * t), std::llround(t)}));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // The Part's example: 100,000 µm wide at 45 degrees, square artwork.
  EXPECT_EQ(unrotated_piece_size(100'000, 100'000, 45, 500, 500), (std::pair<std::int64_t, std::int64_t>{70'711, 70'711}));
}

/// Fake engines that note what they were given; the rectangle run sleeps `rect_takes`.
struct Recorded {
  // Stays empty until the rectangle engine is called, so a test can tell a missing call from a
  // call with default input.
  std::optional<job::NestInput> rect_input;
  // Starts at -1 because 0 ms is a real budget the shape engine may be handed; a negative value
  // left here means it was not called.
  std::chrono::milliseconds shape_budget{-1};
};
// Both lambdas hold a reference to rec, so it must outlive the engines, while the two results are
// copied into them. The engines do no nesting: they note their arguments and give back the
// prepared result.
BestEngines recording(Recorded& rec, std::chrono::milliseconds rect_takes, job::NestResult rect = {},
                      job::NestResult shape = {}) {
  return {[&rec, rect_takes, rect](const job::NestInput& in) {
            rec.rect_input = in;
            std::this_thread::sleep_for(rect_takes);
            return rect;
          },
          [&rec, shape](const job::NestInput&, const shape::ItemMaskMap&, std::chrono::milliseconds budget) {
            rec.shape_budget = budget;
            return shape;
          }};
}

// The rectangle run is given a fifth of the budget but at least 1000 ms, and true shape gets what
// is left of the whole by the clock. Without a budget the whole is 30 s, so rectangles get 6000
// ms. For 2000 ms a fifth would be 400, which is raised to 1000.
TEST(NestCommands, BestSplitsTheBudgetBetweenRectanglesAndTrueShape) {
  struct Case {
    std::optional<std::uint64_t> budget;
    std::chrono::milliseconds rect_takes;
    std::uint64_t rect_ms;
    // A range instead of one value, because the time the rectangle run really took is subtracted.
    // A fake that returns at once leaves nearly the full budget, and 100 ms is allowed for a slow
    // machine.
    std::chrono::milliseconds shape_min, shape_max;
  };
  const Case cases[] = {
      {std::nullopt, 0ms, 6000, 29'900ms, 30'000ms},
      {2000, 0ms, 1000, 1900ms, 2000ms},
      {800, 0ms, 1000, 700ms, 800ms},
      {800, 850ms, 1000, 0ms, 0ms},  // the rectangle run used it all
      {0, 0ms, 1000, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget.value_or(99));
    Recorded rec;
    auto input = sheet_input({instance("a", 0, 10'000, 10'000)});
    input.timeBudgetMs = c.budget;
    // Set to something other than the expected strategy, so the check below shows that the
    // rectangle run is switched to Best30s whatever the caller chose.
    input.strategy = job::Strategy::Fast;
    optimize_best_with(input, {}, recording(rec, c.rect_takes));
    ASSERT_TRUE(rec.rect_input);
    EXPECT_EQ(rec.rect_input->strategy, job::Strategy::Best30s);
    // This is the budget handed over, not the time used: a run that sleeps 850 ms of an 800 ms
    // total still was given 1000, and the shape engine is then left with 0 and not a negative
    // time.
    EXPECT_EQ(rec.rect_input->timeBudgetMs, c.rect_ms);
    EXPECT_EQ(rec.rect_input->instances, input.instances);
    EXPECT_GE(rec.shape_budget, c.shape_min);
    EXPECT_LE(rec.shape_budget, c.shape_max);
  }
  // A huge budget saturates instead of wrapping.
  Recorded rec;
  auto input = sheet_input({});
  input.timeBudgetMs = std::numeric_limits<std::uint64_t>::max();
  optimize_best_with(input, {}, recording(rec, 0ms));
  // A fifth of the largest 64-bit value still fits, so it is passed on exactly; the conversion to
  // milliseconds for true shape is where the value has to be capped.
  EXPECT_EQ(rec.rect_input->timeBudgetMs, std::numeric_limits<std::uint64_t>::max() / 5);
  EXPECT_GT(rec.shape_budget, nest::budget_from_ms(std::numeric_limits<std::uint64_t>::max()) - 1000ms);
  // A fixed lower bound beside the relative one: if budget_from_ms itself wrapped to a small or
  // negative number, the line above could still hold, but this one would fail.
  EXPECT_GT(rec.shape_budget, 1'000'000'000ms);
}

// The measures are compared in order: fewer unplaced pieces, less total sheet area, fewer sheets,
// lower waste. A later measure counts when the earlier ones are equal, and the rectangle result
// has to be strictly better to win.
TEST(NestCommands, BestAnswersTheBetterResultTiesGoingToTrueShape) {
  // Builds a result from the three things the comparison looks at: how many pieces were left over,
  // the width and length of each sheet, and the waste.
  auto result = [](std::size_t unplaced, std::vector<std::pair<std::int64_t, std::int64_t>> sheets, double waste) {
    job::NestResult r;
    for (std::size_t i = 0; i < unplaced; ++i) r.unplacedItems.push_back({"u", std::uint32_t(i), "x"});
    for (std::size_t i = 0; i < sheets.size(); ++i) r.sheets.push_back({std::uint32_t(i), sheets[i].first, sheets[i].second, 0});
    r.wastePct = waste;
    return r;
  };
  struct Case {
    const char* what;
    job::NestResult rect, shape;
    bool rect_wins;
  };
  // Comparisons with a NaN are false, so a rectangle result with such a waste cannot count as
  // lower and true shape is answered.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The area goes before the sheet count: two sheets of 10 × 4 make 80 and beat one of 10 × 10
  // with 100. At an equal area of 200, one sheet of 10 × 20 beats two of 10 × 10.
  const Case cases[] = {
      {"all equal", result(0, {{10, 10}}, 0.2), result(0, {{10, 10}}, 0.2), false},
      {"fewer unplaced", result(0, {{10, 10}, {10, 10}}, 0.5), result(1, {{10, 10}}, 0.1), true},
      {"one more sheet, less area", result(0, {{10, 4}, {10, 4}}, 0.3), result(0, {{10, 10}}, 0.1), true},
      {"same area, fewer sheets", result(0, {{10, 10}, {10, 10}}, 0.1), result(0, {{10, 20}}, 0.3), false},
      {"lower waste", result(0, {{10, 10}}, 0.1), result(0, {{10, 10}}, 0.2), true},
      {"waste not a number", result(0, {{10, 10}}, nan), result(0, {{10, 10}}, 0.2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rect_result_wins(c.rect, c.shape), c.rect_wins);
    Recorded rec;
    // The mark goes on a copy, after rect_result_wins has judged the unmarked pair. The shape
    // results carry no errors, so a non-empty list in the answer means that the rectangle result
    // was returned.
    auto rect = c.rect;
    rect.errors = {job::NestError::PieceLargerThanSheet};  // marks which one came back
    const auto got = optimize_best_with(sheet_input({}), {}, recording(rec, 0ms, rect, c.shape));
    EXPECT_EQ(!got.errors.empty(), c.rect_wins);
  }
}

TEST(NestCommands, MasksComeFromTheFirstInstanceOfEachLoadedItem) {
  AppState state;
  add_artwork(state, "art-wide", filled_raster(40, 20));
  // Covers the ways to end up without a mask: c names an artwork that is not loaded, and d is not
  // in the map at all. Items a and b share an artwork but still get a mask each.
  const payloads::ItemArtworkMap map{{"a", "art-wide"}, {"b", "art-wide"}, {"c", "not-loaded"}};
  const auto masks = build_item_masks(state,
                                      {instance("a", 0, 20'000, 10'000), instance("a", 1, 60'000, 30'000),
                                       instance("b", 0, 10'000, 20'000, 90), instance("c", 0, 10'000, 10'000),
                                       instance("d", 0, 10'000, 10'000)},
                                      map);
  ASSERT_EQ(masks.size(), 2u);
  // The second instance of a is 60 × 30 mm and would give 30 columns and 15 rows, so 10 by 5 shows
  // which instance was used.
  EXPECT_EQ(masks.at("a").cols, 10u);  // 20 mm over 2 mm cells, from the first instance
  EXPECT_EQ(masks.at("a").rows, 5u);
  // The instance is listed as 10 × 20 mm with a turn of 90 degrees. Masks are made for the
  // unturned piece, so its sides are swapped back before they are divided into cells.
  EXPECT_EQ(masks.at("b").cols, 10u);  // turned a quarter: the unrotated box is 20 × 10 mm
  EXPECT_EQ(masks.at("b").rows, 5u);
}

// Runs the commands with real JSON and the real engines. The three pieces fit the sheet easily, so
// the test asks for complete placement and not for a particular layout.
TEST(NestCommands, NestingThroughTheTransport) {
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "art", disc_raster(200));
  const auto input = sheet_input({instance("a", 0, 50'000, 50'000), instance("a", 1, 50'000, 50'000),
                                  instance("b", 0, 80'000, 40'000)});
  const std::string in_json = json::to_compact(input);
  const std::string map_json = R"({"a":"art"})";

  for (const char* cmd : {"optimize", "optimize_trueshape", "optimize_best"}) {
    SCOPED_TRACE(cmd);
    auto with_budget = input;
    // A budget of 0 keeps the two shape commands from searching for long, yet they must still
    // place every piece. The plain optimize call gets the input without a budget.
    with_budget.timeBudgetMs = 0;
    // The same arguments go to all three commands, so optimize is also handed an itemArtwork map.
    const auto r = f.ipc->call(cmd, fmt::format(R"({{"input":{},"itemArtwork":{}}})",
                                                json::to_compact(std::string(cmd) == "optimize" ? input : with_budget),
                                                map_json));
    ASSERT_TRUE(r.ok) << r.json;
    const auto nest = json::from_text<job::NestResult>(r.json).value();
    EXPECT_EQ(nest.placements.size(), 3u);
    EXPECT_TRUE(nest.unplacedItems.empty());
  }
  // One group: a plain run of its instances; no groups: nothing placed.
  auto one = f.ipc->call("optimize_by_group",
                         fmt::format(R"({{"input":{},"groups":[{{"label":"g","instances":{}}}]}})", in_json,
                                     json::to_compact(std::vector{instance("x", 0, 10'000, 10'000)})));
  ASSERT_TRUE(one.ok) << one.json;
  EXPECT_EQ(json::from_text<job::NestResult>(one.json).value().placements.size(), 1u);
  auto none = f.ipc->call("optimize_by_group", fmt::format(R"({{"input":{},"groups":[]}})", in_json));
  ASSERT_TRUE(none.ok) << none.json;
  // An empty group list is not an error: the command answers a result without placements, although
  // the input itself lists three instances.
  EXPECT_TRUE(json::from_text<job::NestResult>(none.json).value().placements.empty());
  // Arguments that do not parse reject before anything runs.
  EXPECT_NE(f.answer("optimize_best", R"({"input":{}})").find("invalid args"), std::string::npos);
}

// Once the application is stopping, every nest ends at once, each of which would otherwise
// search for ten minutes (the answers are only to be dropped).
TEST(NestCommands, EveryNestEndsOnceTheApplicationStops) {
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "art", disc_raster(200));
  std::vector<job::Instance> pieces;
  // Items alternate while the index advances every second piece, so both a and b get the indexes 0
  // to 1499 and no pair of item and index occurs twice.
  for (std::uint32_t i = 0; i < 3000; ++i) pieces.push_back(instance(i % 2 ? "a" : "b", i / 2, 9'000, 7'000));
  auto input = sheet_input(pieces);
  input.strategy = job::Strategy::Best30s;
  input.timeBudgetMs = 600'000;
  const std::string in_json = json::to_compact(input);
  // Asked for before the first command is sent, so the nests start with the stop already set. A
  // nest that ignored it would keep the test busy for its ten-minute budget.
  ASSERT_TRUE(f.app->request_stop());
  const std::string group = fmt::format(R"({{"label":"g","instances":{}}})", json::to_compact(pieces));
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"optimize", fmt::format(R"({{"input":{}}})", in_json)},
           {"optimize_by_group", fmt::format(R"({{"input":{},"groups":[{},{}]}})", in_json, group, group)},
           {"optimize_trueshape", fmt::format(R"({{"input":{},"itemArtwork":{{"a":"art"}}}})", in_json)},
           {"optimize_best", fmt::format(R"({{"input":{},"itemArtwork":{{"a":"art"}}}})", in_json)},
           {"suggest_material", fmt::format(R"({{"instances":{},"markupBp":0,"setupFeeMinor":0}})", json::to_compact(pieces))},
       }) {
    SCOPED_TRACE(cmd);
    const auto r = f.ipc->call(cmd, args);
    // A stopped nest still answers with a normal result. No time is measured here; a search that
    // runs on shows as a test that does not finish.
    EXPECT_TRUE(r.ok) << r.json;
  }
}

// A nest of more pieces than the machine's memory holds is refused before it runs, on each nesting
// command and the export; one of as many as it holds runs.
TEST(NestCommands, MorePiecesThanTheMemoryHoldsAreRefused) {
  // The limit is lowered to 3 through the configuration, so the refusal can be reached with four
  // pieces instead of a number that depends on the machine.
  AppFixture f({}, [](AppConfig& c) { c.nest_piece_limit = 3; });
  add_artwork(*f.app->state<AppState>(), "art", disc_raster(200));
  const auto three = sheet_input({instance("a", 0, 50'000, 50'000), instance("a", 1, 50'000, 50'000),
                                  instance("a", 2, 50'000, 50'000)});
  auto four = three;
  four.instances.push_back(instance("a", 3, 50'000, 50'000));
  const std::string refusal = "the job has 4 pieces to nest, more than the 3 this machine's memory holds";
  for (const char* cmd : {"optimize", "optimize_trueshape", "optimize_best"}) {
    SCOPED_TRACE(cmd);
    // Three pieces sit exactly on the limit and must run, the fourth goes over it. Together they
    // fix the comparison as more than, not as many as.
    for (auto input : {three, four}) {
      input.timeBudgetMs = 0;
      const auto r = f.ipc->call(cmd, fmt::format(R"({{"input":{},"itemArtwork":{{"a":"art"}}}})", json::to_compact(input)));
      if (input.instances.size() == 3) {
        EXPECT_TRUE(r.ok) << r.json;
      } else {
        EXPECT_EQ(InProcessTransport::rejection(r), refusal);
      }
    }
  }
  // The input holds three pieces, which would be allowed, and the group holds four. The refusal
  // names 4, so the pieces of the groups are what is counted.
  const auto grouped = f.ipc->call("optimize_by_group", fmt::format(R"({{"input":{},"groups":[{{"label":"g","instances":{}}}]}})",
                                                                    json::to_compact(three), json::to_compact(four.instances)));
  EXPECT_EQ(InProcessTransport::rejection(grouped), refusal);
  const auto suggested = f.ipc->call("suggest_material", fmt::format(R"({{"instances":{},"markupBp":0,"setupFeeMinor":0}})",
                                                                     json::to_compact(four.instances)));
  EXPECT_EQ(InProcessTransport::rejection(suggested), refusal);
}

TEST(NestCommands, TrueShapeOverlapsLeaveTransparentCornersOut) {
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "disc", disc_raster(100));
  const std::string map = R"({"a":"disc","b":"disc"})";
  // Sends placements through the command and returns the ids it names. An answer that does not
  // parse becomes a single "?", so a check for an empty list fails instead of passing by accident.
  auto overlaps = [&](std::vector<job::Placement> ps) {
    const auto r = f.ipc->call("validate_trueshape", fmt::format(R"({{"placements":{},"itemArtwork":{}}})",
                                                                 json::to_compact(ps), map));
    EXPECT_TRUE(r.ok) << r.json;
    return json::from_text<std::vector<std::string>>(r.json).value_or(std::vector<std::string>{"?"});
  };
  // Boxes meeting in a 12 mm corner square: the discs stay apart.
  EXPECT_TRUE(overlaps({placement("p1", "a", 0, 0, 100'000), placement("p2", "b", 88'000, 88'000, 100'000)}).empty());
  // The centres are 40 mm apart, so the discs do overlap. p2 is passed first and still comes back
  // second, so the ids are answered in sorted order.
  EXPECT_EQ(overlaps({placement("p2", "b", 40'000, 0, 100'000), placement("p1", "a", 0, 0, 100'000)}),
            (std::vector<std::string>{"p1", "p2"}));
  // Exactly the same position, but on another sheet: pieces are compared within one sheet.
  EXPECT_TRUE(overlaps({placement("p1", "a", 0, 0, 100'000), placement("p2", "b", 0, 0, 100'000, 1)}).empty());
  EXPECT_TRUE(overlaps({}).empty());
  // Without a loaded artwork a piece covers its whole box.
  EXPECT_EQ(overlaps({placement("p1", "z1", 0, 0, 100'000), placement("p2", "z2", 88'000, 88'000, 100'000)}).size(), 2u);
}

// One square artwork is used at several sizes, so an outline shared between items or scaled by
// artwork instead of by item would give wrong measures.
TEST(NestCommands, CutOutlinesTraceEachItemAtItsOwnSize) {
  AppFixture f;
  add_artwork(*f.app->state<AppState>(), "sq", filled_raster(50, 50));
  const auto r = f.ipc->call("cut_outlines", R"({"holes":false,"items":[
      {"itemId":"small","artworkId":"sq","wUm":20000,"hUm":20000,"bleedUm":0},
      {"itemId":"big","artworkId":"sq","wUm":80000,"hUm":40000,"bleedUm":0},
      {"itemId":"flat","artworkId":"sq","wUm":0,"hUm":40000,"bleedUm":0},
      {"itemId":"gone","artworkId":"nope","wUm":10000,"hUm":10000,"bleedUm":0}]})");
  ASSERT_TRUE(r.ok) << r.json;
  const auto outlines = json::from_text<payloads::CutOutlines>(r.json).value();
  // The two kinds of nothing differ: an item whose artwork is not loaded has no entry, while one
  // with a zero width has an entry with no paths.
  EXPECT_FALSE(outlines.contains("gone"));
  ASSERT_TRUE(outlines.contains("flat"));
  EXPECT_TRUE(outlines.at("flat").empty());
  // The largest x and y over all points. Outlines are in micrometres from the piece's corner, so
  // these come out as its width and height.
  auto extent = [&](const char* id) {
    double mx = 0, my = 0;
    for (const auto& path : outlines.at(id))
      for (const auto& p : path) mx = std::max(mx, p[0]), my = std::max(my, p[1]);
    return std::pair{mx, my};
  };
  ASSERT_FALSE(outlines.at("small").empty());
  ASSERT_FALSE(outlines.at("big").empty());
  EXPECT_NEAR(extent("small").first, 20'000, 1000);
  // The 50 × 50 px artwork is stretched to the item's 80 × 40 mm, so the outline follows the
  // item's size and not the picture's proportions. The 1 mm tolerance leaves room for the tracing
  // grid.
  EXPECT_NEAR(extent("big").first, 80'000, 1000);
  EXPECT_NEAR(extent("big").second, 40'000, 1000);
}

// Sets the general margin and gutter but not the per-side ones, which lets the suggestion test
// check their fallbacks. A length of nullopt makes the preset a roll.
job::MaterialPreset preset(std::string id, std::int64_t width, std::optional<std::int64_t> length, std::int64_t price) {
  job::MaterialPreset p;
  p.id = id;
  p.name = "P " + id;
  p.widthUm = width;
  p.maxSegmentLengthUm = length;
  p.marginUm = 5000;
  p.gutterUm = 2000;
  p.costValue = price;
  p.currency = "EUR";
  p.exportDpi = 300;
  return p;
}

TEST(NestCommands, SuggestionsHoldingEveryPieceComeFirstCheapestFirst) {
  const std::vector<job::Instance> pieces{instance("a", 0, 100'000, 100'000), instance("a", 1, 100'000, 100'000)};
  auto bad = preset("bad", 300'000, 400'000, 1);
  // Two margins of 200 mm on a 300 mm width leave no room at all. This preset also has the lowest
  // price, so sorting by price alone would put it first.
  bad.marginUm = 200'000;  // margins wider than the sheet
  const std::vector<job::MaterialPreset> presets{
      preset("dear", 600'000, std::nullopt, 5000),  // a roll
      preset("narrow", 80'000, 400'000, 10),        // cheap but holds nothing
      bad,
      preset("cheap", 300'000, 1'000'000, 1000),
      preset("cheap-too", 300'000, 1'000'000, 1000),
  };
  constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();
  // The results come back in the order of the presets, not yet sorted, so the indexes below refer
  // to the list above: 0 is dear, 1 narrow, 2 bad.
  auto list = suggest_material_task(presets, pieces, 0, 0, kNoBound);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2].unplaced, 2u);  // refused geometry counts every piece unplaced
  EXPECT_EQ(list[2].sheets, 0u);
  // 80 mm less two margins of 5 mm leaves 70, too narrow for a piece of 100 mm.
  EXPECT_EQ(list[1].unplaced, 2u);
  // The roll has 590 mm between its margins, enough for both pieces side by side on one sheet.
  EXPECT_EQ(list[0].sheets, 1u);
  EXPECT_EQ(suggest_material_task(presets, pieces, 5000, 999, kNoBound), list);  // markup and fee change nothing
  // Within a bound that holds one nest, or two, the presets are nested in turn with the same results.
  EXPECT_EQ(suggest_material_task(presets, pieces, 0, 0, pieces.size()), list);
  // Two pieces against a bound of 5 allow 5 / 2 = 2 nests at once; the bound of 2 above allows
  // one. How the work is shared out must not show in the results.
  EXPECT_EQ(suggest_material_task(presets, pieces, 0, 0, 2 * pieces.size() + 1), list);
  sort_suggestions(list);
  std::vector<std::string> order;
  for (const auto& s : list) order.push_back(s.presetId);
  // cheap and cheap-too are equal in everything but their names and are expected in the order of
  // the presets. narrow and bad leave pieces over, so they come last although they cost least.
  EXPECT_EQ(order, (std::vector<std::string>{"cheap", "cheap-too", "dear", "narrow", "bad"}));
  // The side margins and the row gap are written out from their fallbacks; rows centred.
  const auto in = suggestion_input(presets[3], pieces);
  EXPECT_EQ(in.marginTopUm, 5000);
  EXPECT_EQ(in.marginLeftUm, 5000);
  EXPECT_EQ(in.gutterYUm, 2000);
  EXPECT_EQ(in.align, job::Align::Center);
  EXPECT_EQ(in.strategy, job::Strategy::Balanced);
  // A roll has no fixed length, so the sheet height is left out of the nest input instead of being
  // given as zero.
  EXPECT_FALSE(suggestion_input(presets[0], pieces).sheetHeightUm.has_value());
}

// The number is the limit divided by the pieces of one nest, rounded down and at least 1: 1999 /
// 1000 gives 1 and 2000 / 1000 gives 2. No pieces count as one, so 5 / 1 is 5, and a limit of 0
// still lets one nest run.
TEST(NestCommands, SuggestionNestsAtOnceStayWithinTheBoundOfOneNest) {
  struct Case {
    std::size_t pieces;
    std::uint64_t limit;
    std::size_t at_once;
  };
  for (const Case& c : {Case{1000, 1000, 1}, Case{1000, 1999, 1}, Case{1000, 2000, 2}, Case{10, 1'000'000, 100'000},
                        Case{0, 5, 5}, Case{7, 0, 1}}) {
    EXPECT_EQ(nests_at_once(c.pieces, c.limit), c.at_once) << c.pieces << " pieces, limit " << c.limit;
  }
}

TEST(NestCommands, SuggestMaterialThroughTheTransport) {
  AppFixture f;
  auto store = f.app->state<stores::PresetStore>();
  // Empties the store first, so presets it already holds cannot appear among the suggestions.
  // Without presets the command answers an empty list and not an error.
  for (const auto& p : stores::preset_list(*store)) ASSERT_TRUE(stores::delete_preset(*store, p.id).has_value());
  const std::string args = R"({"instances":[{"itemId":"a","instanceIndex":0,"wUm":100000,"hUm":100000,"allowRotate":true}],"markupBp":0,"setupFeeMinor":0})";
  EXPECT_EQ(f.answer("suggest_material", args), "ok: []");
  const auto saved = stores::upsert_preset(*store, preset("x", 300'000, 400'000, 100));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const auto r = f.ipc->call("suggest_material", args);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(json::from_text<std::vector<payloads::MaterialSuggestion>>(r.json).value().at(0).presetId, "x");
}

// The estimate of an artwork's ink coverage is kept under the artwork's id. The test follows that
// entry through a first cost, a repeated cost and a change of the pixels.
TEST(NestCommands, CostCoverageIsEstimatedOncePerArtwork) {
  AppFixture f;
  auto& state = *f.app->state<AppState>();
  add_artwork(state, "art", filled_raster(20, 20, 100));
  job::NestResult result;
  result.sheets = {{0, 300'000, 400'000, 0}};
  // Two placed items share one artwork, and i3 in the arguments points to an artwork that is not
  // loaded. The cache must still end up with a single entry.
  result.placements = {placement("p1", "i1", 0, 0, 50'000), placement("p2", "i2", 60'000, 0, 50'000)};
  const std::string args = fmt::format(
      R"({{"preset":{},"nest":{},"markupBp":0,"setupFeeMinor":0,"whiteEnabled":true,"itemArtwork":{{"i1":"art","i2":"art","i3":"gone"}},"densityBarsUm":null}})",
      json::to_compact(preset("x", 300'000, 400'000, 100)), json::to_compact(result));
  const auto first = f.ipc->call("compute_cost", args);
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_EQ(state.ink_coverage.lock()->size(), 1u);
  const auto held = state.ink_coverage.lock()->at("art");
  EXPECT_EQ(f.ipc->call("compute_cost", args).json, first.json);
  // The cache holds pointers, so equality means the very same estimate and not just equal numbers.
  EXPECT_EQ(state.ink_coverage.lock()->at("art"), held);  // not estimated again
  ASSERT_TRUE(f.ipc->call("clean_artwork_alpha", R"({"id":"art","threshold":200})").ok);
  EXPECT_TRUE(state.ink_coverage.lock()->empty());  // new pixels: estimated again next time
  // The report: written, and refused into a missing folder with the system's text.
  const fs::path csv = f.dir.path() / "cost.csv";
  // Cuts off the closing brace of the cost arguments and adds the path as one more field, so the
  // report is asked for with exactly the same job.
  const std::string report_args = args.substr(0, args.size() - 1) + fmt::format(R"(,"path":{}}})", json::to_compact(csv.string()));
  EXPECT_EQ(f.answer("export_csv_report", report_args), "ok: null");
  EXPECT_NE(files::read_user_text(csv).value_or("").find("art.png"), std::string::npos);
  const std::string bad = args.substr(0, args.size() - 1) + R"(,"path":"/no/such/dir/cost.csv"})";
  EXPECT_EQ(f.answer("export_csv_report", bad), "No such file or directory");
}

TEST(NestCommands, MarksClearance) {
  AppFixture f;
  struct Case {
    const char* args;
    std::int64_t um;
  };
  // The clearance is the largest need among the parts switched on, not their sum: roland needs 13
  // mm, and with fotoba the answer is 15. The style counts when marks is true, while the barcode
  // asks for its 12 mm even without marks.
  const Case cases[] = {
      {R"("marks":false,"style":"crosshair","qr":false,"fotoba":false,"barcode":false)", 0},
      {R"("marks":true,"style":"roland","qr":false,"fotoba":false,"barcode":false)", 13'000},
      {R"("marks":true,"style":"roland","qr":false,"fotoba":true,"barcode":false)", 15'000},
      {R"("marks":false,"style":"silhouette","qr":false,"fotoba":false,"barcode":true)", 12'000},
      {R"("marks":true,"style":"mimakiType2","qr":true,"fotoba":false,"barcode":false)", 20'000},
      {R"("marks":true,"style":"cricut","qr":false,"fotoba":false,"barcode":false)", 5'000},
      {R"("marks":true,"style":"crop","qr":false,"fotoba":true,"barcode":false)", 15'000},
      {R"("marks":false,"style":"silhouette","qr":false,"fotoba":false,"barcode":false)", 0},
  };
  // The tripled braces give one literal brace on either side of the inserted arguments, which
  // turns each row into a JSON object.
  for (const auto& c : cases) EXPECT_EQ(f.answer("marks_clearance", fmt::format("{{{}}}", c.args)), fmt::format("ok: {}", c.um)) << c.args;
}

// Spaces become underscores, so the job and preset give the start My_Job_DTF_60. A file counts as
// taken when an underscore follows that start, as in the segment name below.
TEST(NestCommands, ExportNameTakenNeedsTheUnderscoreAfterThePreset) {
  AppFixture f;
  const fs::path out = f.dir.path() / "out";
  fs::create_directories(out);
  const std::string args = fmt::format(R"({{"outDir":{},"jobName":"My Job","presetName":"DTF 60"}})",
                                       json::to_compact(out.string()));
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the command looks at the folder.
  std::ofstream(out / "My_Job_DTF_60.pdf") << "x";
  EXPECT_EQ(f.answer("export_name_taken", args), "ok: false");
  std::ofstream(out / "My_Job_DTF_60_seg01_300.pdf") << "x";
  EXPECT_EQ(f.answer("export_name_taken", args), "ok: true");
  // A folder that does not exist holds no such name, so the answer is a plain false and not an
  // error.
  EXPECT_EQ(f.answer("export_name_taken", R"({"outDir":"/no/such/folder","jobName":"a","presetName":"b"})"), "ok: false");
}

TEST(NestCommands, ReadFileB64Limits) {
  AppFixture f;
  const fs::path dir = f.dir.path();
  std::ofstream(dir / "A.PDF") << "%PDF-1.4";
  auto read = [&](const fs::path& p) { return f.answer("read_file_b64", fmt::format(R"({{"path":{}}})", json::to_compact(p.string()))); };
  // The extension is accepted in capitals. The eight bytes of the file become twelve base64
  // characters, the last of them padding.
  EXPECT_EQ(read(dir / "A.PDF"), "ok: \"JVBERi0xLjQ=\"");
  // This file was not created, yet the refusal is about the extension, so the name is checked
  // before the disk is touched.
  EXPECT_EQ(read(dir / "a.pdf.txt"), "only .pdf");
  EXPECT_EQ(read(dir / "x.pdf"), "No such file or directory");
  // One byte over the limit is refused without being read (a sparse file).
  const fs::path big = dir / "big.pdf";
  std::ofstream(big).close();
  fs::resize_file(big, kMaxPdfB64Bytes + 1);
  EXPECT_EQ(read(big), "PDF too large");
}

/// An artwork whose alpha runs 0..255 across one row (one pixel each).
image::RgbaImage alpha_ramp() {
  image::RgbaImage r(256, 1);
  // The red value of 9 gives the cleaning test a colour channel to check beside the alpha, and x
  // equals the alpha, so at(50, 0) is the pixel with alpha 50.
  for (std::uint32_t x = 0; x < 256; ++x) r.at(x, 0)[0] = 9, r.at(x, 0)[3] = static_cast<std::uint8_t>(x);
  return r;
}

TEST(NestCommands, CleanAlphaClearsFaintPixelsAndDropsTheCaches) {
  AppFixture f;
  auto& state = *f.app->state<AppState>();
  add_artwork(state, "art", alpha_ramp(), "abc");
  // Puts an entry for the artwork into three stores. Two depend on the old pixels or the old file
  // and must go after a cleaning; the stashed original must stay.
  auto fill_caches = [&] {
    state.source_paths.lock()->insert_or_assign("art", "/x.png");
    state.preview_rasters.lock()->insert_or_assign("art", state.artworks.lock()->at("art").raster);
    state.originals.lock()->insert_or_assign("art", state.artworks.lock()->at("art"));
  };
  fill_caches();
  auto clean = [&](int t) { return f.ipc->call("clean_artwork_alpha", fmt::format(R"({{"id":"art","threshold":{}}})", t)); };

  // Pixels with an alpha below the threshold are cleared. Below 1 there is just alpha 0, which is
  // clear already, so the artwork keeps its sourceHash and its caches.
  for (int t : {0, 1}) {  // nothing changes
    const auto r = clean(t);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(json::from_text<job::Artwork>(r.json).value().sourceHash, "abc");
    EXPECT_TRUE(state.preview_rasters.lock()->contains("art"));
  }
  const auto held = state.artworks.lock()->at("art").raster;
  auto r = clean(96);
  ASSERT_TRUE(r.ok) << r.json;
  auto art = json::from_text<job::Artwork>(r.json).value();
  // The new content needs a new key, because thumbnails are stored under the sourceHash. The
  // threshold is added to the old value, which gives the thumbnail a file name of its own.
  EXPECT_EQ(art.sourceHash, "abc-clean96");
  EXPECT_EQ(art.thumbPath, (f.app->thumbs_dir() / "abc-clean96.png").string());
  EXPECT_TRUE(fs::exists(*art.thumbPath));
  EXPECT_FALSE(state.source_paths.lock()->contains("art"));
  EXPECT_FALSE(state.preview_rasters.lock()->contains("art"));
  EXPECT_TRUE(state.originals.lock()->contains("art"));
  // Cleaning puts a new raster in place of the old one instead of writing into it, so work that
  // still holds the earlier raster sees steady pixels.
  EXPECT_EQ(held->at(50, 0)[3], 50);  // a holder of the old raster keeps its pixels
  const auto cleaned = state.artworks.lock()->at("art").raster;
  EXPECT_EQ(cleaned->at(50, 0)[3], 0);
  // Clearing sets the alpha to 0 and leaves the colour as it was.
  EXPECT_EQ(cleaned->at(50, 0)[0], 9);
  // The threshold itself stays: with 96, alpha 95 is cleared and 96 is kept.
  EXPECT_EQ(cleaned->at(96, 0)[3], 96);

  // A repeat finds nothing left between 1 and 95, so the suffix is not added twice. The 128 after
  // it clears 96 to 127 and adds its own suffix behind the first.
  EXPECT_EQ(json::from_text<job::Artwork>(clean(96).json).value().sourceHash, "abc-clean96");
  EXPECT_EQ(json::from_text<job::Artwork>(clean(128).json).value().sourceHash, "abc-clean96-clean128");
  ASSERT_TRUE(clean(255).ok);
  const auto last = state.artworks.lock()->at("art").raster;
  EXPECT_EQ(last->at(254, 0)[3], 0);
  // Even the highest threshold in this test keeps fully opaque pixels, since 255 is not below 255.
  EXPECT_EQ(last->at(255, 0)[3], 255);

  EXPECT_EQ(f.answer("clean_artwork_alpha", R"({"id":"nope","threshold":9})"), "artwork not found");
}

TEST(NestCommands, CleanAlphaFailsBeforeChangingAnything) {
  AppState state;
  testing::TempDir dir;
  auto config = testing::config_in(dir.path());
  // Without a cache folder there is no place for the new thumbnail. That has to be found out
  // before the raster is replaced, or the artwork would be changed by a call that reports failure.
  config.cache_dir.clear();
  auto app = setup_app(config, {}).value();
  add_artwork(state, "art", alpha_ramp(), "abc");
  EXPECT_EQ(clean_alpha_of_artwork(*app, state, "art", 200).error(), kUnknownPath);
  EXPECT_EQ(state.artworks.lock()->at("art").artwork.sourceHash, "abc");
  EXPECT_EQ(state.artworks.lock()->at("art").raster->at(50, 0)[3], 50);

  auto cfg2 = testing::config_in(dir.path());
  auto app2 = setup_app(cfg2, {}).value();
  // The second app has its folders in place, so the vector flag set here is what makes the call
  // fail. The state is the one from above, still with its original pixels.
  state.artworks.lock()->update("art", [](LoadedArtwork& loaded) { loaded.artwork.isVector = true; });
  EXPECT_FALSE(clean_alpha_of_artwork(*app2, state, "art", 200).has_value());
  EXPECT_EQ(state.artworks.lock()->at("art").raster->at(50, 0)[3], 50);
}

}  // namespace
}  // namespace tq::app
