// The AI commands with the real parts the setup installs: the ISNet background model on a real
// photo from Debian's python3-skimage, and one real upscale of a tiny artwork by the Vulkan upscaler
// (on the processor here, which makes it slow). Skipped only when TQ_AI_ASSETS=0 kept the setup from
// installing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/commands/ai.hpp"
#include "core/import/import.hpp"
#include "core/import/png_files.hpp"
#include "core/raster/resize.hpp"
#include "tests/app/commands/ai_fixtures.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using testing::AiFixture;

const fs::path kPhotos = "/usr/lib/python3/dist-packages/skimage/data";

#define TQ_SKIP_WITHOUT_AI_ASSETS()                                                            \
  do {                                                                                          \
    if (const char* v = std::getenv("TQ_AI_ASSETS"); v != nullptr && std::strcmp(v, "0") == 0) \
      GTEST_SKIP() << "TQ_AI_ASSETS=0: the setup installed no AI assets";                       \
  } while (0)

/// The photo as an opaque RGBA raster.
image::RgbaImage photo(const std::string& name) {
  auto r = import::read_png_file(kPhotos / name);
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error()) << " (python3-skimage is needed)";
  return r ? std::move(*r) : image::RgbaImage(1, 1);
}

TEST(AiReal, BackgroundOfARealPhotoIsClearedAndTheSubjectKept) {
  TQ_SKIP_WITHOUT_AI_ASSETS();
  AiFixture f;
  ASSERT_TRUE(f.install_real());
  EXPECT_EQ(f.status(), (payloads::AiStatus{true, cpu_has_avx(), {}}));
  // The astronaut in front of a flag and a dark backdrop, 512 × 512, at 254 dpi.
  f.add("a", photo("astronaut.png"));
  const auto before = f.raster_of("a");
  const auto old_record = f.state.artworks.lock()->at("a").artwork;
  const auto reply = f.ipc->call("ai_remove_background", R"({"id":"a"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto a = json::from_text<job::Artwork>(reply.json).value();
  const auto after = f.raster_of("a");

  // The raster is cropped to its opaque bounds; a pixel of the photo outside them is clear.
  std::uint32_t bx = 0, by = 0;
  if (a.transparentBoundsUm) {
    bx = static_cast<std::uint32_t>(std::llround(a.transparentBoundsUm->x * 254.0 / 25400.0));
    by = static_cast<std::uint32_t>(std::llround(a.transparentBoundsUm->y * 254.0 / 25400.0));
  }
  auto alpha = [&](std::uint32_t x, std::uint32_t y) -> int {
    if (x < bx || y < by || x - bx >= after->width || y - by >= after->height) return 0;
    return after->at(x - bx, y - by)[3];
  };
  // The top corners are backdrop (the flag, the wall), and so is the flag on the left; the bottom
  // corners touch the subject: the sleeve's soft edge bottom left, the helmet bottom right.
  for (auto [x, y] : {std::pair{0u, 0u}, {511u, 0u}, {20u, 200u}}) {
    EXPECT_LE(alpha(x, y), 16) << "backdrop " << x << "," << y;
  }
  EXPECT_LE(alpha(0, 511), 32);
  EXPECT_GE(alpha(200, 250), 240);  // the collar
  EXPECT_GE(alpha(220, 130), 240);  // the face
  EXPECT_GE(alpha(390, 430), 240);  // the helmet
  // Colours are never changed, only alpha lowered.
  EXPECT_EQ(std::memcmp(after->at(200 - bx, 250 - by), before->at(200, 250), 3), 0);

  // The record: same printed size and resolution (same pixels), the new bounds, a new thumbnail.
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.sourceHash, old_record.sourceHash);
  EXPECT_EQ(a.originalWPx, 512u);
  EXPECT_EQ(a.originalHPx, 512u);
  EXPECT_DOUBLE_EQ(*a.dpiX, 254.0);
  EXPECT_EQ(a.physicalWUm, 51200);
  EXPECT_TRUE(a.hasAlpha);
  ASSERT_TRUE(a.transparentBoundsUm);
  EXPECT_EQ(a.transparentBoundsUm->w, std::int64_t{after->width} * 100);
  EXPECT_EQ(a.transparentBoundsUm->h, std::int64_t{after->height} * 100);
  ASSERT_TRUE(a.thumbPath);
  EXPECT_TRUE(fs::is_regular_file(*a.thumbPath));
  EXPECT_EQ(f.status().originals, std::vector<std::string>{"a"});
  ASSERT_TRUE(f.ipc->call("ai_restore_original", R"({"id":"a"})").ok);
  EXPECT_EQ(f.raster_of("a"), before);
  EXPECT_EQ(f.state.artworks.lock()->at("a").artwork, old_record);
}

TEST(AiReal, ATinyArtworkIsUpscaledTwiceByTheRealUpscaler) {
  TQ_SKIP_WITHOUT_AI_ASSETS();
  AiFixture f;
  ASSERT_TRUE(f.install_real());
  // The cat's head of chelsea.png, 32 × 32 (an opaque photo).
  const auto cat = photo("chelsea.png");
  f.add("a", output::resize_rgba(import::crop_rgba(cat, {120, 20, 200, 200}), 32, 32, output::ResizeFilter::Triangle));
  const auto before = f.raster_of("a");
  const auto reply = f.ipc->call("ai_upscale", R"({"id":"a","scale":2,"model":"photo"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto a = json::from_text<job::Artwork>(reply.json).value();
  EXPECT_EQ(f.raster_of("a")->width, 64u);
  EXPECT_EQ(f.raster_of("a")->height, 64u);
  EXPECT_EQ(a.originalWPx, 64u);
  EXPECT_DOUBLE_EQ(*a.dpiX, 508.0);
  EXPECT_EQ(a.physicalWUm, 3200);
  EXPECT_FALSE(a.hasAlpha);
  // The original is stashed, its very raster.
  EXPECT_EQ(f.status().originals, std::vector<std::string>{"a"});
  EXPECT_EQ(f.state.originals.lock()->at("a").raster, before);
  EXPECT_TRUE(fs::is_empty(f.app->cache_dir() / "ai-tmp"));
  // The art model is not fetched by the setup: named, and nothing else is run in its place.
  if (!fs::exists(f.assets / "models/realesrgan-x4plus-anime.param")) {
    EXPECT_EQ(f.answer("ai_upscale", R"({"id":"a","scale":2,"model":"art"})"),
              "upscaler model realesrgan-x4plus-anime not installed");
  }
}

}  // namespace
}  // namespace tq::app
