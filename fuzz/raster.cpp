// JPEG (TQ_FUZZ_JPEG) or TIFF bytes of customer artwork: the probes the import uses, then the
// image added to a document that is saved, as a sheet PDF would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include <tbb/global_control.h>

#include "core/pdf/pdf.hpp"
#include "core/pdf/raster_embed.hpp"
#include "core/raster_formats/raster_probe.hpp"

// One thread: each input runs alone and the same way every time, without waiting on a pool.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tq::output;
  const std::span<const std::uint8_t> bytes(data, size);
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
#ifdef TQ_FUZZ_JPEG
  (void)probe_jpeg(bytes);
  const ArtworkSource source = JpegSource{shared};
#else
  (void)probe_tiff_color(bytes);
  (void)tiff_color_type(bytes);
  const ArtworkSource source = TiffSource{shared};
#endif
  pdf::Document doc;
  if (auto image = raster_to_image_xobject(doc, source)) {
    if (!pdf::save(doc)) std::abort();
  } else if (doc.get(pdf::Ref{1, 0}) != nullptr) {
    std::abort();  // a failed embedding adds nothing
  }
  return 0;
}
