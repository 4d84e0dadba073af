#pragma once
// The AI artwork commands: finding the AI assets folder (upscaler, models, ONNX Runtime), ai_status,
// photo/art classification, background removal, upscaling with the external upscaler, applying a
// new raster to an artwork with its stashed original, and restoring that original. The runtime
// calls themselves live in ai_onnx.hpp, the upscaler's run in upscaler.hpp and the resampling of
// the mask in core/raster; nothing here knows transports.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/upscaler.hpp"
#include "app/payloads/import_payloads.hpp"
#include "app/payloads/replies.hpp"
#include "app/state/app.hpp"
#include "app/state/app_state.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"

namespace tq::app {

inline constexpr const char* kAiAssetsMissing = "AI assets not installed";
/// Paths inside the AI assets folder.
inline constexpr const char* kBackgroundModel = "models/isnet-general-use.onnx";
inline constexpr const char* kOnnxLibrary = "lib/libonnxruntime.so";

/// resources/ai of the resource folder when the upscaler is there; in development builds, else
/// the same folder of the source tree; else none. Looked up anew on every call.
std::optional<std::filesystem::path> ai_assets_dir(const App& app);
/// The upscaler's temporary folder: "ai-tmp" in the cache folder (the shell's text when that is unknown).
std::expected<std::filesystem::path, std::string> ai_temp_dir(const App& app);
/// The ONNX Runtime library of the assets folder, only when it is a regular file.
std::optional<std::filesystem::path> onnx_runtime_path(const App& app);
/// Whether the processor offers AVX.
bool cpu_has_avx();

/// A once-filled outcome: the first `get` runs `body`, every other call (also concurrent ones,
/// which wait) answers the stored outcome.
class OnceOutcome {
 public:
  std::expected<void, std::string> get(const std::function<std::expected<void, std::string>()>& body);

 private:
  std::once_flag once_;
  std::expected<void, std::string> outcome_;
};

/// The checks and the loading of ONNX Runtime, run at most once per process.
std::expected<void, std::string> init_onnx_runtime(const App& app);
/// The body `init_onnx_runtime` runs once (with the AVX answer as a parameter).
std::expected<void, std::string> init_onnx_runtime_body(bool has_avx, const std::optional<std::filesystem::path>& lib);

payloads::AiStatus ai_status(App& app, AppState& state);

// ---- classification
payloads::UpscaleModel classify_artwork(const image::RgbaImage& raster);
std::expected<payloads::UpscaleModel, std::string> ai_classify(AppState& state, const std::string& id);

// ---- applying and restoring
/// Makes `raster` the artwork's new state (printed size kept, resolution, bounds, crop, new
/// thumbnail); the state before the artwork's first change is stashed under the same lock.
std::expected<job::Artwork, std::string> apply_artwork_image(App& app, AppState& state, const std::string& id,
                                                             image::RgbaImage raster);
std::expected<job::Artwork, std::string> ai_restore_original(AppState& state, const std::string& id);

// ---- background removal
inline constexpr std::uint32_t kMaskSide = 1024;
/// The 1024 × 1024 grey mask of the model's first 1,048,576 output values (fewer: an error).
std::expected<std::vector<std::uint8_t>, std::string> mask_from_output(std::span<const float> out);
/// alpha := alpha × mask / 255 for every pixel.
void apply_mask_alpha(image::RgbaImage& raster, std::span<const std::uint8_t> mask);
/// The model's input tensor (1 × 3 × 1024 × 1024) for a raster.
std::vector<float> background_model_input(const image::RgbaImage& raster);
std::expected<std::vector<std::uint8_t>, std::string> remove_background_mask(const std::filesystem::path& model,
                                                                             const image::RgbaImage& raster);
std::expected<job::Artwork, std::string> ai_remove_background_task(App& app, AppState& state, const std::string& id,
                                                                   const std::filesystem::path& model);

// ---- upscaling
std::expected<std::string, std::string> rgba_to_png_base64(const image::RgbaImage& raster);

/// The command table's entries of the AI commands.
CommandTable ai_commands();

}  // namespace tq::app
