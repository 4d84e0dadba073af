#pragma once
// The zero-waste nesting instance: a 640 × 960 mm rectangle cut by random guillotine cuts into n
// rotatable pieces, packed on a 640 mm wide sheet 1920 mm tall with trimming, so that the used
// height over 960 mm is how far a packing is from perfect. Seeded: the same (n, seed) always
// gives the same pieces.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/nest/nest.hpp"

namespace tq::bench {

inline constexpr std::int64_t kZeroWasteWidthUm = 640000;
inline constexpr std::int64_t kZeroWasteHeightUm = 960000;

/// `n` pieces that tile the 640 × 960 mm rectangle exactly. Each cut takes the largest piece
/// by area weighted at random (area × a factor in [0.5, 1)) and cuts across its longer side at
/// 1/5 … 4/5 of it, on whole millimetres where the piece allows, else whole micrometres.
inline std::vector<job::Instance> zero_waste_pieces(std::size_t n, std::uint64_t seed) {
  struct Box {
    std::int64_t w;
    std::int64_t h;
  };
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> weight(0.5, 1.0);
  std::vector<Box> boxes{{kZeroWasteWidthUm, kZeroWasteHeightUm}};
  while (boxes.size() < n) {
    std::size_t pick = 0;
    double bestWeight = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const double wgt = static_cast<double>(boxes[i].w) * static_cast<double>(boxes[i].h) * weight(rng);
      if (wgt > bestWeight) {
        bestWeight = wgt;
        pick = i;
      }
    }
    Box b = boxes[pick];
    const bool acrossWidth = b.w >= b.h;  // the cut runs across the longer side
    const std::int64_t side = acrossWidth ? b.w : b.h;
    const std::int64_t unit = side >= 5000 ? 1000 : 1;
    const std::int64_t lo = (side / 5 + unit - 1) / unit;
    const std::int64_t hi = std::max(lo, side * 4 / 5 / unit);
    const std::int64_t cut = std::uniform_int_distribution<std::int64_t>(lo, hi)(rng) * unit;
    if (cut <= 0 || cut >= side) break;  // the piece cannot be cut further
    if (acrossWidth) {
      boxes[pick] = Box{cut, b.h};
      boxes.push_back(Box{b.w - cut, b.h});
    } else {
      boxes[pick] = Box{b.w, cut};
      boxes.push_back(Box{b.w, b.h - cut});
    }
  }
  std::vector<job::Instance> out;
  out.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    out.push_back(job::Instance{"p" + std::to_string(i), 0, boxes[i].w, boxes[i].h, true, 0});
  }
  return out;
}

/// The request: the pieces on 640 × 1920 mm sheets, no margins or gutters, trimmed.
inline job::NestInput zero_waste_job(std::size_t n, std::uint64_t seed) {
  job::NestInput in;
  in.instances = zero_waste_pieces(n, seed);
  in.sheetWidthUm = kZeroWasteWidthUm;
  in.sheetHeightUm = 2 * kZeroWasteHeightUm;
  in.trimSegments = true;
  in.strategy = job::Strategy::Balanced;
  return in;
}

/// The used height of a packing over 960 mm (1 is perfect); 0 when it took more than one sheet.
inline double zero_waste_ratio(const job::NestResult& r) {
  if (r.sheets.size() != 1) return 0;
  return static_cast<double>(r.sheets.front().heightUm) / static_cast<double>(kZeroWasteHeightUm);
}

}  // namespace tq::bench
