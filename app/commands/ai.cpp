/*
 * Serves the AI artwork commands: finding the installed assets, telling art from photo, removing a
 * background, upscaling, and undoing these changes. The slow commands are split into a check step,
 * which reports what is missing, and a returned task that does the work. A task copies the pixels
 * it needs under the artworks lock and lets the lock go while the model or the upscaler runs.
 * Except for the preview, its result goes to apply_artwork_image, which looks the id up again,
 * stashes the earlier state for ai_restore_original and stores the new one. Where artworks and
 * originals are held together, artworks is locked first.
 */
#include "app/commands/ai.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/commands/ai_onnx.hpp"
#include "app/commands/dev_source.hpp"
#include "app/commands/thumbnails.hpp"
#include "app/state/command_binding.hpp"
#include "app/state/folders.hpp"
#include "core/base64/base64.hpp"
#include "core/import/import.hpp"
#include "core/raster/resize.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {
namespace fs = std::filesystem;
using payloads::UpscaleModel;

namespace {

// Only the type of `unit` matters, not its value: 1.5 s after the epoch with milliseconds{} gives
// 1500. A time before the epoch gives 0, because a negative count cast to unsigned would become a
// huge number.
template <class Clock>
std::uint64_t since_epoch(auto unit) {
  const auto d = Clock::now().time_since_epoch();
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<decltype(unit)>(d).count());
}

}  // namespace

// ---------------------------------------------------------------- assets and runtime

std::optional<fs::path> ai_assets_dir(const App& app) {
  const fs::path relative = "resources/ai";
  // An empty resource path must be ruled out first: joined with `relative` it would be looked up
  // under the working directory. The upscaler's executable stands for the whole folder, so the
  // models and the runtime library need checks of their own.
  if (!app.resources_dir().empty() && anything_at(app.resources_dir() / relative / kUpscalerExe)) {
    return app.resources_dir() / relative;
  }
  if (const auto source = dev_source_dir()) {
    const fs::path dev = *source / relative;
    if (app.config().dev_ai_assets && anything_at(dev / kUpscalerExe)) return dev;
  }
  return std::nullopt;
}

// Builds on ai_assets_dir, so a library in a folder without the upscaler is not found either.
std::optional<fs::path> onnx_runtime_path(const App& app) {
  auto dir = ai_assets_dir(app);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::path lib = *dir / kOnnxLibrary;
  // The error_code form turns a path that cannot be examined into "no library" instead of an
  // exception.
  if (!fs::is_regular_file(lib, ec)) return std::nullopt;
  return lib;
}

bool cpu_has_avx() { return __builtin_cpu_supports("avx"); }

// call_once makes concurrent callers wait until `outcome_` is written, so the read after it needs
// no lock. If `body` throws, the flag stays unset and the next call runs it again; an error it
// returns is stored for good.
std::expected<void, std::string> OnceOutcome::get(const std::function<std::expected<void, std::string>()>& body) {
  std::call_once(once_, [&] { outcome_ = body(); });
  return outcome_;
}

std::expected<void, std::string> init_onnx_runtime_body(bool has_avx, const std::optional<fs::path>& lib) {
  // AVX is tested before the library is touched, so nothing is loaded on a processor without it.
  if (!has_avx) {
    return std::unexpected(std::string(
        "this processor has no AVX support (Intel/AMD from 2011 onwards required); background removal is unavailable"));
  }
  if (!lib) return std::unexpected(std::string("ONNX Runtime library not installed"));
  return ai::load_onnx_runtime(*lib);
}

std::expected<void, std::string> init_onnx_runtime(const App& app) {
  // One cell for the whole process. The path is looked up inside the lambda, so only the first
  // call does it: a library installed after a failed first call is not seen until the program
  // restarts.
  static OnceOutcome cell;
  return cell.get([&] { return init_onnx_runtime_body(cpu_has_avx(), onnx_runtime_path(app)); });
}

payloads::AiStatus ai_status(App& app, AppState& state) {
  payloads::AiStatus s;
  const auto dir = ai_assets_dir(app);
  s.upscale = dir.has_value();
  // Judged from the files and the processor alone, without loading the runtime, so true does not
  // promise that init_onnx_runtime succeeds.
  s.background = dir && anything_at(*dir / kBackgroundModel) && cpu_has_avx() && onnx_runtime_path(app).has_value();
  auto originals = state.originals.lock();
  for (const auto& [id, _] : *originals) s.originals.push_back(id);
  return s;
}

