/*
 * Builds pieces, requests and placements from a few numbers in micrometres, with zero margins and
 * gutters unless given, so that tests spell out just what they check.
 */
#pragma once
// Small builders for nesting requests in tests.

#include <string>

#include "core/nest/nest.hpp"

namespace tq::nest::testing {

inline Instance piece(std::string item, std::uint32_t index, std::int64_t w, std::int64_t h,
                      bool allowRotate = false, std::uint16_t rotation = 0) {
  return Instance{std::move(item), index, w, h, allowRotate, rotation};
}

inline NestInput sheets(std::int64_t w, std::int64_t h, std::int64_t margin = 0, std::int64_t gutter = 0) {
  NestInput in;
  in.sheetWidthUm = w;
  in.sheetHeightUm = h;
  in.marginUm = margin;
  in.gutterUm = gutter;
  return in;
}

inline NestInput roll(std::int64_t w, std::int64_t margin = 0, std::int64_t gutter = 0) {
  NestInput in = sheets(w, 0, margin, gutter);
  // A roll is marked by having no height at all; the 0 passed above would still count as a sheet
  // height.
  in.sheetHeightUm.reset();
  return in;
}

inline Placement placed(std::string item, std::uint32_t index, std::uint32_t sheet, std::int64_t x,
                        std::int64_t y, std::int64_t w, std::int64_t h, bool locked = false) {
  // `item` is used twice here, so it is copied, not moved.
  return Placement{placement_id(item, index), item, index, sheet, x, y, w, h, 0, locked};
}

}  // namespace tq::nest::testing
