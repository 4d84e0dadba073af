// The entry of rectangle nesting: chooses the packer from the sheet kind, strategy and locks.
#include "core/nest/nest.hpp"

namespace tq::nest {

NestResult nest(const NestInput& input, job::Cancel cancel) {
  if (!input.sheetHeightUm) return shelf_pack(input);
  if (input.locked.empty() && input.strategy == job::Strategy::Fast) return shelf_pack(input);
  SearchBudget budget;
  if (input.strategy == job::Strategy::Best30s) {
    budget = budget_from_ms(input.timeBudgetMs.value_or(kDefaultBudgetMs));
  }
  return search_orders(input, kNestSortKeys, budget, cancel);
}

}  // namespace tq::nest
