/*
 * Prices a nested job in one pass of steps. The sheets give a priced length and area, the
 * placements are grouped into one share per item, and the consumables are priced from those shares
 * and the sheets. The sum of material, ink, film and glue then feeds two separate results: the
 * suggested price, and the split over the items, which leaves out markup and setup fee. Lengths
 * are in micrometres and money in minor units.
 */
#include "core/biz/cost.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tq::biz {
namespace {

constexpr i128 kUm2PerSqm = static_cast<i128>(1'000'000) * 1'000'000;
constexpr i128 kUmPerMetre = 1'000'000;

/// heightUm rounded up to a multiple of step (floor division, so 0 stays 0 and negatives round
/// toward zero's multiple above them).
i128 round_up_to_step(std::int64_t height, std::int64_t step) {
  // The step must be at least 1, which the caller checks. With step 1000, height 1001 gives top
  // 2000 and result 2000; height -1500 gives top -501, which the correction takes to -1000.
  const i128 top = static_cast<i128>(height) + step - 1;
  i128 q = top / step;
  if (top % step != 0 && top < 0) --q;
  return q * step;
}

/// One item's placements: their summed box area, their number and the item's coverage.
struct ItemShare {
  // A view of the id held by the nest result, which must outlive the share.
  std::string_view id;
  i128 area = 0;
  std::uint32_t count = 0;
  const InkCoverage* coverage = nullptr;
};

struct Consumables {
  std::int64_t ink = 0;
  std::int64_t film = 0;
  std::int64_t glue = 0;
  std::array<double, 5> ml{};
  double glue_g = 0.0;
};

Consumables price_consumables(const ConsumableInputs& in, const job::NestResult& nest,
                              std::span<const ItemShare* const> share_of_placement, i128 used_area) {
  const ConsumableRates& r = in.rates;
  Consumables out;
  const double rate = r.inkCmykMlPerSqm > 0 ? r.inkCmykMlPerSqm : 5.0;
  double c = 0, m = 0, y = 0, k = 0, glue_area = 0, white_area = 0;
  if (in.densityBarsUm) {
    double bars = 0;
    for (const auto& s : nest.sheets)
      bars += (2.0 * static_cast<double>(*in.densityBarsUm) / 1e6) * (static_cast<double>(s.heightUm) / 1e6);
    // Each of the four colours is charged a fifth of the strip area, while glue and white count
    // all of it. Strips 10,000 µm wide on a 1 m sheet cover 0.02 m², so at 5 ml per m² each colour
    // uses 0.02 ml.
    c = m = y = k = bars / 5.0 * rate;
    glue_area = white_area = bars;
  }
  for (std::size_t i = 0; i < nest.placements.size(); ++i) {
    const InkCoverage* cov = share_of_placement[i]->coverage;
    // An item without coverage adds no ink or glue, but film is still charged for it, since film
    // goes by the used area.
    if (cov == nullptr) continue;
    const auto& p = nest.placements[i];
    const double a = (static_cast<double>(p.wUm) / 1e6) * (static_cast<double>(p.hUm) / 1e6);
    c += cov->c * a * rate;
    m += cov->m * a * rate;
    y += cov->y * a * rate;
    k += cov->k * a * rate;
    glue_area += cov->alpha * a;
    white_area += cov->covered * a;
  }
  const double white = in.whiteEnabled ? white_area * (r.inkWhiteMlPerSqm > 0 ? r.inkWhiteMlPerSqm : 8.0) : 0.0;
  const auto litre_cost = [](double ml, std::int64_t per_litre) { return ml / 1000 * static_cast<double>(per_litre); };
  const double colour = litre_cost(m, r.inkMMinorPerL) + litre_cost(c, r.inkCMinorPerL) +
                        litre_cost(y, r.inkYMinorPerL) + litre_cost(k, r.inkKMinorPerL);
  const std::int64_t white_cost = round_money(static_cast<double>(r.inkWhiteMinorPerL) * white / 1000);
  out.ink = to_i64_sat(add_sat(round_money(colour), white_cost));
  out.film = to_i64_sat(div_round_half_up(mul_sat(r.filmMinorPerSqm, used_area), kUm2PerSqm));
  out.glue_g = glue_area * (r.glueGPerSqm > 0 ? r.glueGPerSqm : 15.0);
  out.glue = round_money(static_cast<double>(r.glueMinorPerKg) * out.glue_g / 1000);
  out.ml = {c, m, y, k, white};
  return out;
}

/// Splits the total over the items by placed area; the rounding remainder goes to the largest
/// share (the last of equal ones in id order).
void split_total(std::vector<ItemCost>& items, std::span<const ItemShare> shares, i128 placed_area, std::int64_t total) {
  // Avoids dividing by zero; the items then keep cost 0 even when the total is not 0.
  if (placed_area <= 0) return;
  i128 sum = 0;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    // Rounds each share on its own, so the sum can miss the total either way. Three equal areas
    // with total 100 get 33 each and the last is raised to 34; with total 200 they get 67 each and
    // the last drops to 66.
    items[i].cost = to_i64_sat(add_sat(mul_sat(shares[i].area, total), placed_area / 2) / placed_area);
    sum = add_sat(sum, items[i].cost);
  }
  if (sum == total || items.empty()) return;
  std::size_t largest = 0;
  for (std::size_t i = 1; i < items.size(); ++i)
    if (items[i].cost >= items[largest].cost) largest = i;
  items[largest].cost = to_i64_sat(add_sat(items[largest].cost, static_cast<i128>(total) - sum));
}

}  // namespace

