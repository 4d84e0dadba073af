/*
 * Draws sheets as PNG text for the screen: whole sheets with their pieces, and overlays holding
 * printer marks alone. A sheet preview is split in two. The preparation reads the shared state and
 * settings and returns a closure, and the closure does the slow composing, colour proof and
 * encoding on what it captured. The artworks and the raster cache are touched under their locks
 * only while rasters are gathered; drawing then works on shared, read-only images. Marks overlays
 * need no artwork, so they skip the state and are drawn in parallel.
 */
#include "app/commands/previews.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <tbb/parallel_for.h>

#include "app/stores/settings.hpp"
#include "core/base64/base64.hpp"
#include "core/files/user_file.hpp"
#include "core/import/rendered.hpp"
#include "core/marks/density_bars_raster.hpp"
#include "core/marks/marks.hpp"
#include "core/marks/marks_raster.hpp"
#include "core/raster/pixel_units.hpp"
#include "core/raster/sheet_raster.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {

// Both locks are held for the whole call, so an artwork cannot be unloaded between the pruning,
// the lookup and the scaling. Scaling a missing raster therefore also happens under the locks,
// once per artwork for as long as its entry stays cached.
output::ItemRasters preview_rasters_for_items(AppState& state, const std::map<std::string, std::string>& itemArtwork) {
  output::ItemRasters out;
  auto artworks = state.artworks.lock();
  auto cache = state.preview_rasters.lock();
  // Pruning on each call keeps the cache from holding pixels of unloaded artworks, with no hook
  // needed where artworks are removed.
  std::erase_if(*cache, [&](const auto& entry) { return !artworks->contains(entry.first); });
  for (const auto& [item_id, artwork_id] : itemArtwork) {
    const auto loaded = artworks->find(artwork_id);
    // An artwork can be listed without a raster; its item is left out like one that is not loaded.
    if (loaded == artworks->end() || !loaded->second.raster) continue;
    auto cached = cache->find(artwork_id);
    if (cached == cache->end()) {
      const image::SharedRgba& full = loaded->second.raster;
      // The longer side decides: 1200 × 800 is shared as it is, without copying pixels, while 2400
      // × 1200 gets a reduced copy of 1200 × 600.
      image::SharedRgba preview = std::max(full->width, full->height) <= kPreviewRasterMaxPx
                                      ? full
                                      : std::make_shared<const image::RgbaImage>(
                                            import::scale_to_max_side(*full, kPreviewRasterMaxPx));
      cached = cache->emplace(artwork_id, std::move(preview)).first;
    }
    // Items showing the same artwork share one image. The shared pointer keeps it alive for the
    // caller even if a later call drops the cache entry.
    out.emplace(item_id, cached->second);
  }
  return out;
}

// Failures come back as values, memory exhaustion included, so a caller in a task has no exception
// to handle for it.
std::expected<image::RgbaImage, output::ExportError> render_sheet_raster(const output::ExportOptions& options,
                                                                         const output::ItemRasters& rasters,
                                                                         const job::Sheet& sheet, std::uint32_t dpi,
                                                                         output::ResizeFilter filter,
                                                                         output::RenderedPieceCache* pieces) {
  // Micrometres become pixels at the requested resolution: a side of 254000 µm is 10 inches, so
  // 960 pixels at 96 dpi.
  const std::uint32_t w = output::um_to_px(sheet.widthUm, dpi);
  const std::uint32_t h = output::um_to_px(sheet.heightUm, dpi);
  // The size is judged before anything is allocated, so an absurd sheet or resolution is refused
  // at once.
  if (!output::raster_bytes(w, h)) return std::unexpected(output::ExportError::out_of_memory());
  // A size that passes the check can still be more than the machine has free; the handler turns
  // that into the same error.
  try {
    image::RgbaImage raster;
    if (w == 0 || h == 0) {
      // Under half a pixel nothing of a piece would show; the image still has one pixel so that it
      // can be encoded.
      raster = image::RgbaImage(std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1));
    } else {
      const auto items = output::collect_sheet_draw_items(options.placements, sheet, rasters, options.itemSizeUm);
      auto composed = output::compose_sheet_raster(sheet.widthUm, sheet.heightUm, dpi, items, filter, pieces);
      if (!composed) return std::unexpected(std::move(composed.error()));
      raster = std::move(*composed);
    }
    // Bars and marks go onto the finished composition, so they cover pieces they meet, and the
    // marks, coming last, cover the bars. Both are also drawn on the one-pixel image of a tiny
    // sheet.
    if (const output::SheetDecorations& d = options.decorations; d.densityBarsUm) {
      output::draw_density_bars_raster(raster, *d.densityBarsUm, d.densityBarsOffsetUm, dpi);
    }
    if (const auto marks = output::build_sheet_marks(options, sheet)) output::draw_marks_raster(raster, dpi, *marks);
    return raster;
  } catch (const std::bad_alloc&) {
    return std::unexpected(output::ExportError::out_of_memory());
  }
}