// ---------------------------------------------------------------- classification

UpscaleModel classify_artwork(const image::RgbaImage& r) {
  const std::uint64_t w = r.width, h = r.height;
  // The sampling step keeps the work near 512 × 512 samples for large rasters. 4000 × 3000 px
  // gives sqrt(45.8) = 6.8, so every 7th pixel of every 7th row is read; up to 262,144 pixels the
  // step is 1.
  const auto d = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(w * h) / 262144.0))));
  std::vector<std::uint32_t> hist(4096, 0);
  std::uint64_t samples = 0, blocks = 0, flat = 0;
  auto luma = [](const std::uint8_t* p) { return (3 * p[0] + 6 * p[1] + p[2]) / 10; };
  for (std::uint64_t y = 0; y < h; y += d) {
    for (std::uint64_t x = 0; x < w; x += d) {
      const std::uint8_t* p = r.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (p[3] >= 32) {
        // Four bits per channel make 4096 colour bins: (255, 128, 0) falls into 15 × 256 + 8 × 16
        // + 0 = 3968. Nearly transparent pixels are left out, as their colour is hardly visible.
        ++hist[(p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4)];
        ++samples;
      }
      // Every fourth sample in both directions starts a block of 4 × 4 samples, spaced by the same
      // step. Blocks that would reach past the right or bottom edge are skipped, which keeps r.at
      // below inside the raster.
      if (x % (4 * d) == 0 && y % (4 * d) == 0 && x + 3 * d < w && y + 3 * d < h) {
        // Both start outside the luma range of 0 to 255, so `hi` stays at -1 when the whole block
        // is transparent, and such a block is not counted.
        int lo = 256, hi = -1;
        for (std::uint64_t j = 0; j < 4; ++j) {
          for (std::uint64_t i = 0; i < 4; ++i) {
            const std::uint8_t* q = r.at(static_cast<std::uint32_t>(x + i * d), static_cast<std::uint32_t>(y + j * d));
            if (q[3] < 32) continue;
            const int l = luma(q);
            lo = std::min(lo, l);
            hi = std::max(hi, l);
          }
        }
        if (hi >= 0) {
          ++blocks;
          if (hi - lo < 7) ++flat;
        }
      }
    }
  }
  // An empty raster, or one whose samples are all nearly transparent, has no colours to judge and
  // counts as art.
  if (samples == 0) return UpscaleModel::Art;
  std::vector<std::uint32_t> counts;
  for (auto c : hist) {
    if (c != 0) counts.push_back(c);
  }
  std::sort(counts.begin(), counts.end(), std::greater<>());
  // k becomes the smallest number of colour bins that covers 90 % of the samples, largest first.
  // With counts 500, 300, 150 and 50, t is 900 and the sums run 500, 800, 950, so k is 3.
  const auto t = static_cast<std::uint64_t>(static_cast<double>(samples) * 0.9);
  std::size_t k = counts.size();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    sum += counts[i];
    if (sum >= t) {
      k = i + 1;
      break;
    }
  }
  const bool mostly_flat = blocks > 0 && static_cast<double>(flat) / static_cast<double>(blocks) > 0.55;
  // Up to 64 bins mean art whatever the blocks say; 65 to 256 need more than 55 % flat blocks as
  // well; above that it is a photo.
  return (k <= 64 || (k <= 256 && mostly_flat)) ? UpscaleModel::Art : UpscaleModel::Photo;
}

std::expected<UpscaleModel, std::string> ai_classify(AppState& state, const std::string& id) {
  // The lock is held through the whole classification because the raster is read in place, not
  // copied.
  auto artworks = state.artworks.lock();
  auto it = artworks->find(id);
  if (it == artworks->end()) return std::unexpected(std::string("artwork not found"));
  return classify_artwork(*it->second.raster);
}

// ---------------------------------------------------------------- applying and restoring

