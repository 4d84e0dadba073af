#pragma once
// What a print PDF embeds for an item: a page of a source PDF, JPEG or TIFF bytes, or an RGBA
// raster, with the part of it the item shows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/image/rgba_image.hpp"

namespace tq::output {

/// The part of a source an item shows, as fractions of the source's full width and height.
struct SourceCrop {
  double x0 = 0.0;
  double y0 = 0.0;
  double fw = 1.0;
  double fh = 1.0;
  bool operator==(const SourceCrop&) const = default;
};

struct PdfSource {
  image::SharedBytes bytes;
  std::uint32_t page = 1;  // counted from 1
  std::string name;        // the file the operator chose, named in the failures of its import
};
struct JpegSource {
  image::SharedBytes bytes;
};
struct TiffSource {
  image::SharedBytes bytes;
};
struct RgbaSource {
  image::SharedRgba raster;
};

/// The embeddable source of one item.
using ArtworkSource = std::variant<PdfSource, JpegSource, TiffSource, RgbaSource>;

struct ItemSource {
  std::optional<SourceCrop> crop;
  ArtworkSource source;
};

/// Item id -> what the print PDF embeds for the item.
using ItemSources = std::map<std::string, ItemSource>;

}  // namespace tq::output
