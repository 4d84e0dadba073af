#pragma once
// The maxrects run as it was before its free-list loops were made flat, and the search as it
// was before its runs were pipelined (batches with a barrier each), frozen here as the reference
// the benchmark times the packer and the search against and the tests compare placements with.
// It must not change: it is the yardstick, not a second packer.

#include <algorithm>
#include <array>
#include <optional>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/nest/arith.hpp"
#include "core/nest/maxrects.hpp"

namespace tq::bench::reference {

using namespace tq::nest;

struct ReferenceScratch {
  std::vector<FreeRect> rects;
  std::vector<std::uint8_t> isPart;
};

namespace {

constexpr bool contains(const FreeRect& b, const FreeRect& a) {
  return b.x <= a.x && b.y <= a.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

}  // namespace

inline void split_free_rects_ref(FreeList& list, const FreeRect& u, ReferenceScratch& scratch) {
  const std::int64_t ux2 = u.x + u.w;
  const std::int64_t uy2 = u.y + u.h;
  std::vector<FreeRect>& next = scratch.rects;
  std::vector<std::uint8_t>& isPart = scratch.isPart;
  next.clear();
  isPart.clear();
  bool anyPart = false;
  auto part = [&](const FreeRect& r) {
    next.push_back(r);
    isPart.push_back(1);
  };
  for (const FreeRect& f : list.rects) {
    const std::int64_t fx2 = f.x + f.w;
    const std::int64_t fy2 = f.y + f.h;
    if (!(u.x < fx2 && ux2 > f.x && u.y < fy2 && uy2 > f.y)) {
      next.push_back(f);
      isPart.push_back(0);
      continue;
    }
    anyPart = true;
    if (u.y > f.y) part(FreeRect{f.x, f.y, f.w, u.y - f.y});
    if (fy2 > uy2) part(FreeRect{f.x, uy2, f.w, fy2 - uy2});
    if (u.x > f.x) part(FreeRect{f.x, f.y, u.x - f.x, f.h});
    if (fx2 > ux2) part(FreeRect{ux2, f.y, fx2 - ux2, f.h});
  }
  if (!anyPart) return;  // nothing overlapped: the list stays as it is

  // The rectangles that were not overlapped never contain one another (the list was pruned
  // before), and none of them can lie inside a part (it would lie inside the part's parent), so
  // only the parts need the containment test; the result is that of testing every pair.
  list.rects.clear();
  list.maxW = 0;
  list.maxH = 0;
  const std::size_t n = next.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FreeRect a = next[i];
    bool drop = false;
    if (isPart[i]) {
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i && contains(next[j], a) && (j < i || next[j] != a)) {
          drop = true;
          break;
        }
      }
    }
    if (drop) continue;
    list.rects.push_back(a);
    list.maxW = std::max(list.maxW, a.w);
    list.maxH = std::max(list.maxH, a.h);
  }
}

namespace {

// The score of a free rectangle for a padded piece: (s1, s2), smaller is better.
struct Score {
  i128 s1 = 0;
  std::int64_t s2 = 0;
  bool operator==(const Score&) const = default;
  auto operator<=>(const Score&) const = default;
};

struct Best {
  std::size_t rect = 0;
  Score score;
};

// The best free rectangle of a list for a padded piece pw × ph, if any.
template <FitHeuristic H>
std::optional<Best> best_rect(const std::vector<FreeRect>& rects, std::int64_t pw, std::int64_t ph) {
  std::optional<Best> best;
  std::int64_t bestY = 0;
  std::int64_t bestX = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const FreeRect& f = rects[i];
    if (f.w < pw || f.h < ph) continue;
    const std::int64_t lw = f.w - pw;
    const std::int64_t lh = f.h - ph;
    const std::int64_t shortSide = std::min(lw, lh);
    const std::int64_t longSide = std::max(lw, lh);
    Score s;
    if constexpr (H == FitHeuristic::BestShortSide) {
      s = Score{shortSide, longSide};
    } else if constexpr (H == FitHeuristic::BestArea) {
      s = Score{static_cast<i128>(f.w) * f.h - static_cast<i128>(pw) * ph, shortSide};
    } else {
      s = Score{longSide, shortSide};
    }
    if (!best || s < best->score || (s == best->score && (f.y < bestY || (f.y == bestY && f.x < bestX)))) {
      best = Best{i, s};
      bestY = f.y;
      bestX = f.x;
    }
  }
  return best;
}

