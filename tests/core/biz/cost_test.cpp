/*
 * Follows compute_job_cost from a preset, a nest and cost inputs to the full breakdown. The
 * helpers build small presets, placements and nests whose results can be worked out by hand. Sheet
 * heights drive the used length and material cost, placements with coverage drive ink, film and
 * glue, and the sum is then split over the items by area and turned into a price with markup and
 * fee. Lengths are in micrometres and money is in whole minor units, so many cases are about where
 * rounding happens.
 */
#include "core/biz/cost.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tq::biz {
namespace {

// The value is in minor units per metre or per square metre, depending on the model. A step of 0
// leaves lengths unrounded.
job::MaterialPreset preset(std::int64_t width_um, job::CostModel model, std::int64_t value, std::int64_t step = 0) {
  job::MaterialPreset p;
  p.id = "p";
  p.widthUm = width_um;
  p.costModel = model;
  p.costValue = value;
  p.currency = "EUR";
  p.rollLengthStepUm = step;
  return p;
}

job::Placement placed(std::string item, std::int64_t w, std::int64_t h) {
  job::Placement p;
  p.itemId = std::move(item);
  p.wUm = w;
  p.hUm = h;
  return p;
}

// Makes one sheet per height. The waste of 0.25 is an arbitrary marker, which a later test expects
// back unchanged.
job::NestResult nest_of(std::vector<std::int64_t> sheet_heights, std::vector<job::Placement> placements = {}) {
  job::NestResult n;
  for (std::size_t i = 0; i < sheet_heights.size(); ++i)
    n.sheets.push_back({static_cast<std::uint32_t>(i), 0, sheet_heights[i], 0});
  n.placements = std::move(placements);
  n.wastePct = 0.25;
  return n;
}

constexpr std::int64_t kMetre = 1'000'000;

TEST(CostModel, EmptyNestCostsOnlyTheSetupFee) {
  // The markup is 3000 basis points and the fee 250. With nothing to mark up, the price is 0 +
  // 250.
  CostInputs in{ConsumableInputs{}, 3000, 250};
  const CostBreakdown c = compute_job_cost(preset(560000, job::CostModel::PerMeter, 1200, 10000), {}, in);
  EXPECT_EQ(c.totalSheets, 0u);
  EXPECT_EQ(c.usedLengthUm, 0);
  EXPECT_EQ(c.usedAreaUm2, 0);
  EXPECT_EQ(c.materialCost, 0);
  EXPECT_EQ(c.inkCost + c.filmCost + c.glueCost, 0);
  EXPECT_TRUE(c.perItem.empty());
  EXPECT_EQ(c.suggestedPrice, 250);
}

TEST(CostModel, UsedLengthAndMaterial) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> heights;
    job::CostModel model;
    std::int64_t value;
    std::int64_t step;
    std::int64_t length;
    std::int64_t material;
  };
  using enum job::CostModel;
  // Lengths round up to the step per sheet before they are added: 10000, 10001 and 5 become 10000
  // + 20000 + 10000 = 40000. Rounding the sum of 20006 instead would give 30000. For the half
  // unit, 500 µm at 1000 per metre is 0.5, which becomes 1.
  const Case cases[] = {
      {"1 µm up to the step", {1}, PerMeter, 0, 10000, 10000, 0},
      {"no step", {1}, PerMeter, 0, 0, 1, 0},
      {"negative step is no step", {1}, PerMeter, 0, -5, 1, 0},
      {"zero stays zero", {0}, PerMeter, 1000, 10000, 0, 0},
      {"each sheet rounded on its own", {10000, 10001, 5}, PerMeter, 0, 10000, 40000, 0},
      {"per metre", {kMetre}, PerMeter, 1200, 0, kMetre, 1200},
      {"per square metre of 0.56 m width", {kMetre}, PerSqm, 1000, 0, kMetre, 560},
      {"half a minor unit rounds up", {500}, PerMeter, 1000, 0, 500, 1},
      {"just under half rounds down", {499}, PerMeter, 1000, 0, 499, 0},
  };
  for (const auto& c : cases) {
    const CostBreakdown got =
        compute_job_cost(preset(560000, c.model, c.value, c.step), nest_of(c.heights), CostInputs{});
    EXPECT_EQ(got.usedLengthUm, c.length) << c.name;
    // The area uses the rounded length and the full preset width, not the placed area.
    EXPECT_EQ(got.usedAreaUm2, c.length * 560000) << c.name;
    EXPECT_EQ(got.materialCost, c.material) << c.name;
    EXPECT_EQ(got.totalSheets, c.heights.size()) << c.name;
    EXPECT_EQ(got.wastePct, 0.25) << c.name;
  }
}

