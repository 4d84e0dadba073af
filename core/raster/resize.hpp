#pragma once
// Resampling of RGBA rasters: a separable convolution with five kernels, done on colours
// premultiplied by alpha so that the colour of transparent pixels never bleeds into visible ones;
// and of one-channel masks with the triangle kernel. Pure functions over rasters; nothing here
// knows sheets or placements.

#include <cstdint>
#include <span>
#include <vector>

#include "core/image/rgba_image.hpp"

namespace tq::output {

/// The resampling kernel, in this order: 0 nearest, 1 bilinear, 2 Catmull-Rom, 3 Gaussian, 4 Lanczos-3.
enum class ResizeFilter : std::uint8_t { Nearest, Triangle, CatmullRom, Gaussian, Lanczos3 };

/// The raster resampled to exactly width × height pixels. Uses the vectorised float resampler;
/// a raster whose pixel buffer is shorter than width × height × 4 goes to `resize_rgba_general`
/// (its missing pixels read as transparent).
image::RgbaImage resize_rgba(const image::RgbaImage& src, std::uint32_t width, std::uint32_t height,
                             ResizeFilter filter);

/// The general resize, also the fallback of `resize_rgba`: colours premultiplied in integers
/// ((c·a + 127) / 255), both passes convolved and rounded to 8 bits, then divided again
/// (min(255, (a / 2 + c·255) / a)); pixels with alpha 0 become (0, 0, 0, 0).
image::RgbaImage resize_rgba_general(const image::RgbaImage& src, std::uint32_t width, std::uint32_t height,
                                     ResizeFilter filter);

/// A grey mask of sw × sh bytes resampled to width × height with the triangle kernel (widened to
/// the ratio when shrinking), the vertical pass first and kept in floats; the same size is a copy.
std::vector<std::uint8_t> resize_mask(std::span<const std::uint8_t> mask, std::uint32_t sw, std::uint32_t sh,
                                      std::uint32_t width, std::uint32_t height);

}  // namespace tq::output