std::optional<Best> best_rect_for(FitHeuristic h, const std::vector<FreeRect>& rects, std::int64_t pw,
                                  std::int64_t ph) {
  switch (h) {
    case FitHeuristic::BestShortSide: return best_rect<FitHeuristic::BestShortSide>(rects, pw, ph);
    case FitHeuristic::BestArea: return best_rect<FitHeuristic::BestArea>(rects, pw, ph);
    default: return best_rect<FitHeuristic::BestLongSide>(rects, pw, ph);
  }
}

// The padded box of a locked placement, clipped to the frame (the free rectangles all lie inside
// it, so the clipped box cuts exactly as the whole one would); absent when nothing is left.
std::optional<FreeRect> locked_box(const Placement& p, const PackFrame& frame) {
  const i128 x1 = std::max<i128>(p.xUm, frame.left);
  const i128 y1 = std::max<i128>(p.yUm, frame.top);
  const i128 x2 = std::min<i128>(static_cast<i128>(p.xUm) + p.wUm + frame.gutterX,
                                         static_cast<i128>(frame.left) + frame.width);
  const i128 y2 = std::min<i128>(static_cast<i128>(p.yUm) + p.hUm + frame.gutterY,
                                         static_cast<i128>(frame.top) + frame.height);
  if (x2 <= x1 || y2 <= y1) return std::nullopt;
  return FreeRect{static_cast<std::int64_t>(x1), static_cast<std::int64_t>(y1),
                  static_cast<std::int64_t>(x2 - x1), static_cast<std::int64_t>(y2 - y1)};
}

}  // namespace

inline NestResult maxrects_pack_resolved(const NestInput& input, const NestGeometry& g, std::span<const std::size_t> order,
                                  FitHeuristic heuristic) {
  const PackFrame frame = pack_frame(g);

  LockedSplit locked = split_locked(input);
  std::vector<Placement> placements = std::move(locked.kept);
  std::vector<UnplacedItem> unplaced = std::move(locked.unplaced);

  std::size_t sheetCount = 1;
  for (const Placement& p : placements) sheetCount = std::max<std::size_t>(sheetCount, p.sheetIndex + std::size_t{1});
  std::vector<FreeList> sheets = initial_free_rects(frame, placements.empty() ? 1 : sheetCount);
  ReferenceScratch scratch;
  for (const Placement& p : placements) {
    if (auto box = locked_box(p, frame)) split_free_rects_ref(sheets[p.sheetIndex], *box, scratch);
  }
  placements.reserve(placements.size() + order.size());

  std::array<Orientation, 2> kept;
  for (std::size_t index : order) {
    const Instance& inst = input.instances[index];
    std::size_t keptCount = 0;
    for (const Orientation& o : orientations_of(inst)) {
      if (o.wUm >= 1 && o.wUm <= frame.usableWidth && o.hUm >= 1 && o.hUm <= frame.usableHeight) {
        kept[keptCount++] = o;
      }
    }
    if (keptCount == 0) {
      unplaced.push_back(unplaced_piece(inst));
      continue;
    }

    std::size_t chosenSheet = sheets.size();
    std::size_t chosenRect = 0;
    std::size_t chosenOrientation = 0;
    for (std::size_t s = 0; s < sheets.size() && chosenSheet == sheets.size(); ++s) {
      const FreeList& list = sheets[s];
      if (list.rects.empty()) continue;
      std::optional<Best> choice;
      for (std::size_t k = 0; k < keptCount; ++k) {
        const Orientation& o = kept[k];
        const std::int64_t pw = o.wUm + frame.gutterX;
        const std::int64_t ph = o.hUm + frame.gutterY;
        if (pw > list.maxW || ph > list.maxH) continue;
        const auto best = best_rect_for(heuristic, list.rects, pw, ph);
        if (!best) continue;
        if (!choice || best->score < choice->score ||
            (best->score == choice->score && o.rotationDeg < kept[chosenOrientation].rotationDeg)) {
          choice = best;
          chosenOrientation = k;
        }
      }
      if (choice) {
        chosenSheet = s;
        chosenRect = choice->rect;
      }
    }

    std::int64_t x = frame.left;
    std::int64_t y = frame.top;
    if (chosenSheet == sheets.size()) {
      sheets.push_back(initial_free_rects(frame, 1).front());
      chosenOrientation = 0;
    } else {
      x = sheets[chosenSheet].rects[chosenRect].x;
      y = sheets[chosenSheet].rects[chosenRect].y;
    }
    const Orientation& o = kept[chosenOrientation];
    split_free_rects_ref(sheets[chosenSheet], FreeRect{x, y, o.wUm + frame.gutterX, o.hUm + frame.gutterY},
                     scratch);
    placements.push_back(Placement{placement_id(inst.itemId, inst.instanceIndex), inst.itemId,
                                   inst.instanceIndex, static_cast<std::uint32_t>(chosenSheet), x, y,
                                   o.wUm, o.hUm, o.rotationDeg, false});
  }
  return build_nest_result(input, std::move(placements), std::move(unplaced), {});
}