TEST(CostModel, SuggestedPriceAddsMarkupThenSetupFee) {
  CostInputs in{std::nullopt, 3000, 250};
  const CostBreakdown c = compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000), nest_of({kMetre}), in);
  EXPECT_EQ(c.materialCost, 1000);
  // 1000 plus 30 % is 1300, and the fee of 250 comes on top without markup. Marking up the fee as
  // well would give 1625.
  EXPECT_EQ(c.suggestedPrice, 1550);
  // T 5 with 1 bp: 5.0005 rounds to 5, then the fee (here -3) is added unmarked.
  in.markupBp = 1;
  in.setupFeeMinor = -3;
  EXPECT_EQ(compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 5000), nest_of({1000}), in).suggestedPrice, 2);
}

TEST(CostModel, PerItemSplitGivesTheRemainderToTheLargestShare) {
  struct Case {
    const char* name;
    std::vector<job::Placement> placements;
    std::vector<ItemCost> expected;
  };
  // Shares are rounded one by one, and the largest then absorbs the difference. Three equal shares
  // of 100 give 33 each, which is 99, so the missing 1 goes to "c", the last id among equals.
  const Case cases[] = {
      {"three equal items, the last id takes the remainder",
       {placed("b", 10, 10), placed("c", 10, 10), placed("a", 10, 10)},
       {{"a", 33, 1}, {"b", 33, 1}, {"c", 34, 1}}},
      {"copies add their areas and count",
       {placed("x", 10, 10), placed("y", 10, 10), placed("x", 10, 10)},
       {{"x", 67, 2}, {"y", 33, 1}}},
      // 100 × 1/7 = 14.28 → 14 and 100 × 6/7 = 85.7 → 86 sum to 100: nothing to move.
      {"rounded shares that already add up", {placed("s", 1, 1), placed("t", 6, 1)}, {{"s", 14, 1}, {"t", 86, 1}}},
      // Shares 0.5 → 1 (half up), 33.5 → 34, 66 → 66 sum to 101: the largest gives one back.
      {"an overshoot is taken from the largest",
       {placed("a", 1, 1), placed("b", 67, 1), placed("c", 132, 1)},
       {{"a", 1, 1}, {"b", 34, 1}, {"c", 65, 1}}},
      {"ids in byte order", {placed("item-10", 1, 1), placed("Item-2", 1, 1), placed("item-9", 2, 1)},
       {{"Item-2", 25, 1}, {"item-10", 25, 1}, {"item-9", 50, 1}}},
  };
  for (const auto& c : cases) {
    // T = 100: 100 mm on a 1 m/1000 per metre preset.
    const CostBreakdown got =
        compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000), nest_of({100000}, c.placements), {});
    // The expected shares are worked out for a total of 100, so another total would make them
    // meaningless.
    ASSERT_EQ(got.materialCost, 100) << c.name;
    EXPECT_EQ(got.perItem, c.expected) << c.name;
  }
  // No placed area: every item costs 0 but keeps its count.
  const CostBreakdown flat = compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000),
                                              nest_of({100000}, {placed("z", 0, 5), placed("z", 7, 0)}), {});
  // With a total area of 0 there is nothing to divide by. The material still costs 100, so in this
  // case the item costs don't add up to the total.
  EXPECT_EQ(flat.perItem, (std::vector<ItemCost>{{"z", 0, 2}}));
}

// The prices differ per channel, so swapping two of them would show. At 100000 per litre, cyan
// costs 100 per ml.
ConsumableInputs priced_consumables() {
  ConsumableInputs in;
  in.rates.inkCMinorPerL = 100000;
  in.rates.inkMMinorPerL = 200000;
  in.rates.inkYMinorPerL = 300000;
  in.rates.inkKMinorPerL = 400000;
  in.rates.inkWhiteMinorPerL = 50000;
  in.rates.filmMinorPerSqm = 300;
  in.rates.glueMinorPerKg = 2000;
  in.whiteEnabled = true;
  return in;
}

