#pragma once
// The resolution an image file states about itself: EXIF/TIFF tags, the JFIF header of a JPEG and
// the pHYs chunk of a PNG. Each reader looks at the file's bytes alone and gives a pair of dots per
// inch or nothing; none of them decodes pixels.

#include <cstdint>
#include <optional>
#include <span>

namespace tq::import {

/// Horizontal and vertical resolution in dots per inch.
struct Density {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Density&) const = default;
};

/// XResolution, YResolution and ResolutionUnit of the primary image directory (IFD0) of a TIFF
/// file, or of the Exif block of a JPEG. Both values must be finite and at least 2.
std::optional<Density> exif_density(std::span<const std::uint8_t> bytes);

/// `earlier` unchanged when it holds a pair; otherwise the density of a JFIF header placed directly
/// after the start-of-image marker (units 1: per inch, 2: per centimetre).
std::optional<Density> jfif_density(std::optional<Density> earlier, std::span<const std::uint8_t> bytes);

/// The pHYs chunk of a PNG in pixels per metre, converted to dots per inch; nothing for unit 0 or
/// no chunk. A chunk of 0 pixels per metre gives 0.
std::optional<Density> png_density(std::span<const std::uint8_t> bytes);

}  // namespace tq::import
