// Sort keys, the key order of instances, and the comparison of two results.
#include <algorithm>
#include <numeric>

#include "core/nest/arith.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {

// All sort keys rank ascending, so sizes are negated to bring the largest first. A piece of 300 by
// 200 gives {-60000, -200} and sorts ahead of 100 by 100 with {-10000, -100}. The product is
// formed in 128 bits and saturated only afterwards.
SortKeyValue sort_key_area(const Instance& i) {
  return {sat_sub(0, saturate_i64(static_cast<i128>(i.wUm) * i.hUm)), sat_sub(0, i.hUm)};
}
SortKeyValue sort_key_longest_side(const Instance& i) {
  return {sat_sub(0, std::max(i.wUm, i.hUm)), sat_sub(0, std::min(i.wUm, i.hUm))};
}
SortKeyValue sort_key_height(const Instance& i) { return {sat_sub(0, i.hUm), sat_sub(0, i.wUm)}; }
SortKeyValue sort_key_width(const Instance& i) { return {sat_sub(0, i.wUm), sat_sub(0, i.hUm)}; }

bool key_order(SortKey key, const Instance& a, const Instance& b) {
  const SortKeyValue ka = key(a);
  const SortKeyValue kb = key(b);
  // Ties on the key fall to the item id and then the instance index, so equal sizes still get a
  // fixed order.
  if (ka != kb) return ka < kb;
  if (a.itemId != b.itemId) return a.itemId < b.itemId;  // bytewise: std::string compares as char_traits
  return a.instanceIndex < b.instanceIndex;
}

std::vector<std::size_t> sorted_by_key(std::span<const Instance> instances, SortKey key) {
  // Computing each key once keeps the sort cheap for large jobs.
  std::vector<SortKeyValue> keys(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) keys[i] = key(instances[i]);
  std::vector<std::size_t> order(instances.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Applies the rule of key_order to the cached keys; entries that tie on everything keep their
  // input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    const Instance& ia = instances[a];
    const Instance& ib = instances[b];
    if (ia.itemId != ib.itemId) return ia.itemId < ib.itemId;
    return ia.instanceIndex < ib.instanceIndex;
  });
  return order;
}

// Strict comparison: full equality gives false, so a search folding results in order keeps the
// earlier one. Fewer unplaced pieces outrank any saving in area, and waste decides last.
bool is_better_result(const NestResult& candidate, const NestResult& best) {
  if (candidate.unplacedItems.size() != best.unplacedItems.size()) {
    return candidate.unplacedItems.size() < best.unplacedItems.size();
  }
  const i128 areaC = total_sheet_area(candidate.sheets);
  const i128 areaB = total_sheet_area(best.sheets);
  if (areaC != areaB) return areaC < areaB;
  if (candidate.sheets.size() != best.sheets.size()) {
    return candidate.sheets.size() < best.sheets.size();
  }
  return candidate.wastePct < best.wastePct;
}

}  // namespace tq::nest
