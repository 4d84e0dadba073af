#pragma once
// How much of an artwork is covered, and by which process colours: the plain RGB-to-CMYK
// separation of an 8-bit RGBA raster, without any colour profile, reduced to six fractions of the
// raster's area. Knows nothing of artworks, caches or the cost model that scales it.

#include <cstdint>
#include <span>

#include "core/json/json.hpp"

namespace tq::biz {

/// Six fractions of the whole raster area (transparent pixels count in the denominator too).
struct InkCoverage {
  double c = 0.0;        // mean cyan, weighted by opacity
  double m = 0.0;        // mean magenta, weighted by opacity
  double y = 0.0;        // mean yellow, weighted by opacity
  double k = 0.0;        // mean black, weighted by opacity
  double alpha = 0.0;    // mean opacity
  double covered = 0.0;  // share of pixels whose alpha is not 0
  bool operator==(const InkCoverage&) const = default;
};

/// The coverage of a raster of width × height pixels, four bytes R, G, B, A each, row by row.
/// Pixels missing from a short buffer count as transparent. Allocates nothing.
InkCoverage estimate_ink_coverage(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

constexpr auto json_description(tq::json::Of<InkCoverage>) {
  using namespace tq::json;
  using I = InkCoverage;
  return record<I>("InkCoverage", required("c", &I::c), required("m", &I::m), required("y", &I::y),
                   required("k", &I::k), required("alpha", &I::alpha), required("covered", &I::covered));
}

}  // namespace tq::biz