// The search's batch loop: the fixed candidates, then batches of as many tries as the arena has
// threads, each batch waited for before the clock is read again.
namespace search_detail {

inline std::vector<std::size_t> randomized_order(const NestInput& input, std::span<const SortKey> keys,
                                                 std::uint32_t tryNumber) {
  std::vector<std::size_t> order =
      keys.empty() ? sorted_by_key(input.instances, sort_key_area) : sorted_by_key(input.instances, keys.front());
  try_shuffle(order, tryNumber);
  return order;
}

template <class Job>
std::vector<NestResult> run_parallel(std::size_t count, const Job& job) {
  std::vector<NestResult> results(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { results[i] = job(i); });
  return results;
}

inline void fold_into(NestResult& best, std::vector<NestResult>& results) {
  for (NestResult& r : results) {
    if (is_better_result(r, best)) best = std::move(r);
  }
}

}  // namespace search_detail

inline NestResult search_orders(const NestInput& input, std::span<const SortKey> keys, SearchBudget budget) {
  using namespace search_detail;
  if (auto invalid = validate_nest_input(input)) return std::move(*invalid);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Candidate> candidates = candidate_orders(input, keys);
  if (candidates.empty()) return maxrects_pack(input, sorted_by_key(input.instances, sort_key_area),
                                               FitHeuristic::BestShortSide);
  const NestGeometry geometry = resolve_geometry(input);
  std::vector<NestResult> results = run_parallel(candidates.size(), [&](std::size_t i) {
    return reference::maxrects_pack_resolved(input, geometry, candidates[i].order, candidates[i].heuristic);
  });
  NestResult best = std::move(results.front());
  results.erase(results.begin());
  fold_into(best, results);
  if (!budget) return best;
  const std::uint32_t batch = static_cast<std::uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::uint32_t t = 0;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now > start ? now - start : std::chrono::steady_clock::duration::zero();
    if (t >= kMaxTries || elapsed >= *budget) break;
    const std::uint32_t end = std::min(t + batch, kMaxTries);
    results = run_parallel(end - t, [&](std::size_t i) {
      const std::uint32_t n = t + static_cast<std::uint32_t>(i);
      return reference::maxrects_pack_resolved(input, geometry, randomized_order(input, keys, n), static_cast<FitHeuristic>(n % 3));
    });
    fold_into(best, results);
    t = end;
  }
  return best;
}

}  // namespace tq::bench::reference