std::expected<job::Artwork, std::string> apply_artwork_image(App& app, AppState& state, const std::string& id,
                                                             image::RgbaImage raster) {
  if (app.cache_dir().empty()) return std::unexpected(std::string(kUnknownPath));
  const fs::path thumbs = app.thumbs_dir();
  std::error_code ec;
  fs::create_directories(thumbs, ec);  // a failure only leaves the thumbnail unwritten

  auto artworks = state.artworks.lock();
  auto it = artworks->find(id);
  if (it == artworks->end()) return std::unexpected(std::string("artwork not found"));
  // Changes go into a copy, since the map entry must stay untouched until it has been stashed
  // below.
  job::Artwork rec = it->second.artwork;
  // A raster cropped by an earlier change covers only the transparent bounds, so their size, when
  // present, is the printed size to keep.
  const std::int64_t pw = rec.transparentBoundsUm ? rec.transparentBoundsUm->w : rec.physicalWUm;
  const std::int64_t ph = rec.transparentBoundsUm ? rec.transparentBoundsUm->h : rec.physicalHUm;
  const std::uint32_t w = raster.width, h = raster.height;
  // An inch is 25400 µm: 1000 px over 50800 µm give 500 dpi. More pixels on the same printed size
  // only raise the resolution.
  const double dpi_x = static_cast<double>(w) * 25400.0 / static_cast<double>(pw);
  const double dpi_y = static_cast<double>(h) * 25400.0 / static_cast<double>(ph);
  const auto bounds = import::opaque_bounds(raster);
  if (bounds.rect && bounds.hasTransparency) {
    rec.transparentBoundsUm = import::px_rect_to_um(*bounds.rect, dpi_x, dpi_y);
    rec.hasAlpha = true;
    import::crop_to_bounds(raster, bounds.rect);
  } else {
    rec.transparentBoundsUm.reset();
    rec.hasAlpha = bounds.hasTransparency && w != 0 && h != 0;
  }
  // w and h were read before the crop, so pixel and physical size describe the whole new raster,
  // while transparentBoundsUm describes the part that is kept.
  rec.originalWPx = w;
  rec.originalHPx = h;
  rec.dpiX = dpi_x;
  rec.dpiY = dpi_y;
  rec.physicalWUm = pw;
  rec.physicalHUm = ph;
  // The time in the name gives a later change of the same source a new path instead of that of an
  // earlier thumbnail.
  const fs::path thumb =
      thumbs / fmt::format("{}-ai{}.png", rec.sourceHash, since_epoch<std::chrono::system_clock>(std::chrono::milliseconds{}));
  (void)write_thumbnail_once(thumb, raster);
  rec.thumbPath = thumb.string();
  {
    // The state before the first change is kept; only a change that happens stashes.
    auto originals = state.originals.lock();
    // try_emplace leaves an existing entry alone, so after an upscale and a background removal the
    // restore still goes back to the state before both. It must run before the assignment below,
    // which overwrites `it->second`.
    originals->try_emplace(id, it->second);
  }
  artworks->insert_or_assign(id, LoadedArtwork{rec, std::make_shared<const image::RgbaImage>(std::move(raster))});
  // Called with the artworks lock still held, as in ai_restore_original.
  state.ai_image_applied(id);
  return rec;
}

std::expected<job::Artwork, std::string> ai_restore_original(AppState& state, const std::string& id) {
  std::optional<LoadedArtwork> stashed;
  {
    auto originals = state.originals.lock();
    // Taking the entry out means that a second restore fails, and that the next change stashes
    // afresh. This lock ends before artworks is locked; nesting them here would reverse the order
    // of apply_artwork_image and could deadlock.
    auto node = originals->extract(id);
    if (node.empty()) return std::unexpected(std::string("no original stashed"));
    stashed = std::move(node.mapped());
  }
  // Copied for the answer before the stash is moved into the map.
  job::Artwork rec = stashed->artwork;
  auto artworks = state.artworks.lock();
  artworks->insert_or_assign(id, std::move(*stashed));
  state.ai_image_applied(id);
  return rec;
}

// ---------------------------------------------------------------- background removal

std::expected<std::vector<std::uint8_t>, std::string> mask_from_output(std::span<const float> out) {
  constexpr std::size_t n = std::size_t{kMaskSide} * kMaskSide;
  if (out.size() < n) return std::unexpected(std::string("unexpected ISNet output shape"));
  float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < n; ++i) {
    // NaN values stay out of the range. If all are NaN, hi - lo is negative, nothing is stretched,
    // and the mask becomes 0 throughout.
    if (std::isnan(out[i])) continue;
    lo = std::min(lo, out[i]);
    hi = std::max(hi, out[i]);
  }
  // Stretches the output to the full range: between -1 and 1, a value of 0 becomes 0.5 and then
  // 128. A nearly uniform output is left as it is, since stretching would blow up tiny differences
  // and a range of 0 would divide by zero.
  const bool normalise = hi - lo >= 0.05f;
  std::vector<std::uint8_t> mask(n);
  for (std::size_t i = 0; i < n; ++i) {
    float v = out[i];
    if (normalise) v = (v - lo) / (hi - lo);
    const float g = std::round(v * 255.0f);
    // NaN must be caught separately because clamp passes it through, and casting it or an
    // out-of-range float to an integer is undefined.
    mask[i] = std::isnan(g) ? 0 : static_cast<std::uint8_t>(std::clamp(g, 0.0f, 255.0f));
  }
  return mask;
}