namespace {

// The library's handles are plain `void*`, which a default deleter cannot free. A unique pointer
// skips its deleter on null, so a failed open needs no cleanup branch.
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformCloser>;

/// The 8-bit pixel format and channel count of a profile's colour space, when it is one a
/// printer profile uses.
std::optional<std::pair<cmsUInt32Number, std::size_t>> device_format(cmsHPROFILE profile) {
  // The format tells the library how the device pixels are laid out and the count sizes the buffer
  // that holds them, so the two must agree: CMYK takes 4 bytes per pixel, grey takes 1.
  switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: return std::pair<cmsUInt32Number, std::size_t>{TYPE_RGB_8, 3};
    case cmsSigCmykData: return std::pair<cmsUInt32Number, std::size_t>{TYPE_CMYK_8, 4};
    case cmsSigGrayData: return std::pair<cmsUInt32Number, std::size_t>{TYPE_GRAY_8, 1};
    // Any other space, Lab for example, ends as "unsupported ICC transform" in the caller.
    default: return std::nullopt;
  }
}

/// lcms2 reports through a process-wide handler; a context of our own keeps it quiet and local.
struct Context {
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  Context() {
    // Creation can fail, so the handler is set only on a real context; the caller tests `ctx`
    // before using it.
    if (ctx != nullptr) cmsSetLogErrorHandlerTHR(ctx, [](cmsContext, cmsUInt32Number, const char*) {});
  }
  ~Context() {
    if (ctx != nullptr) cmsDeleteContext(ctx);
  }
  // A copy would delete the same context twice.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

}  // namespace

std::expected<void, std::string> soft_proof_raster(image::RgbaImage& raster, const std::string& iccPath) {
  auto bytes = files::read_user_text(iccPath);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  // Declared before the profiles and transforms because locals are destroyed in reverse order: the
  // handles made in this context must be closed before the context itself is deleted.
  Context context;
  if (context.ctx == nullptr) return std::unexpected(std::string("unsupported ICC transform"));
  Profile printer(cmsOpenProfileFromMemTHR(context.ctx, bytes->data(), static_cast<cmsUInt32Number>(bytes->size())));
  if (!printer) return std::unexpected(std::string("bad ICC profile"));
  Profile srgb(cmsCreate_sRGBProfileTHR(context.ctx));
  const auto device = device_format(printer.get());
  if (!srgb || !device) return std::unexpected(std::string("unsupported ICC transform"));
  // Through the device's own channels: a CMYK profile cannot be the target of an RGB pixel
  // format, so the pixels go to its CMYK values and back.
  Transform to_device(cmsCreateTransformTHR(context.ctx, srgb.get(), TYPE_RGB_8, printer.get(), device->first,
                                            INTENT_PERCEPTUAL, 0));
  // The return trip reads exactly the layout the first transform wrote, hence the same device
  // format on both sides.
  Transform to_screen(cmsCreateTransformTHR(context.ctx, printer.get(), device->first, srgb.get(), TYPE_RGB_8,
                                            INTENT_PERCEPTUAL, 0));
  if (!to_device || !to_screen) return std::unexpected(std::string("unsupported ICC transform"));

  // Widened before multiplying: in 32 bits, 65536 × 65536 pixels would wrap to 0.
  const std::size_t count = static_cast<std::size_t>(raster.width) * raster.height;
  std::vector<std::uint8_t> rgb(count * 3);
  // The colour bytes are packed without alpha, as the transforms expect 3 bytes per pixel: pixel 2
  // moves from bytes 8 to 10 of the raster to bytes 6 to 8 here.
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&rgb[i * 3], &raster.pixels[i * 4], 3);
  std::vector<std::uint8_t> dev(count * device->second);
  // cmsDoTransform counts pixels in 32 bits: large rasters go in slices.
  constexpr std::size_t kSlice = 1u << 24;
  // A slice is 16,777,216 pixels. 40,000,000 pixels run as two full slices and a last one of
  // 6,445,568.
  for (std::size_t at = 0; at < count; at += kSlice) {
    const auto n = static_cast<cmsUInt32Number>(std::min(kSlice, count - at));
    cmsDoTransform(to_device.get(), &rgb[at * 3], &dev[at * device->second], n);
    // Writing back over the source is possible because the first transform has already consumed
    // this slice.
    cmsDoTransform(to_screen.get(), &dev[at * device->second], &rgb[at * 3], n);
  }
  // The raster is first written here, after every step that can return an error, and the fourth
  // byte of each pixel is skipped.
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&raster.pixels[i * 4], &rgb[i * 3], 3);
  return {};
}

