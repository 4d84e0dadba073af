#pragma once
// The outside upscaler (Real-ESRGAN on Vulkan) as the AI commands drive it: which model it is
// handed, whether that model is installed, and one run on a raster through temporary PNG files,
// with a time limit. The upscaler runs from the assets folder with an argument vector, never
// through a shell. Beside a run's two files lies its scratch folder "ai-run-{pid}-{host}-{ns}-{n}-
// {random}" (core/files/scratch_folder.hpp), the upscaler's TMPDIR, so that a later start can tell
// by the one owner rule the files of a process that is gone from those of one that runs
// (`remove_stale_upscaler_files`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/payloads/import_payloads.hpp"
#include "core/image/rgba_image.hpp"

namespace tq::process {
class ChildRegistry;
}

namespace tq::app {

/// The upscaler's path inside the AI assets folder.
inline constexpr const char* kUpscalerExe = "bin/realesrgan-ncnn-vulkan";

struct UpscaleLimits {
  std::chrono::milliseconds timeout{600'000};
  std::chrono::milliseconds poll{200};
};
inline constexpr std::uint64_t kMaxUpscalePixels = 16'000'000;
/// The name handed to the upscaler with -n: "realesrgan-x4plus" for photos, "realesrgan-x4plus-anime" for art.
const char* upscaler_model_name(payloads::UpscaleModel model);
/// "upscaler model {name} not installed" when the model's .param or .bin file is not in the assets
/// folder's models; the upscale tasks check it before they start anything, so that no other model
/// is ever run under that name.
std::optional<std::string> upscaler_model_missing(const std::filesystem::path& assets, payloads::UpscaleModel model);
/// The upscaler's four-times result of `raster`; the child is ended, reaped and its reader joined
/// on every path, and both temporary files and the run's folder are removed. The child and the files
/// are registered in `children` when given.
std::expected<image::RgbaImage, std::string> run_upscaler(const std::filesystem::path& assets,
                                                          const image::RgbaImage& raster, payloads::UpscaleModel model,
                                                          const std::filesystem::path& temp_dir,
                                                          UpscaleLimits limits = {},
                                                          process::ChildRegistry* children = nullptr);
/// Removes from `temp_dir` the runs' files ("ai-in-*", "ai-out-*" and their run folders) whose
/// maker is gone by the owner rule, and files of a run without a folder; a run of a process that
/// runs stays, and so does one of another machine or PID namespace until left for a day.
void remove_stale_upscaler_files(const std::filesystem::path& temp_dir);

}  // namespace tq::app
