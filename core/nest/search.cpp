// The multi-order search: twelve fixed maxrects candidates, then batches of randomised tries
// while a budget lasts. Runs fold in candidate or try order, so the outcome depends on the input
// alone (and, with a budget, on how many batches fit).
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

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

// The runs of one search: job j < fixed is candidate j, job fixed + t is randomised try t.
// Workers take the jobs in order from a shared counter, each in its own maxrects buffers, and
// the results fold into the best in job order as soon as the jobs before them are in. The clock
// is read where the batch loop would read it: once the fixed candidates and then each batch of
// `batch` tries have all folded. When the budget is spent there, no later job is started and
// the results of those already running are dropped, so the outcome is that of running the
// batches one after another, while no worker waits for a batch's slowest run.
class SearchRuns {
 public:
  SearchRuns(const NestInput& input, const NestGeometry& geometry, std::span<const Candidate> candidates,
             std::span<const std::size_t> tryBase, std::size_t tries, std::size_t batch, SearchBudget budget,
             std::chrono::steady_clock::time_point start, job::Cancel cancel)
      : input_(input),
        geometry_(geometry),
        candidates_(candidates),
        tryBase_(tryBase),
        batch_(batch),
        budget_(budget),
        start_(start),
        cancel_(cancel),
        limit_(candidates.size() + tries),
        pending_(candidates.size() + tries) {}

  NestResult run(std::size_t workers) {
    if (limit_ > 0) {
      tbb::parallel_for(std::size_t{0}, std::min(workers, limit_.load()), [&](std::size_t) { work(); },
                        tbb::simple_partitioner());
    }
    return std::move(best_);
  }

 private:
  void work() {
    MaxrectsWorkspace ws;
    ws.cancel = cancel_;
    std::vector<std::size_t> order;
    while (true) {
      const std::size_t j = next_.fetch_add(1, std::memory_order_relaxed);
      if (j >= limit_.load(std::memory_order_acquire) || cancel_.requested()) return;
      NestResult r;
      if (j < candidates_.size()) {
        r = maxrects_pack_resolved(input_, geometry_, candidates_[j].order, candidates_[j].heuristic, ws);
      } else {
        const auto t = static_cast<std::uint32_t>(j - candidates_.size());
        order.assign(tryBase_.begin(), tryBase_.end());
        try_shuffle(order, t);
        r = maxrects_pack_resolved(input_, geometry_, order, static_cast<FitHeuristic>(t % 3), ws);
      }
      fold(j, std::move(r));
    }
  }

  // True when the job loop goes on past job j (a batch boundary is read from the clock).
  bool continues_at(std::size_t j) const {
    const std::size_t fixed = candidates_.size();
    if (j < fixed || (j - fixed) % batch_ != 0) return true;
    if (!budget_) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now > start_ ? now - start_ : std::chrono::steady_clock::duration::zero();
    return elapsed < *budget_;
  }

  void fold(std::size_t j, NestResult r) {
    std::lock_guard lock(mutex_);
    pending_[j] = std::move(r);
    while (folded_ < limit_.load(std::memory_order_relaxed) && pending_[folded_]) {
      NestResult& next = *pending_[folded_];
      if (folded_ == 0 || is_better_result(next, best_)) best_ = std::move(next);
      pending_[folded_].reset();
      ++folded_;
      if (folded_ < limit_.load(std::memory_order_relaxed) && !continues_at(folded_)) {
        limit_.store(folded_, std::memory_order_release);
      }
    }
  }

  const NestInput& input_;
  const NestGeometry& geometry_;
  std::span<const Candidate> candidates_;
  std::span<const std::size_t> tryBase_;
  std::size_t batch_;
  SearchBudget budget_;
  std::chrono::steady_clock::time_point start_;
  job::Cancel cancel_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> limit_;
  std::mutex mutex_;
  std::vector<std::optional<NestResult>> pending_;
  std::size_t folded_ = 0;
  NestResult best_;
};

}  // namespace

NestResult search_orders(const NestInput& input, std::span<const SortKey> keys,
                         SearchBudget budget, job::Cancel cancel) {
  if (auto invalid = validate_nest_input(input)) return std::move(*invalid);
  const auto start = std::chrono::steady_clock::now();

  const std::vector<Candidate> candidates = candidate_orders(input, keys);
  if (candidates.empty()) return maxrects_pack(input, sorted_by_key(input.instances, sort_key_area),
                                               FitHeuristic::BestShortSide);
  // Validated and resolved once for every run; the tries shuffle one sorted order.
  const NestGeometry geometry = resolve_geometry(input);
  const std::vector<std::size_t> tryBase = budget ? sorted_by_key(input.instances, keys.front()) : std::vector<std::size_t>{};
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  SearchRuns runs(input, geometry, candidates, tryBase, budget ? kMaxTries : 0, threads, budget, start, cancel);
  return runs.run(threads);
}

}  // namespace tq::nest
