/*
 * Separates each visible pixel into CMYK, weights the inks by opacity and divides the sums by the
 * full area. Black is what the brightest channel lacks to reach 1; the other inks share the rest.
 */
#include "core/biz/ink_coverage.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tq::biz {
namespace {

// Each 8-bit sample as a fraction of 255, so that the pass divides only by (1 - K).
constexpr std::array<double, 256> kUnit = [] {
  std::array<double, 256> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i) / 255.0;
  return t;
}();

}  // namespace

InkCoverage estimate_ink_coverage(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
  if (area == 0) return {};
  // A trailing partial pixel is dropped; absent pixels add nothing, yet still count in the
  // divisor.
  const std::uint64_t pixels = std::min<std::uint64_t>(area, rgba.size() / 4);
  double c = 0, m = 0, y = 0, k = 0, alpha = 0;
  std::uint64_t covered = 0;
  const std::uint8_t* p = rgba.data();
  for (std::uint64_t i = 0; i < pixels; ++i, p += 4) {
    if (p[3] == 0) continue;
    const double a = kUnit[p[3]];
    const double r = kUnit[p[0]], g = kUnit[p[1]], b = kUnit[p[2]];
    const double black = 1.0 - std::max({r, g, b});
    // A pure black pixel gives exactly 1.0 here, and the division by rest would be by zero.
    if (black != 1.0) {
      const double rest = 1.0 - black;
      // For an opaque (51, 102, 204), black is 0.2 and rest 0.8, giving cyan 0.75, magenta 0.5 and
      // yellow 0.
      c += (1.0 - r - black) / rest * a;
      m += (1.0 - g - black) / rest * a;
      y += (1.0 - b - black) / rest * a;
    }
    k += black * a;
    alpha += a;
    ++covered;
  }
  const double n = static_cast<double>(area);
  return {c / n, m / n, y / n, k / n, alpha / n, static_cast<double>(covered) / n};
}

}  // namespace tq::biz
