#pragma once
// Lengths on the sheet (µm) as pixels of a raster at a resolution (dpi).

#include <cstdint>

namespace tq::output {

/// A length in µm at `dpi` in pixels: µm / 1000 / 25.4 × dpi rounded half away from zero,
/// saturating at 0 and at the unsigned 32-bit limit.
std::uint32_t um_to_px(std::int64_t um, std::uint32_t dpi);

/// The same measure with its sign kept (saturating at the signed 64-bit limits): positions of
/// pieces that lie partly left of or above the sheet.
std::int64_t um_to_px_signed(std::int64_t um, std::uint32_t dpi);

}  // namespace tq::output