i128 priced_length_um(const job::MaterialPreset& preset, std::span<const job::Sheet> sheets) {
  // Each sheet is rounded before summing: two sheets of 1.2 m with a 0.5 m step are priced as 3 m,
  // not 2.5 m.
  i128 length = 0;
  for (const auto& s : sheets)
    length += preset.rollLengthStepUm >= 1 ? round_up_to_step(s.heightUm, preset.rollLengthStepUm) : s.heightUm;
  return length;
}

std::int64_t material_cost_minor(const job::MaterialPreset& preset, i128 priced_length) {
  // Only the per-area model uses the roll width; anything else is priced by length. For 3 m of a
  // 0.6 m roll at 1000, that is 1800 against 3000.
  if (preset.costModel == job::CostModel::PerSqm)
    return to_i64_sat(div_round_half_up(mul_sat(mul_sat(priced_length, preset.widthUm), preset.costValue), kUm2PerSqm));
  return to_i64_sat(div_round_half_up(mul_sat(priced_length, preset.costValue), kUmPerMetre));
}

CostBreakdown compute_job_cost(const job::MaterialPreset& preset, const job::NestResult& nest, const CostInputs& inputs) {
  CostBreakdown out;
  const i128 length = priced_length_um(preset, nest.sheets);
  const i128 area = mul_sat(length, preset.widthUm);
  out.materialCost = material_cost_minor(preset, length);

  // One pass over the placements: the placed area, each item's share and its coverage.
  const auto* coverage = inputs.consumables ? &inputs.consumables->coverage : nullptr;
  std::vector<ItemShare> shares;
  std::unordered_map<std::string_view, std::size_t> index;
  // Holds positions instead of pointers, because shares may reallocate while it grows. Pointers
  // are taken once it is complete, and must be used before the sort below moves the elements.
  std::vector<std::size_t> share_index(nest.placements.size());
  i128 placed = 0;
  for (std::size_t i = 0; i < nest.placements.size(); ++i) {
    const auto& p = nest.placements[i];
    auto [it, added] = index.try_emplace(p.itemId, shares.size());
    if (added) {
      const InkCoverage* cov = nullptr;
      if (coverage != nullptr)
        if (auto c = coverage->find(p.itemId); c != coverage->end()) cov = &c->second;
      shares.push_back({p.itemId, 0, 0, cov});
    }
    ItemShare& share = shares[it->second];
    const i128 box = static_cast<i128>(p.wUm) * p.hUm;
    share.area = add_sat(share.area, box);
    ++share.count;
    placed = add_sat(placed, box);
    share_index[i] = it->second;
  }

  if (inputs.consumables) {
    std::vector<const ItemShare*> share_of_placement(nest.placements.size());
    for (std::size_t i = 0; i < share_index.size(); ++i) share_of_placement[i] = &shares[share_index[i]];
    const Consumables used = price_consumables(*inputs.consumables, nest, share_of_placement, area);
    out.inkCost = used.ink;
    out.filmCost = used.film;
    out.glueCost = used.glue;
    out.inkMl = used.ml;
    out.glueG = used.glue_g;
  }

  const std::int64_t total =
      to_i64_sat(add_sat(add_sat(add_sat(out.materialCost, out.inkCost), out.filmCost), out.glueCost));
  // A total of 2000 with 2500 basis points and a fee of 500 gives 2000 * 12500 / 10000 + 500 =
  // 3000.
  out.suggestedPrice = to_i64_sat(add_sat(
      div_round_half_up(mul_sat(total, add_sat(10000, inputs.markupBp)), 10000), inputs.setupFeeMinor));

  // perItem is built in this order, and split_total relies on both lists matching index by index.
  // Ids are unique here, so the unstable sort is still deterministic.
  std::sort(shares.begin(), shares.end(), [](const ItemShare& a, const ItemShare& b) { return a.id < b.id; });
  out.perItem.reserve(shares.size());
  for (const auto& s : shares) out.perItem.push_back({std::string(s.id), 0, s.count});
  split_total(out.perItem, shares, placed, total);

  out.totalSheets = static_cast<std::uint32_t>(nest.sheets.size());
  out.usedLengthUm = to_i64_sat(length);
  out.usedAreaUm2 = to_i64_sat(area);
  out.wastePct = nest.wastePct;
  return out;
}

}  // namespace tq::biz