TEST(CostModel, InkFilmAndGlueOfOneSquareMetre) {
  ConsumableInputs in = priced_consumables();
  in.coverage["logo"] = {0.5, 0.25, 0, 0.1, 1, 1};
  // No placement refers to this item, so its full coverage must add nothing.
  in.coverage["unused"] = {1, 1, 1, 1, 1, 1};
  const CostBreakdown c = compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000),
                                           nest_of({kMetre}, {placed("logo", kMetre, kMetre)}), {in, 0, 0});
  // Default rates 5 ml, 8 ml and 15 g per m².
  EXPECT_DOUBLE_EQ(c.inkMl[0], 2.5);
  EXPECT_DOUBLE_EQ(c.inkMl[1], 1.25);
  EXPECT_DOUBLE_EQ(c.inkMl[2], 0.0);
  EXPECT_DOUBLE_EQ(c.inkMl[3], 0.5);
  EXPECT_DOUBLE_EQ(c.inkMl[4], 8.0);
  EXPECT_DOUBLE_EQ(c.glueG, 15.0);
  // Colour 250 + 250 + 0 + 200, white 400.
  EXPECT_EQ(c.inkCost, 1100);
  EXPECT_EQ(c.filmCost, 300);
  EXPECT_EQ(c.glueCost, 30);
  // The only item carries everything: 1000 material + 1100 ink + 300 film + 30 glue.
  EXPECT_EQ(c.perItem, (std::vector<ItemCost>{{"logo", 2430, 1}}));
  EXPECT_EQ(c.suggestedPrice, 2430);

  // Own rates replace the defaults; white off leaves its ml and cost at 0 whatever the price.
  in.rates.inkCmykMlPerSqm = 10;
  in.rates.inkWhiteMlPerSqm = 3;
  in.rates.glueGPerSqm = 20;
  in.whiteEnabled = false;
  const CostBreakdown own = compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000),
                                             nest_of({kMetre}, {placed("logo", kMetre, kMetre)}), {in, 0, 0});
  EXPECT_DOUBLE_EQ(own.inkMl[0], 5.0);
  EXPECT_DOUBLE_EQ(own.inkMl[4], 0.0);
  EXPECT_DOUBLE_EQ(own.glueG, 20.0);
  // At 10 ml per m², the colours cost 500 + 500 + 0 + 400, with nothing for white.
  EXPECT_EQ(own.inkCost, 1400);
  EXPECT_EQ(own.glueCost, 40);
}

TEST(CostModel, DensityBarsAndUncoveredItems) {
  ConsumableInputs in;
  in.densityBarsUm = 5000;
  in.whiteEnabled = true;
  // The bar strip follows the sheet's own length, not the length rounded to the step.
  const auto bars = compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 0, 300000), nest_of({kMetre}),
                                     {in, 0, 0});
  EXPECT_EQ(bars.usedLengthUm, 1'200'000);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(bars.inkMl[i], 0.01) << i;
  // White and glue match 0.01 m² of strip, twice 5 mm by 1 m: 8 × 0.01 = 0.08 and 15 × 0.01 =
  // 0.15. Each colour's 0.01 ml matches a fifth of that area. The rounded 1.2 m would give 0.096
  // here.
  EXPECT_DOUBLE_EQ(bars.inkMl[4], 0.08);
  EXPECT_DOUBLE_EQ(bars.glueG, 0.15);

  // A placement of an item without coverage counts in the split and its count, but uses no ink.
  ConsumableInputs cov;
  cov.coverage["a"] = {1, 0, 0, 0, 1, 1};
  const auto mixed = compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000),
                                      nest_of({100000}, {placed("a", kMetre, kMetre), placed("b", kMetre, kMetre),
                                                         placed("b", kMetre, kMetre)}),
                                      {cov, 0, 0});
  EXPECT_DOUBLE_EQ(mixed.inkMl[0], 5.0);
  // Just the square metre of "a" takes glue; the two of "b" would have made it 45.
  EXPECT_DOUBLE_EQ(mixed.glueG, 15.0);
  EXPECT_EQ(mixed.perItem, (std::vector<ItemCost>{{"a", 33, 1}, {"b", 67, 2}}));
}

TEST(CostModel, WithoutConsumablesOnlyTheMaterialIsPriced) {
  const CostBreakdown c =
      compute_job_cost(preset(kMetre, job::CostModel::PerMeter, 1000), nest_of({100000}, {placed("a", 3, 1), placed("b", 1, 1)}),
                       {std::nullopt, 0, 0});
  EXPECT_EQ(c.inkCost + c.filmCost + c.glueCost, 0);
  EXPECT_EQ(c.inkMl, (std::array<double, 5>{}));
  EXPECT_EQ(c.glueG, 0.0);
  // Areas of 3 and 1 split the 100 as 75 and 25, so the split doesn't depend on consumables being
  // given.
  EXPECT_EQ(c.perItem, (std::vector<ItemCost>{{"a", 75, 1}, {"b", 25, 1}}));
}

TEST(CostModel, HugeValuesClampInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  ConsumableInputs in;
  in.rates.filmMinorPerSqm = kMax;
  // The two sheet heights already overflow when added, and the area, costs, markup and fee would
  // each overflow again, so every stage has to saturate at the maximum.
  const CostBreakdown c = compute_job_cost(preset(kMax, job::CostModel::PerSqm, kMax), nest_of({kMax, kMax}, {placed("a", kMax, kMax)}),
                                           {in, kMax, kMax});
  EXPECT_EQ(c.usedLengthUm, kMax);
  EXPECT_EQ(c.usedAreaUm2, kMax);
  EXPECT_EQ(c.materialCost, kMax);
  EXPECT_EQ(c.filmCost, kMax);
  EXPECT_EQ(c.suggestedPrice, kMax);
  ASSERT_EQ(c.perItem.size(), 1u);
  EXPECT_EQ(c.perItem[0].cost, kMax);
}

}  // namespace
}  // namespace tq::biz
