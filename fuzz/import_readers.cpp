// The readers of artwork intake: order lists (TQ_FUZZ_IMPORT=1), the resolution readers of EXIF,
// JFIF and pHYs (2), and the raster decoder of imported files (3).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <tbb/global_control.h>

#include "core/import/order_csv.hpp"
#include "core/raster_formats/density.hpp"
#include "core/raster_formats/raster_decode.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tq::import;
  const std::span<const std::uint8_t> bytes(data, size);
#if TQ_FUZZ_IMPORT == 1
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const OrderRow& row : parse_order_csv(text)) {
    if (row.path.empty() || row.quantity < 1 || row.quantity > kMaxOrderQuantity) std::abort();
    if (row.customer && row.customer->empty()) std::abort();
  }
#elif TQ_FUZZ_IMPORT == 2
  const auto exif = exif_density(bytes);
  if (exif && !(std::isfinite(exif->x) && std::isfinite(exif->y) && exif->x >= 2 && exif->y >= 2)) std::abort();
  const auto jfif = jfif_density(std::nullopt, bytes);
  if (jfif && !(jfif->x > 0 && jfif->y > 0)) std::abort();
  if (exif && jfif_density(exif, bytes) != exif) std::abort();
  const auto png = png_density(bytes);
  if (png && !(png->x >= 0 && png->y >= 0)) std::abort();
#else
  // A small pixel limit keeps every input quick; the budgets are checked before it.
  const auto image = decode_raster_image(bytes, std::uint64_t{1} << 22);
  if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) std::abort();
  (void)cmyk_tiff_to_rgba(bytes);
#endif
  return 0;
}
