// The entry of rectangle nesting: chooses the packer from the sheet kind, strategy and locks.
#include "core/nest/nest.hpp"

#include "core/check/check.hpp"
#include "core/nest/check.hpp"

namespace tq::nest {
namespace {

NestResult nest_unchecked(const NestInput& input, job::Cancel cancel) {
  if (!input.sheetHeightUm) return shelf_pack(input);
  if (input.locked.empty() && input.strategy == job::Strategy::Fast) return shelf_pack(input);
  SearchBudget budget;
  if (input.strategy == job::Strategy::Best30s) {
    budget = budget_from_ms(input.timeBudgetMs.value_or(kDefaultBudgetMs));
  }
  return search_orders(input, kNestSortKeys, budget, cancel);
}

}  // namespace

NestResult nest(const NestInput& input, job::Cancel cancel) {
  NestResult result = nest_unchecked(input, cancel);
  if constexpr (check::kEnabled) {
    if (!cancel.requested()) check_nest_result(input, input.instances, result, true);
  }
  return result;
}

}  // namespace tq::nest