// The division truncates: alpha 200 with mask 128 gives 100. A mask of 255 keeps alpha exactly, so
// alpha can fall but not rise. Pixels beyond the shorter of the two inputs stay unchanged.
void apply_mask_alpha(image::RgbaImage& raster, std::span<const std::uint8_t> mask) {
  const std::size_t n = std::min(mask.size(), raster.pixels.size() / 4);
  std::uint8_t* p = raster.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    p[i * 4 + 3] = static_cast<std::uint8_t>(unsigned{p[i * 4 + 3]} * mask[i] / 255u);
  }
}

std::vector<float> background_model_input(const image::RgbaImage& raster) {
  const auto small = output::resize_rgba(raster, kMaskSide, kMaskSide, output::ResizeFilter::Triangle);
  constexpr std::size_t plane = std::size_t{kMaskSide} * kMaskSide;
  std::vector<float> in(plane * 3);
  // The model wants whole colour planes one after another, not interleaved pixels. Values 0 to 255
  // map to -0.5 to 0.5, and alpha is not passed on.
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t c = 0; c < 3; ++c) in[c * plane + i] = static_cast<float>(small.pixels[i * 4 + c]) / 255.0f - 0.5f;
  }
  return in;
}

std::expected<std::vector<std::uint8_t>, std::string> remove_background_mask(const fs::path& model,
                                                                             const image::RgbaImage& raster) {
  auto input = background_model_input(raster);
  const std::int64_t shape[] = {1, 3, kMaskSide, kMaskSide};
  auto out = ai::run_onnx_model(model, input, shape);
  if (!out) return std::unexpected(out.error());
  auto mask = mask_from_output(*out);
  if (!mask) return mask;
  // The input was squeezed into a square without regard to its proportions; resizing the mask to
  // the raster's own size undoes that and gives one value per pixel.
  return output::resize_mask(*mask, kMaskSide, kMaskSide, raster.width, raster.height);
}

std::expected<job::Artwork, std::string> ai_remove_background_task(App& app, AppState& state, const std::string& id,
                                                                   const fs::path& model) {
  image::RgbaImage copy;
  {
    auto artworks = state.artworks.lock();
    auto it = artworks->find(id);
    if (it == artworks->end()) return std::unexpected(std::string("artwork not found"));
    copy = *it->second.raster;
  }
  auto mask = remove_background_mask(model, copy);
  if (!mask) return std::unexpected(mask.error());
  apply_mask_alpha(copy, *mask);
  return apply_artwork_image(app, state, id, std::move(copy));
}

// ---------------------------------------------------------------- upscaling

std::expected<std::string, std::string> rgba_to_png_base64(const image::RgbaImage& raster) {
  auto png = output::encode_png(raster, std::nullopt, 0);
  if (!png) return std::unexpected(png.error());
  return base64::encode(*png);
}

std::expected<fs::path, std::string> ai_temp_dir(const App& app) {
  if (app.cache_dir().empty()) return std::unexpected(std::string(kUnknownPath));
  return app.cache_dir() / "ai-tmp";
}

