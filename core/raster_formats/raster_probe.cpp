/*
 * Reads what JPEG or TIFF bytes state about their image, and the pixels of one kind of TIFF. The
 * JPEG walk steps from marker to marker up to the first frame header and decodes nothing. Each
 * TIFF function opens its own reader over the bytes and works from the layout found there, so they
 * share no state; only the CMYK decoder goes on to the samples.
 */
#include "core/raster_formats/raster_probe.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <tiffio.h>

#include "core/image/decode_limits.hpp"
#include "core/raster_formats/memory_tiff.hpp"

namespace tq::output {

// ---- JPEG -----------------------------------------------------------------------------------

std::optional<JpegProbe> probe_jpeg(std::span<const std::uint8_t> d) {
  const std::size_t len = d.size();
  if (len < 6 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  bool adobe = false;
  std::size_t i = 2;
  for (;;) {
    if (i + 1 >= len || d[i] != 0xFF) return std::nullopt;
    const std::uint8_t m = d[i + 1];
    if (m == 0xFF || (m >= 0xD0 && m <= 0xD9) || m == 0x01) {
      i += m == 0xFF ? 1 : 2;  // a fill byte, or a marker without a length
      if (!(i + 3 < len)) return std::nullopt;
      continue;
    }
    // Both length bytes are in range: the first pass has i = 2 and at least 6 bytes, and every
    // later one has passed the i + 3 < len test.
    const std::size_t seg_len = static_cast<std::size_t>(d[i + 2]) << 8 | d[i + 3];
    // The length counts its own two bytes, so a value below 2 would wrap the payload size; 16
    // means 14 payload bytes and a step of 18.
    if (seg_len < 2 || i + 2 + seg_len > len) return std::nullopt;
    const auto payload = d.subspan(i + 4, seg_len - 2);
    if (m == 0xEE) {
      if (payload.size() >= 5 && std::memcmp(payload.data(), "Adobe", 5) == 0) adobe = true;
    } else if (m == 0xDA) {
      return std::nullopt;  // a scan before any frame header
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // 0xC4, 0xC8 and 0xCC lie in this range but start no frame. Sizes are stored high byte
      // first: 0x0B 0xB8 is 3000.
      if (payload.size() < 6) return std::nullopt;
      JpegProbe p;
      p.height = static_cast<std::uint32_t>(payload[1]) << 8 | payload[2];
      p.width = static_cast<std::uint32_t>(payload[3]) << 8 | payload[4];
      p.components = payload[5];
      p.adobe = adobe;
      return p;
    }
    i += 2 + seg_len;
    if (!(i + 3 < len)) return std::nullopt;
  }
}

// ---- TIFF -----------------------------------------------------------------------------------

std::expected<std::string, std::string> tiff_color_type(std::span<const std::uint8_t> bytes) {
  try {
    image::MemoryTiff t(bytes);
    auto layout = image::open_tiff_layout(t);
    if (!layout) return std::unexpected(layout.error());
    return image::tiff_color_type_name(*layout);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// True does not promise that decode_cmyk_tiff takes the file, which also demands exactly four
// samples of 8 bits.
bool probe_tiff_color(std::span<const std::uint8_t> bytes) {
  try {
    image::MemoryTiff t(bytes);
    auto layout = image::open_tiff_layout(t);
    if (!layout) return false;
    const std::string name = image::tiff_color_name(*layout);
    return name == "CMYK" || name == "CMYKA";
  } catch (const std::exception&) {
    return false;
  }
}

std::expected<CmykImage, std::string> decode_cmyk_tiff(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  image::MemoryTiff t(bytes);
  auto layout = image::open_tiff_layout(t);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (layout->photometric != PHOTOMETRIC_SEPARATED || layout->samples != 4 || layout->bits != 8)
    return std::unexpected("unsupported TIFF color type: " + image::tiff_color_type_name(*layout));
  auto cmyk = image::decode_tiff_cmyk8(t, *layout, max_bytes);
  if (!cmyk) return std::unexpected(std::move(cmyk.error()));
  // Widened before multiplying, so the product is not taken in 32 bits; 100 x 50 pixels must give
  // exactly 20000 bytes.
  if (cmyk->size() != static_cast<std::size_t>(layout->width) * layout->height * 4)
    return std::unexpected(std::string("truncated TIFF data"));
  return CmykImage{layout->width, layout->height, std::move(*cmyk)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_size(std::span<const std::uint8_t> bytes) {
  image::MemoryTiff tiff(bytes);
  auto layout = image::open_tiff_layout(tiff);
  if (!layout) return std::nullopt;
  return std::pair{layout->width, layout->height};
}

}  // namespace tq::output
