#pragma once
// The price of a nested job: the material used (each sheet's length rounded up to the preset's
// roll step, per metre or per square metre), the colour and white ink, film and adhesive powder
// from the artworks' ink coverage, the suggested selling price, and each job item's share.
// A pure function of the preset, the nest result and the cost inputs: it knows nothing of the
// settings, the artworks' rasters or the commands that fill the inputs.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/biz/consumable_rates.hpp"
#include "core/biz/ink_coverage.hpp"
#include "core/biz/money.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/json.hpp"

namespace tq::biz {

/// Prices and consumption rates of the consumables, and what the job needs of them.
struct ConsumableInputs {
  std::optional<std::int64_t> densityBarsUm;  // strip along each side edge of every sheet
  std::map<std::string, InkCoverage> coverage;  // item id -> its artwork's coverage
  ConsumableRates rates;
  bool whiteEnabled = false;
  bool operator==(const ConsumableInputs&) const = default;
};

/// What the cost model takes besides the preset and the nest result.
struct CostInputs {
  std::optional<ConsumableInputs> consumables;  // absent: only the material is priced
  std::int64_t markupBp = 0;                    // markup on the total, basis points
  std::int64_t setupFeeMinor = 0;               // added after the markup
  bool operator==(const CostInputs&) const = default;
};

/// One job item's share of the cost.
struct ItemCost {
  std::string itemId;
  std::int64_t cost = 0;    // minor units
  std::uint32_t count = 0;  // placed copies
  bool operator==(const ItemCost&) const = default;
};

/// The priced job (the reply of compute_cost).
struct CostBreakdown {
  std::uint32_t totalSheets = 0;
  std::optional<std::int64_t> usedLengthUm;
  std::optional<std::int64_t> usedAreaUm2;
  double wastePct = 0.0;  // a fraction from 0 to 1
  std::int64_t materialCost = 0;
  std::int64_t inkCost = 0;
  std::int64_t filmCost = 0;
  std::int64_t glueCost = 0;
  std::array<double, 5> inkMl{};  // cyan, magenta, yellow, black, white
  double glueG = 0.0;
  std::int64_t suggestedPrice = 0;  // with markup and setup fee
  std::vector<ItemCost> perItem;    // ascending item id
  bool operator==(const CostBreakdown&) const = default;
};

/// The length priced for a set of sheets: each sheet's heightUm rounded up to a multiple of the
/// preset's rollLengthStepUm when that is at least 1, summed. 128-bit.
i128 priced_length_um(const job::MaterialPreset& preset, std::span<const job::Sheet> sheets);
/// The material price of a priced length: costValue per metre of it ("perMeter") or per square
/// metre of it times widthUm ("perSqm"), rounded half up, in minor units.
std::int64_t material_cost_minor(const job::MaterialPreset& preset, i128 priced_length_um);

/// Prices the nest result. Never fails; integer products are formed in 128 bits and clamped into
/// the 64-bit range only at the end.
CostBreakdown compute_job_cost(const job::MaterialPreset& preset, const job::NestResult& nest, const CostInputs& inputs);

constexpr auto json_description(tq::json::Of<ConsumableInputs>) {
  using namespace tq::json;
  using C = ConsumableInputs;
  return record<C>("ConsumableInputs",
                   optional("densityBarsUm", &C::densityBarsUm),
                   defaulted("coverage", &C::coverage),
                   embedded(&C::rates),
                   defaulted("whiteEnabled", &C::whiteEnabled));
}

constexpr auto json_description(tq::json::Of<CostInputs>) {
  using namespace tq::json;
  using C = CostInputs;
  return record<C>("CostInputs", optional("consumables", &C::consumables), defaulted("markupBp", &C::markupBp),
                   defaulted("setupFeeMinor", &C::setupFeeMinor));
}

// The reply forms: every key required when read back (tools and tests).
constexpr auto json_description(tq::json::Of<ItemCost>) {
  using namespace tq::json;
  return record<ItemCost>("ItemCost", required("itemId", &ItemCost::itemId), required("cost", &ItemCost::cost),
                          required("count", &ItemCost::count));
}

constexpr auto json_description(tq::json::Of<CostBreakdown>) {
  using namespace tq::json;
  using C = CostBreakdown;
  return record<C>("CostBreakdown",
                   required("totalSheets", &C::totalSheets),
                   optional("usedLengthUm", &C::usedLengthUm),
                   optional("usedAreaUm2", &C::usedAreaUm2),
                   required("wastePct", &C::wastePct),
                   required("materialCost", &C::materialCost),
                   required("inkCost", &C::inkCost),
                   required("filmCost", &C::filmCost),
                   required("glueCost", &C::glueCost),
                   required("inkMl", &C::inkMl),
                   required("glueG", &C::glueG),
                   required("suggestedPrice", &C::suggestedPrice),
                   required("perItem", &C::perItem));
}

}  // namespace tq::biz
