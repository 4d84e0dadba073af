/*
 * Paints both strips from the top down as rectangles filled by PDF operators, with all lengths
 * converted from µm to points first. The entry function clamps its sizes, returns early when the
 * strips do not fit, and then runs the strip helper once per side. A single q/Q pair encloses
 * both, so the fill colours set here do not reach later content.
 */
#include "core/marks/density_bars_pdf.hpp"

#include <algorithm>

#include "core/pdf/pdf_units.hpp"

namespace tq::output {

namespace {

using pdf::Content;
using pdf::Operation;
using pdf::real;

constexpr double kEpsilonPt = 0.000001;

void patch_colour(Content& content, int position) {
  switch (position) {
    case 0: content.push_back(Operation{"k", {real(1), real(0), real(0), real(0)}}); break;
    case 1: content.push_back(Operation{"k", {real(0), real(1), real(0), real(0)}}); break;
    case 2: content.push_back(Operation{"k", {real(0), real(0), real(1), real(0)}}); break;
    case 3: content.push_back(Operation{"k", {real(0), real(0), real(0), real(1)}}); break;
    default: content.push_back(Operation{"rg", {1, 1, 1}}); break;
  }
}

// PDF y grows upward, so r is the height still uncovered and the last patch is cut to what
// remains. With hp = 25 and b = 10 the patches start at y 15, 5 and 0.
void strip(Content& content, double x, double hp, double b) {
  int position = 0;
  for (double r = hp; r > kEpsilonPt; r -= b) {
    patch_colour(content, position);
    const double u = std::min(b, r);
    content.push_back(Operation{"re", {real(x), real(r - u), real(b), real(u)}});
    content.push_back(Operation{"f", {}});
    position = (position + 1) % 5;
  }
}

}  // namespace

void write_density_bars_pdf(Content& content, std::int64_t width_um, std::int64_t height_um, std::int64_t bar_um,
                            std::int64_t offset_um) {
  const double wp = um_to_pt(width_um);
  const double hp = um_to_pt(height_um);
  const double b = um_to_pt(std::max<std::int64_t>(bar_um, 1));
  const double o = um_to_pt(std::max<std::int64_t>(offset_um, 0));
  if (2 * (b + o) > wp) return;
  content.push_back(Operation{"q", {}});
  if (hp > kEpsilonPt) {
    strip(content, o, hp, b);
    strip(content, wp - o - b, hp, b);
  }
  content.push_back(Operation{"Q", {}});
}

}  // namespace tq::output
