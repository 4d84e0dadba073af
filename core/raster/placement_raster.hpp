#pragma once
// The placed pieces of a sheet raster: finding a placement's artwork, its size in pixels,
// rendering a piece once (resized and turned), and copying the rendered pieces into the rows of the
// sheet with alpha blending. Also the free-angle sampler the rendering rests on. Knows placements
// and rasters; nothing of PDF, marks or files.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/image/rgba_image.hpp"
#include "core/job/item_size.hpp"
#include "core/job/records.hpp"
#include "core/raster/pixel_units.hpp"
#include "core/raster/resize.hpp"

namespace tq::output {

/// Item id -> the item's RGBA raster at export resolution.
using ItemRasters = std::map<std::string, image::SharedRgba>;

/// One placement of a sheet that has an artwork raster: the raster and the placement's box on the
/// sheet (already turned) with its clockwise rotation.
struct SheetPiece {
  image::SharedRgba raster;
  std::int64_t xUm = 0;
  std::int64_t yUm = 0;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  std::uint16_t rotationDeg = 0;
  std::optional<job::BoxSize> itemSizeUm = std::nullopt;  // the item's unrotated size, when known
};

/// The sheet piece of a placement, or nothing when its item has no raster; the item's entry in
/// `sizes` (item id -> unrotated size) comes along when it has one.
std::optional<SheetPiece> find_placement_artwork(const ItemRasters& rasters, const job::Placement& placement,
                                                 const std::map<std::string, job::BoxSize>& sizes = {});

/// The unrotated size (w, h) in pixels the artwork is resized to before it is turned: the box for
/// quarter turns (swapped at 90 and 270), else the artwork's aspect sized so that the turned
/// artwork spans the box width, or the item's own size where it is stretched out of its
/// artwork's proportions (`job::stretched_piece_size`). Nothing when a quarter-turn size is 0 in
/// either direction.
std::optional<std::pair<std::uint32_t, std::uint32_t>> placement_pixel_size(const SheetPiece& piece,
                                                                           std::uint32_t dpi);

/// What is rendered once: the artwork raster (by identity), the unrotated pixel size and the
/// rotation as given (450 and 90 are different keys).
struct RenderKey {
  const image::RgbaImage* raster = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t rotationDeg = 0;
  auto operator<=>(const RenderKey&) const = default;
};

/// A resized and turned piece; `opaque` when every pixel has alpha 255.
struct RenderedPiece {
  image::RgbaImage image;
  bool opaque = false;
};

/// The pixel size of the rendered piece of a key: the key's size for 0 and 180, swapped for 90 and
/// 270, else the bounding box of the turned size, at least 1 × 1.
std::pair<std::uint32_t, std::uint32_t> rendered_size(const RenderKey& key);

/// The artwork resized to the key's size with the filter, then turned clockwise by the rotation
/// mod 360: quarter turns by exact pixel permutation, any other angle by `sample_rotated` into the
/// turned bounding box.
RenderedPiece render_placement_raster(ResizeFilter filter, const RenderKey& key);
/// The second half of `render_placement_raster`: the artwork already resized to the key's size,
/// turned by the key's rotation. Keys that differ only in their rotation share one resize.
RenderedPiece turn_resized_piece(image::RgbaImage sized, const RenderKey& key);

/// A rendered piece at its pixel position on the sheet (the top-left corner; may be negative).
struct PlacedPiece {
  const RenderedPiece* piece = nullptr;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

/// Draws into one sheet row (`row_pixels`, width × 4 bytes) every piece covering the row, in list
/// order, clipped to the row: opaque pieces copied, others per pixel (alpha 255 copied, 0 skipped,
/// else blended source-over).
void copy_rows_into_sheet(std::uint32_t row, std::span<std::uint8_t> row_pixels, std::span<const PlacedPiece> pieces);

/// Inverse-mapping parameters of `sample_rotated`: output centre, cos θ and sin θ of the clockwise
/// turn, source centre.
struct RotationParams {
  double ocx = 0.0;
  double ocy = 0.0;
  double cos = 1.0;
  double sin = 0.0;
  double scx = 0.0;
  double scy = 0.0;
};

/// An output raster of the given size whose every pixel is the alpha-weighted bilinear sample of
/// the source at the inversely turned pixel centre; source pixels outside count as transparent.
image::RgbaImage sample_rotated(std::uint32_t width, std::uint32_t height, const RotationParams& params,
                                const image::RgbaImage& source);

}  // namespace tq::output
