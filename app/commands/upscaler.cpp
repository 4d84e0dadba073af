#include "app/commands/upscaler.hpp"

#include <atomic>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/state/folders.hpp"
#include "core/files/atomic_file.hpp"
#include "core/import/png_decode.hpp"
#include "core/process/child_process.hpp"
#include "core/raster/png.hpp"

namespace tq::app {
namespace fs = std::filesystem;
using payloads::UpscaleModel;

namespace {

std::string last_line(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines.empty() ? std::string("unknown error") : lines.back();
}

/// Removes both files when it goes.
struct Cleanup {
  fs::path a, b;
  ~Cleanup() {
    std::error_code e;
    fs::remove(a, e);
    fs::remove(b, e);
  }
};

}  // namespace

const char* upscaler_model_name(UpscaleModel model) {
  return model == UpscaleModel::Photo ? "realesrgan-x4plus" : "realesrgan-x4plus-anime";
}

std::optional<std::string> upscaler_model_missing(const fs::path& assets, UpscaleModel model) {
  const std::string name = upscaler_model_name(model);
  for (const char* ext : {".param", ".bin"}) {
    if (!anything_at(assets / "models" / (name + ext))) return fmt::format("upscaler model {} not installed", name);
  }
  return std::nullopt;
}

std::expected<image::RgbaImage, std::string> run_upscaler(const fs::path& assets, const image::RgbaImage& raster,
                                                          UpscaleModel model, const fs::path& temp_dir,
                                                          UpscaleLimits limits) {
  if (std::uint64_t{raster.width} * raster.height > kMaxUpscalePixels) {
    return std::unexpected(
        fmt::format("artwork too large to upscale ({}\u00d7{} px, max ~16 MP)", raster.width, raster.height));
  }
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return std::unexpected(ec.message());
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t run = counter.fetch_add(1);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path in_path = temp_dir / fmt::format("ai-in-{}-{}.png", ns, run);
  const fs::path out_path = temp_dir / fmt::format("ai-out-{}-{}.png", ns, run);
  auto png = output::encode_png(raster, std::nullopt, 0);
  if (!png) return std::unexpected(png.error());
  const Cleanup cleanup{in_path, out_path};
  if (!files::write_new_file(in_path, *png)) return std::unexpected(fmt::format("cannot write {}", in_path.string()));

  const std::vector<std::string> argv = {(assets / kUpscalerExe).string(), "-i", in_path.string(), "-o",
                                         out_path.string(), "-n", upscaler_model_name(model), "-m",
                                         (assets / "models").string()};
  process::ChildOptions options;
  options.errors = process::Stream::Capture;  // its last line is the failure's text
  options.limit = limits.timeout;
  options.poll = limits.poll;
  const auto end = process::run_child(argv, options);
  if (!end) {
    const std::string text = process::error_text(end.error().error);
    if (end.error().stage == process::ChildError::Stage::Start) return std::unexpected("upscaler failed to start: " + text);
    return std::unexpected("upscaler wait failed: " + text);
  }
  if (end->timed_out) return std::unexpected(std::string("upscaler timed out (GPU stuck?)"));
  // The exit status is not asked: the output file is the answer.
  if (!anything_at(out_path)) return std::unexpected("upscaler produced no output: " + last_line(end->errors));
  return import::read_png_file(out_path);
}

}  // namespace tq::app
