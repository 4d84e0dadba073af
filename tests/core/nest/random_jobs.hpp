#pragma once
// Seeded random nesting jobs for the property and determinism tests: mixed piece sizes, some
// turnable, some long strips, with or without locked placements.

#include <random>

#include "tests/core/nest/fixtures.hpp"

namespace tq::nest::testing {

struct RandomJobOptions {
  std::size_t maxPieces = 30;
  bool sheets = true;
  bool locked = false;
};

inline NestInput random_job(std::uint64_t seed, RandomJobOptions opt) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  NestInput in;
  in.sheetWidthUm = pick(300, 1200);
  if (opt.sheets) in.sheetHeightUm = pick(300, 1500);
  in.marginUm = pick(0, 30);
  if (pick(0, 1)) in.marginTopUm = pick(0, 40);
  if (pick(0, 1)) in.marginLeftUm = pick(0, 40);
  in.gutterUm = pick(0, 1) ? 0 : pick(1, 25);
  if (pick(0, 1)) in.gutterYUm = pick(0, 25);
  in.align = static_cast<job::Align>(pick(0, 2));
  in.trimSegments = pick(0, 1) == 1;
  const std::size_t items = static_cast<std::size_t>(pick(1, 6));
  std::size_t total = 0;
  for (std::size_t i = 0; i < items && total < opt.maxPieces; ++i) {
    std::int64_t w = pick(10, 400);
    std::int64_t h = pick(10, 400);
    if (pick(0, 5) == 0) w = pick(600, 1300);  // a long strip, sometimes too long
    if (pick(0, 9) == 0) std::swap(w, h);
    const bool turn = pick(0, 1) == 1;
    const auto rot = static_cast<std::uint16_t>(pick(0, 3) * 90);
    const std::size_t qty = static_cast<std::size_t>(pick(1, 8));
    for (std::size_t q = 0; q < qty && total < opt.maxPieces; ++q, ++total) {
      in.instances.push_back(piece("it" + std::to_string(i), static_cast<std::uint32_t>(q), w, h, turn, rot));
    }
  }
  if (opt.locked) {
    // A few locked pieces on a grid that keeps them apart; some may lie in the margins.
    const std::size_t n = static_cast<std::size_t>(pick(1, 3));
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t x = static_cast<std::int64_t>(k) * 110;
      const auto sheet = static_cast<std::uint32_t>(opt.sheets ? pick(0, 2) : 0);
      in.locked.push_back(Placement{"lock-" + std::to_string(k), "lk" + std::to_string(k), 0, sheet, x,
                                    pick(0, 200), 100, pick(20, 100), 0, true});
    }
  }
  return in;
}

}  // namespace tq::nest::testing
