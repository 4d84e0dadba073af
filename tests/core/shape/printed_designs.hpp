#pragma once
// Designs of any size in micrometres (most of them not whole mask cells), drawn at 10 pixels per
// mm with alpha 255 inside and 0 outside, and nest requests made of them: what the checks of the
// printed ink nest. Integer drawing only, so a seed gives the same rasters everywhere.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/job/records.hpp"
#include "core/shape/shape_mask.hpp"
#include "tests/core/shape/distinct_designs.hpp"
#include "tests/core/shape/printed_ink.hpp"

namespace tq::shape::testing {

enum class DesignKind { Disc, Ring, Star, Ell, Triangle, Rect, TwoBlobs, Semi, Wide };
inline constexpr DesignKind kDesignKinds[] = {DesignKind::Disc,     DesignKind::Ring, DesignKind::Star,
                                              DesignKind::Ell,      DesignKind::Triangle, DesignKind::Rect,
                                              DesignKind::TwoBlobs, DesignKind::Semi, DesignKind::Wide};

inline const char* design_name(DesignKind k) {
  constexpr const char* names[] = {"disc", "ring", "star", "ell", "tri", "rect", "twoblobs", "semi", "wide"};
  return names[static_cast<int>(k)];
}

/// The raster of a design of `wUm` x `hUm` at 10 pixels per mm (at least 1 x 1).
inline image::RgbaImage draw_printed_design(DesignKind kind, std::int64_t wUm, std::int64_t hUm) {
  using designs_detail::Pt;
  const auto w = static_cast<std::uint32_t>(std::max<std::int64_t>(1, (wUm + 50) / 100));
  const auto h = static_cast<std::uint32_t>(std::max<std::int64_t>(1, (hUm + 50) / 100));
  image::RgbaImage img(w, h);
  const std::int64_t w2 = 2 * static_cast<std::int64_t>(w);
  const std::int64_t h2 = 2 * static_cast<std::int64_t>(h);
  std::vector<Pt> poly;
  if (kind == DesignKind::Star) poly = designs_detail::radial_polygon(w2, h2, 2, {1000, 400});
  if (kind == DesignKind::Triangle) poly = {{w2 / 3, 0}, {w2, h2}, {0, h2 * 2 / 3}};
  if (kind == DesignKind::Wide) poly = {{0, 0}, {w2, h2 / 2}, {0, h2}};
  using designs_detail::in_ellipse;
  designs_detail::fill_by_centres(img, [&](std::int64_t px, std::int64_t py, std::int64_t dx, std::int64_t dy) {
    switch (kind) {
      case DesignKind::Disc: return in_ellipse(dx, dy, w2, h2);
      case DesignKind::Ring: return in_ellipse(dx, dy, w2, h2) && !in_ellipse(dx, dy, w2 / 2, h2 / 2);
      case DesignKind::Ell: return px < w2 * 2 / 5 || py > h2 * 3 / 5;
      case DesignKind::Rect: return true;
      case DesignKind::TwoBlobs:  // two discs touching the box's left-top and right-bottom corners
        return in_ellipse(2 * px - w2 / 2, 2 * py - h2 / 2, w2 / 2, h2 / 2) ||
               in_ellipse(2 * px - 3 * w2 / 2, 2 * py - 3 * h2 / 2, w2 / 2, h2 / 2);
      case DesignKind::Semi: return in_ellipse(dx, 2 * py - 2 * h2, w2, 2 * h2);  // flat side down
      default: return designs_detail::in_polygon(poly, px, py);
    }
  });
  return img;
}

/// A nest request with its items' rasters, masks and printed sizes.
struct PrintedJob {
  std::string name;
  job::NestInput input;
  std::map<std::string, std::shared_ptr<const image::RgbaImage>> rasters;
  ItemMaskMap masks;
  std::map<std::string, PrintedItem> items;
  bool freeAngles = false;
};

/// Adds item `id` of `kind` and size with `copies` copies at `rotationDeg` (turning allowed or not).
inline void add_printed_item(PrintedJob& job, const std::string& id, DesignKind kind, std::int64_t wUm,
                             std::int64_t hUm, std::uint32_t copies, std::uint16_t rotationDeg, bool allowRotate,
                             std::int64_t cellUm = 2000) {
  auto raster = std::make_shared<const image::RgbaImage>(draw_printed_design(kind, wUm, hUm));
  job.masks.emplace(id, mask_from_rgba(*raster, wUm, hUm, cellUm));
  job.items.emplace(id, PrintedItem{raster.get(), job::BoxSize{wUm, hUm}});
  job.rasters.emplace(id, std::move(raster));
  // The copies' box at their rotation, as the job editor hands them to nesting.
  std::int64_t bw = wUm;
  std::int64_t bh = hUm;
  const std::uint16_t q = rotationDeg % 180;
  if (q == 90) std::swap(bw, bh);
  if (q != 0 && q != 90) {
    const double a = rotationDeg * 0.017453292519943295;
    const double c = std::abs(std::cos(a));
    const double s = std::abs(std::sin(a));
    bw = static_cast<std::int64_t>(std::llround(static_cast<double>(wUm) * c + static_cast<double>(hUm) * s));
    bh = static_cast<std::int64_t>(std::llround(static_cast<double>(wUm) * s + static_cast<double>(hUm) * c));
  }
  for (std::uint32_t i = 0; i < copies; ++i) job.input.instances.push_back({id, i, bw, bh, allowRotate, rotationDeg});
}

/// A request of the given designs: sizes (mostly not whole cells) and 1 to 8 copies each drawn with
/// `seed`, on a 300 mm roll or 300 x 400 mm sheets, margins of 5 mm, quarter turns or free angles.
inline PrintedJob printed_request(const std::vector<DesignKind>& kinds, bool freeAngles, bool roll, std::int64_t gutterUm,
                                  std::uint64_t seed) {
  using designs_detail::pick;
  std::uint64_t state = seed;
  state = designs_detail::splitmix(state) ^ 0xC0FFEEULL;
  PrintedJob job;
  job.freeAngles = freeAngles;
  job.input.sheetWidthUm = 300000;
  if (!roll) job.input.sheetHeightUm = 400000;
  job.input.marginUm = 5000;
  job.input.gutterUm = gutterUm;
  std::string names;
  for (std::size_t d = 0; d < kinds.size(); ++d) {
    const DesignKind kind = kinds[d];
    std::int64_t w = pick(state, 4000, 45000);
    std::int64_t h = pick(state, 4000, 45000);
    if (kind == DesignKind::Wide) h = std::max<std::int64_t>(3000, w / 4);
    const auto copies = static_cast<std::uint32_t>(pick(state, 1, 8));
    const bool turn = pick(state, 0, 5) != 0;
    const auto rotation = static_cast<std::uint16_t>(pick(state, 0, 7) == 0 ? 90 : 0);
    add_printed_item(job, fmt::format("{}{}", design_name(kind), d), kind, w, h, copies, rotation, turn);
    names += fmt::format("-{}", design_name(kind));
  }
  job.name = fmt::format("shape{}-{}-{}-g{}-{}", names, freeAngles ? "free" : "quarter", roll ? "roll" : "sheets",
                         gutterUm, seed);
  return job;
}

/// Request `n` of the sweep: 3 to 6 designs of any kind; gutters 0, 1 and 3 mm, rolls and sheets,
/// quarter turns and free angles taking turns.
inline PrintedJob sweep_request(std::uint32_t n) {
  std::uint64_t state = n;
  state = designs_detail::splitmix(state);
  std::vector<DesignKind> kinds(static_cast<std::size_t>(designs_detail::pick(state, 3, 6)));
  for (DesignKind& k : kinds) k = kDesignKinds[designs_detail::pick(state, 0, 8)];
  constexpr std::int64_t kGutters[] = {0, 1000, 3000};
  return printed_request(kinds, (n / 6) % 2 == 1, (n / 3) % 2 == 0, kGutters[n % 3], n);
}

}  // namespace tq::shape::testing
