// The multi-order search: twelve fixed maxrects candidates, then batches of randomised tries
// while a budget lasts. Runs fold in candidate or try order, so the outcome depends on the input
// alone (and, with a budget, on how many batches fit).
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "core/nest/maxrects.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {

std::chrono::milliseconds budget_from_ms(std::uint64_t ms) {
  // The clock's own duration bounds what can be waited for; anything beyond is "forever".
  constexpr auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration::max());
  if (ms >= static_cast<std::uint64_t>(limit.count())) return limit;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

std::vector<Candidate> candidate_orders(const NestInput& input, std::span<const SortKey> keys) {
  std::vector<Candidate> out;
  out.reserve(keys.size() * 3);
  for (SortKey key : keys) {
    std::vector<std::size_t> order = sorted_by_key(input.instances, key);
    out.push_back(Candidate{order, FitHeuristic::BestShortSide});
    out.push_back(Candidate{order, FitHeuristic::BestArea});
    out.push_back(Candidate{std::move(order), FitHeuristic::BestLongSide});
  }
  return out;
}

namespace {

// The order of randomised try `tryNumber`: the first key's order (area without keys), shuffled.
std::vector<std::size_t> randomized_order(const NestInput& input, std::span<const SortKey> keys,
                                          std::uint32_t tryNumber) {
  std::vector<std::size_t> order =
      keys.empty() ? sorted_by_key(input.instances, sort_key_area) : sorted_by_key(input.instances, keys.front());
  try_shuffle(order, tryNumber);
  return order;
}

}  // namespace

NestResult randomized_try(const NestInput& input, std::span<const SortKey> keys,
                          std::uint32_t tryNumber) {
  return maxrects_pack(input, randomized_order(input, keys, tryNumber), static_cast<FitHeuristic>(tryNumber % 3));
}

namespace {

// Runs `count` jobs in parallel in the caller's arena and returns their results in job order.
template <class Job>
std::vector<NestResult> run_parallel(std::size_t count, const Job& job) {
  std::vector<NestResult> results(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { results[i] = job(i); });
  return results;
}

void fold_into(NestResult& best, std::vector<NestResult>& results) {
  for (NestResult& r : results) {
    if (is_better_result(r, best)) best = std::move(r);
  }
}

}  // namespace

NestResult search_orders(const NestInput& input, std::span<const SortKey> keys,
                         SearchBudget budget) {
  if (auto invalid = validate_nest_input(input)) return std::move(*invalid);
  const auto start = std::chrono::steady_clock::now();

  const std::vector<Candidate> candidates = candidate_orders(input, keys);
  if (candidates.empty()) return maxrects_pack(input, sorted_by_key(input.instances, sort_key_area),
                                               FitHeuristic::BestShortSide);
  // Validated and resolved once for every candidate run.
  const NestGeometry geometry = resolve_geometry(input);
  std::vector<NestResult> results = run_parallel(candidates.size(), [&](std::size_t i) {
    return maxrects_pack_resolved(input, geometry, candidates[i].order, candidates[i].heuristic);
  });
  NestResult best = std::move(results.front());
  results.erase(results.begin());
  fold_into(best, results);

  if (!budget) return best;
  const std::uint32_t batch =
      static_cast<std::uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::uint32_t t = 0;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now > start ? now - start : std::chrono::steady_clock::duration::zero();
    if (t >= kMaxTries || elapsed >= *budget) break;
    const std::uint32_t end = std::min(t + batch, kMaxTries);
    results = run_parallel(end - t, [&](std::size_t i) {
      const std::uint32_t n = t + static_cast<std::uint32_t>(i);
      return maxrects_pack_resolved(input, geometry, randomized_order(input, keys, n), static_cast<FitHeuristic>(n % 3));
    });
    fold_into(best, results);
    t = end;
  }
  return best;
}

}  // namespace tq::nest