// 0 becomes 1, 72 stays and 300 becomes 96. The lower bound keeps a zero resolution out of the
// pixel sizes.
std::uint32_t preview_render_dpi(std::uint32_t dpi) { return std::clamp<std::uint32_t>(dpi, 1, kPreviewDpiCap); }

std::expected<std::string, std::string> render_preview_task(const output::ExportOptions& options,
                                                            const std::string& iccPath,
                                                            const output::ItemRasters& rasters,
                                                            std::uint32_t sheetIndex, std::uint32_t dpi,
                                                            output::RenderedPieceCache* pieces) {
  // The sheet is looked up by its own index field, not by its position in the list; of two with
  // the same index the first is drawn.
  const auto sheet = std::ranges::find(options.sheets, sheetIndex, &job::Sheet::index);
  if (sheet == options.sheets.end()) return std::unexpected(std::string("no such sheet"));
  auto raster = render_sheet_raster(options, rasters, *sheet, dpi, output::ResizeFilter::Triangle, pieces);
  if (!raster) return std::unexpected(output::export_error_message(raster.error()));
  if (!iccPath.empty()) (void)soft_proof_raster(*raster, iccPath);  // an unusable profile: unproofed
  // The PNG states the resolution the raster was drawn at, so its physical size matches the sheet.
  auto png = output::encode_png(*raster, dpi, 0);
  if (!png) return std::unexpected(std::move(png.error()));
  return base64::encode(*png);
}

std::expected<std::function<std::expected<std::string, std::string>()>, std::string> prepare_render_preview(
    AppState& state, stores::SettingsStore& settings, const payloads::PreviewRequest& req) {
  // Checked first, so a bad request costs neither locks nor scaling.
  if (auto bars = payloads::check_density_bars(req.decorations.densityBarsUm); !bars) {
    return std::unexpected(std::move(bars.error()));
  }
  auto rasters = preview_rasters_for_items(state, req.itemArtwork);
  // The profile path is fixed here; a settings change made while the preview waits to run does not
  // affect it.
  std::string icc = stores::snapshot_settings(settings).iccPath;
  // Everything taken from the request is moved into the closure, which may run after `req` is
  // gone.
  auto options = payloads::export_options_from_preview(req);
  const std::uint32_t dpi = preview_render_dpi(req.dpi);
  // The state outlives every task of the runtime; its piece cache locks itself.
  return [options = std::move(options), icc = std::move(icc), rasters = std::move(rasters), index = req.sheetIndex, dpi,
          pieces = &state.rendered_pieces] { return render_preview_task(options, icc, rasters, index, dpi, pieces); };
}

payloads::MarksPreviewImages marks_preview_task(const payloads::MarksPreviewRequest& req) {
  const output::ExportOptions options = payloads::export_options_from_marks_preview(req);
  // The sheets one per task: each overlay is drawn and encoded alone.
  std::vector<std::optional<std::string>> images(req.sheets.size());
  // Each task writes only the slot of its own sheet, so the tasks need no lock. An empty slot
  // means that sheet has no overlay.
  tbb::parallel_for(std::size_t{0}, req.sheets.size(), [&](std::size_t i) {
    const job::Sheet& sheet = req.sheets[i];
    const std::uint32_t dpi = payloads::marks_overlay_dpi(sheet);
    auto overlay = output::render_marks_overlay(options, sheet, dpi);
    if (!overlay || !*overlay) return;  // nothing to draw, or too large to hold
    auto png = output::encode_png(**overlay, dpi, 0);
    if (!png) return;
    images[i] = base64::encode(*png);
  });
  payloads::MarksPreviewImages out;
  // The slots are merged on one thread, since the map cannot take concurrent inserts, and in
  // request order, so the outcome does not depend on which task ended first.
  for (std::size_t i = 0; i < req.sheets.size(); ++i) {
    // A repeated index keeps the overlay of its last sheet, as one sheet after another would.
    if (images[i]) out[req.sheets[i].index] = std::move(*images[i]);
  }
  return out;
}

}  // namespace tq::app
