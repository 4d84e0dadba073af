#pragma once
// The AI tests' fixture: an App whose resource folder gets an AI assets folder, stand-ins (a
// stand-in upscaler script, tiny models made at run time by ai/make_models.py, the real ONNX
// Runtime library) or the real assets installed by the setup.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "app/commands/ai.hpp"
#include "app/state/app_state.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app::testing {
namespace fs = std::filesystem;

inline const fs::path kSource = TQ_SOURCE_DIR;
inline const fs::path kStandIns = kSource / "tests/app/commands/ai";

/// Raster of w × h pixels coloured by `f(x, y)`.
template <class F>
image::RgbaImage raster(std::uint32_t w, std::uint32_t h, F f) {
  image::RgbaImage r(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 4> px = f(x, y);
      std::copy(px.begin(), px.end(), r.at(x, y));
    }
  }
  return r;
}

/// The tiny models, made once per test program.
inline const fs::path& models_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("tq-ai-models-{}", ::getpid());
    fs::create_directories(d);
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}'", (kStandIns / "make_models.py").string(), d.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "python3-onnx and python3-numpy are needed";
    return d;
  }();
  return dir;
}

struct AiFixture : AppFixture {
  fs::path assets = dir.path() / "resources-root/resources/ai";
  AppState& state = *app->state<AppState>();

  /// Installs the upscaler stand-in, the ONNX Runtime library and `model` as the background model.
  void install(const std::string& model = "copy-red") {
    fs::create_directories(assets / "bin");
    fs::create_directories(assets / "models");
    fs::create_directories(assets / "lib");
    fs::copy_file(kStandIns / "realesrgan-ncnn-vulkan", assets / kUpscalerExe, fs::copy_options::overwrite_existing);
    for (const char* name : {"realesrgan-x4plus", "realesrgan-x4plus-anime"}) {
      for (const char* ext : {".param", ".bin"}) std::ofstream(assets / "models" / (std::string(name) + ext));
    }
    const fs::path lib = kSource / "resources/ai/lib/libonnxruntime.so";
    EXPECT_TRUE(fs::is_regular_file(lib)) << "run scripts/setup-onnxruntime.sh";
    fs::remove(assets / kOnnxLibrary);
    fs::create_symlink(lib, assets / kOnnxLibrary);
    if (!model.empty()) fs::copy_file(models_dir() / (model + ".onnx"), assets / kBackgroundModel,
                                      fs::copy_options::overwrite_existing);
  }
  /// Makes the assets folder the one the setup installed in the checkout (the real background model,
  /// upscaler and photo model); false, with the test failed, when they are missing.
  bool install_real() {
    const fs::path real = kSource / "resources/ai";
    for (const char* f : {kUpscalerExe, kBackgroundModel, kOnnxLibrary, "models/realesrgan-x4plus.bin"}) {
      if (!fs::exists(real / f)) {
        ADD_FAILURE() << (real / f).string() << " is missing: run scripts/setup.sh (TQ_AI_ASSETS=0 skips these tests)";
        return false;
      }
    }
    fs::create_directories(assets.parent_path());
    fs::create_directory_symlink(real, assets);
    return true;
  }
  void upscaler_mode(const std::string& mode) { std::ofstream(assets / "models/mode") << mode; }

  /// Adds an artwork of `r` at 254 dpi (100 µm a pixel), whole (no bounds), and answers its id.
  std::string add(const std::string& id, image::RgbaImage r) {
    job::Artwork a;
    a.id = id;
    a.name = id + ".png";
    a.originalWPx = r.width;
    a.originalHPx = r.height;
    a.dpiX = a.dpiY = 254.0;
    a.physicalWUm = std::int64_t{r.width} * 100;
    a.physicalHUm = std::int64_t{r.height} * 100;
    a.sourceHash = "hash-" + id;
    a.thumbPath = "old-thumb.png";
    state.artworks.lock()->insert_or_assign(id, LoadedArtwork{a, std::make_shared<const image::RgbaImage>(std::move(r))});
    return id;
  }
  image::SharedRgba raster_of(const std::string& id) { return state.artworks.lock()->at(id).raster; }
  payloads::AiStatus status() { return json::from_text<payloads::AiStatus>(ipc->call("ai_status").json).value(); }
};

}  // namespace tq::app::testing