namespace {

using ArtworkTask = std::function<std::expected<job::Artwork, std::string>()>;
using PreviewTask = std::function<std::expected<std::vector<std::string>, std::string>()>;

// The task holds `app` and `state` by reference, so both must outlive it; the same goes for the
// two check functions below.
std::expected<ArtworkTask, std::string> remove_background_checks(App& app, AppState& state, std::string id) {
  auto assets = ai_assets_dir(app);
  if (!assets) return std::unexpected(std::string(kAiAssetsMissing));
  fs::path model = *assets / kBackgroundModel;
  if (!anything_at(model)) return std::unexpected(std::string("background model not installed"));
  // Comes after the file checks because its outcome is stored for the process: run earlier, a
  // missing assets folder would be remembered as a failure.
  if (auto init = init_onnx_runtime(app); !init) return std::unexpected(init.error());
  return ArtworkTask([&app, &state, id = std::move(id), model] { return ai_remove_background_task(app, state, id, model); });
}

std::expected<ArtworkTask, std::string> upscale_checks(App& app, AppState& state, std::string id, std::uint32_t scale,
                                                       std::optional<UpscaleModel> model) {
  if (scale != 2 && scale != 4) return std::unexpected(std::string("scale must be 2 or 4"));
  auto assets = ai_assets_dir(app);
  if (!assets) return std::unexpected(std::string(kAiAssetsMissing));
  auto temp = ai_temp_dir(app);
  if (!temp) return std::unexpected(temp.error());
  return ArtworkTask([&app, &state, id = std::move(id), scale, model, dir = *assets,
                      tmp = *temp]() -> std::expected<job::Artwork, std::string> {
    image::RgbaImage copy;
    UpscaleModel chosen{};
    {
      auto artworks = state.artworks.lock();
      auto it = artworks->find(id);
      if (it == artworks->end()) return std::unexpected(std::string("artwork not found"));
      copy = *it->second.raster;
      chosen = model ? *model : classify_artwork(copy);
    }
    // Can only be checked inside the task, as without a given model the choice depends on the
    // pixels.
    if (auto missing = upscaler_model_missing(dir, chosen)) return std::unexpected(*missing);
    auto up = run_upscaler(dir, copy, chosen, tmp, {}, app.children().get());
    if (!up) return std::unexpected(up.error());
    // The upscaler is not told the scale. Its result is used as it is for 4 and halved for 2: 4000
    // px become 2000. The minimum of 1 keeps a side from becoming 0.
    if (scale == 2) {
      *up = output::resize_rgba(*up, std::max(1u, up->width / 2), std::max(1u, up->height / 2),
                                output::ResizeFilter::Lanczos3);
    }
    return apply_artwork_image(app, state, id, std::move(*up));
  });
}

std::expected<PreviewTask, std::string> upscale_preview_checks(App& app, AppState& state, std::string id,
                                                               std::optional<UpscaleModel> model) {
  auto assets = ai_assets_dir(app);
  if (!assets) return std::unexpected(std::string(kAiAssetsMissing));
  auto temp = ai_temp_dir(app);
  if (!temp) return std::unexpected(temp.error());
  return PreviewTask([&app, &state, id = std::move(id), model, dir = *assets,
                      tmp = *temp]() -> std::expected<std::vector<std::string>, std::string> {
    image::RgbaImage square;
    UpscaleModel chosen{};
    {
      auto artworks = state.artworks.lock();
      auto it = artworks->find(id);
      if (it == artworks->end()) return std::unexpected(std::string("artwork not found"));
      const image::RgbaImage& r = *it->second.raster;
      const std::uint32_t g = std::min({r.width, r.height, 128u});
      // Cuts a centred square of at most 128 px: from 1000 × 600 it starts at (436, 236). Smaller
      // artworks use their shorter side.
      square = import::crop_rgba(r, {(r.width - g) / 2, (r.height - g) / 2, g, g});
      // Classifies the whole artwork, not the square, so the preview uses the same model as a full
      // upscale of that raster would.
      chosen = model ? *model : classify_artwork(r);
    }
    if (auto missing = upscaler_model_missing(dir, chosen)) return std::unexpected(*missing);
    auto up = run_upscaler(dir, square, chosen, tmp, {}, app.children().get());
    if (!up) return std::unexpected(up.error());
    auto before = rgba_to_png_base64(square);
    if (!before) return std::unexpected(before.error());
    auto after = rgba_to_png_base64(*up);
    if (!after) return std::unexpected(after.error());
    // The order is part of the answer: the square before, then after, at the upscaler's own output
    // size. No artwork is changed.
    return std::vector<std::string>{*before, *after};
  });
}

}  // namespace

CommandTable ai_commands() {
  namespace c = payloads::commands;
  // The injected values must match the leading parameters of each function in order; the remaining
  // parameters come from the command.
  return {
      sync_command(c::ai_status, inject(handle(), registered<AppState>("state")), &ai_status),
      sync_command(c::ai_classify, inject(registered<AppState>("state")), &ai_classify),
      async_checked_command(c::ai_upscale, inject(handle(), registered<AppState>("state")), &upscale_checks),
      async_checked_command(c::ai_upscale_preview, inject(handle(), registered<AppState>("state")),
                            &upscale_preview_checks),
      async_checked_command(c::ai_remove_background, inject(handle(), registered<AppState>("state")),
                            &remove_background_checks),
      sync_command(c::ai_restore_original, inject(registered<AppState>("state")), &ai_restore_original),
  };
}

}  // namespace tq::app
