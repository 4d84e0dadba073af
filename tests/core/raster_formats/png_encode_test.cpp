/*
 * Checks the PNG writers from single chunks up to whole files. Synthetic pixels go through
 * encode_png, a reused PngEncoder or encode_png_parallel. The output is then decoded with libpng
 * and compared byte for byte, compared with another encoder run, or walked chunk by chunk to check
 * the order. Where the pngcheck tool is installed, it gives a second opinion on some of the files.
 * The random generators start from fixed seeds, so a failure can be repeated.
 */
#include "core/raster_formats/png_encode.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tq::output {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lists the chunk names in file order without checking any CRC. Each chunk is a 4-byte big-endian
// length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes besides the data. A length that
// runs past the end simply stops the walk, so a cut file gives a shorter list.
std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> out;
  std::size_t i = 8;
  while (i + 12 <= png.size()) {
    const std::size_t len = static_cast<std::size_t>(png[i]) << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3];
    out.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(i + 4), png.begin() + static_cast<std::ptrdiff_t>(i + 8));
    i += 12 + len;
  }
  return out;
}

// Decodes with libpng into 8-bit pixels of the given format.
std::optional<Bytes> libpng_decode(const Bytes& data, bool grey, std::uint32_t& w, std::uint32_t& h) {
  // The format has to be set between the two libpng calls: the first fills in the size, and the
  // format then decides both the conversion and how large the buffer must be. The caller's w and h
  // are written only on success.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return std::nullopt;
  img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return std::nullopt;
  w = img.width;
  h = img.height;
  return out;
}

bool pngcheck_accepts(const Bytes& data) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return true;  // not installed: nothing to ask
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  const auto path = std::filesystem::temp_directory_path() / ("tq_png_" + std::to_string(::getpid()) + ".png");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // pngcheck opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const int rc = std::system(("pngcheck -q " + path.string() + " >/dev/null 2>&1").c_str());
  std::filesystem::remove(path);
  return rc == 0;
}

// Artwork-like pixels: flat areas, a gradient, transparent gaps and some noise.
image::RgbaImage artwork(std::uint32_t w, std::uint32_t h) {
  image::RgbaImage img(w, h);
  std::uint32_t s = 99;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      // Stepping before the gap test gives each pixel exactly one step, whether it is drawn or
      // not.
      s = s * 1664525u + 1013904223u;
      // Gaps stay at four zero bytes. The first 40 x 30 block is one, so an image no larger than
      // that is entirely transparent.
      if ((x / 40 + y / 30) % 4 == 0) continue;  // transparent gap
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = (x / 16) % 2 ? 200 : static_cast<std::uint8_t>(s >> 24);
      p[3] = 255;
    }
  return img;
}

TEST(PngChunks, ExactBytes) {
  // dpi / 0.0254 is rounded to nearest: 96 dpi gives 3779.5 and so 3780. A result beyond 32 bits
  // stays at the largest value.
  EXPECT_EQ(png_pixels_per_metre(300), 11811u);
  EXPECT_EQ(png_pixels_per_metre(96), 3780u);
  EXPECT_EQ(png_pixels_per_metre(72), 2835u);
  EXPECT_EQ(png_pixels_per_metre(0), 0u);
  EXPECT_EQ(png_pixels_per_metre(0xFFFFFFFFu), 0xFFFFFFFFu);
  const Bytes phys = png_phys_chunk(300);
  // The data is 9 bytes: 0x2E23 = 11811 for x and again for y, then unit 1 for metre. The last
  // four bytes are the CRC over type and data.
  EXPECT_EQ(phys, (Bytes{0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1, 0x78, 0xA5, 0x3F, 0x76}));
  // Gamma is stored times 100000: 0xB18F = 45455, which is 1 / 2.2.
  EXPECT_EQ(png_srgb_gama_chunks(), (Bytes{0, 0, 0, 1, 's', 'R', 'G', 'B', 0, 0xAE, 0xCE, 0x1C, 0xE9,
                                           0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F, 0x0B, 0xFC, 0x61, 0x05}));
  EXPECT_EQ(png_chunk("IEND", {}), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  const Bytes zero = png_phys_chunk(0);
  // Skips length and type and leaves out the CRC. Even at 0 dpi the chunk has its full data and
  // the metre unit.
  EXPECT_EQ(Bytes(zero.begin() + 8, zero.begin() + 17), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(EncodePng, RoundTripsThroughLibpngAtBothLevels) {
  const image::RgbaImage img = artwork(97, 61);
  for (std::uint8_t level : {0, 1}) {
    auto png = encode_png(img, 300, level);
    ASSERT_TRUE(png) << png.error();
    // This encoder writes a single IDAT and no colour chunks, whereas encode_png_parallel adds
    // sRGB and gAMA for RGBA.
    EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
    std::uint32_t w = 0, h = 0;
    auto back = libpng_decode(*png, false, w, h);
    ASSERT_TRUE(back);
    EXPECT_EQ(w, 97u);
    EXPECT_EQ(h, 61u);
    EXPECT_EQ(*back, img.pixels);
    EXPECT_TRUE(pngcheck_accepts(*png));
  }
}

TEST(EncodePng, WithoutResolutionLeavesOutPhys) {
  const image::RgbaImage img = artwork(33, 20);
  auto png = encode_png(img, std::nullopt, 0);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  std::uint32_t w = 0, h = 0;
  auto back = libpng_decode(*png, false, w, h);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, img.pixels);
  EXPECT_TRUE(pngcheck_accepts(*png));
}

TEST(EncodePng, AnEncoderKeptFromImageToImageWritesTheSameBytes) {
  // Sizes up and down, a batch of rows past the first, both levels, with and without resolution:
  // nothing of one image stays in the next.
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> dpi;
    std::uint8_t level;
  };
  const std::vector<Case> cases = {{256, 256, std::nullopt, 0}, {7, 3, 300, 0},     {1200, 500, std::nullopt, 0},
                                   {97, 61, 72, 1},            {1, 1, std::nullopt, 0}, {256, 128, std::nullopt, 0}};
  // One encoder runs through all the cases while a fresh one gives the reference. Going from 256 x
  // 256 down to 7 x 3 would expose rows or compressor state left over from the larger image.
  PngEncoder kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const image::RgbaImage img = artwork(c.w, c.h);
    const auto fresh = encode_png(img, c.dpi, c.level);
    ASSERT_TRUE(fresh);
    const auto again = kept.encode(img, c.dpi, c.level);
    ASSERT_TRUE(again);
    EXPECT_EQ(Bytes(again->begin(), again->end()), *fresh);
  }
  // An encoder that has already worked must still refuse an empty image.
  EXPECT_FALSE(kept.encode(image::RgbaImage(), 300, 0));
}

TEST(EncodePng, RefusesEmptyOrMismatchedRasters) {
  EXPECT_FALSE(encode_png(image::RgbaImage(), 300, 0));
  image::RgbaImage bad(4, 4);
  // Leaves 63 of the 64 bytes that 4 x 4 RGBA needs.
  bad.pixels.pop_back();
  EXPECT_FALSE(encode_png(bad, 300, 0));
  const Bytes px(16, 0);
  EXPECT_FALSE(encode_png_parallel(px, 0, 4, false, 300));
  EXPECT_FALSE(encode_png_parallel(px, 4, 0, true, 300));
  EXPECT_FALSE(encode_png_parallel(px, 4, 4, false, 300));  // 16 bytes are not 4 x 4 RGBA
}

// Noise over the whole byte range with runs of 0 and 255, at row lengths below, at and around the
// 16 bytes the filters take at a time: every filter wins somewhere and the Paeth predictor meets
// its extremes; both encoders must give back the same bytes.
TEST(PngFilters, NoiseRoundTripsAtEveryRowLength) {
  std::uint32_t s = 7;
  for (std::uint32_t w : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 15u, 16u, 17u, 33u, 64u, 100u}) {
    SCOPED_TRACE(w);
    image::RgbaImage img(w, 23);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      const std::uint32_t r = s >> 24;
      // Of the 256 values of r, 40 give 0, 40 give 255, 40 give a ramp that wraps at 256, and the
      // remaining 136 take other bits of the generator.
      img.pixels[i] = static_cast<std::uint8_t>(r < 40 ? 0 : r < 80 ? 255 : r < 120 ? i * 3 : s >> 8);
    }
    for (std::uint8_t level : {0, 1}) {
      auto png = encode_png(img, 72, level);
      ASSERT_TRUE(png) << png.error();
      std::uint32_t bw = 0, bh = 0;
      auto back = libpng_decode(*png, false, bw, bh);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, img.pixels);
    }
    auto rgba = encode_png_parallel(img.pixels, w, 23, false, 72);
    ASSERT_TRUE(rgba) << rgba.error();
    std::uint32_t bw = 0, bh = 0;
    auto back = libpng_decode(*rgba, false, bw, bh);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, img.pixels);
    // Reuses the first w * 23 noise bytes as grey. A grey row is w bytes long, so widths 15, 16
    // and 17 fall on either side of the 16-byte step, which RGBA rows of 60, 64 and 68 bytes do
    // not.
    const Bytes grey(img.pixels.begin(), img.pixels.begin() + static_cast<std::ptrdiff_t>(w) * 23);
    auto g = encode_png_parallel(grey, w, 23, true, 72);
    ASSERT_TRUE(g) << g.error();
    auto gback = libpng_decode(*g, true, bw, bh);
    ASSERT_TRUE(gback);
    EXPECT_EQ(*gback, grey);
  }
}

TEST(EncodePngParallel, ChunkOrderAndRoundTrip) {
  struct Case {
    std::uint32_t w, h;
    bool grey;
  };
  // Sizes below, at and well above one work chunk, and one row wider than a chunk.
  // 2048 x 2048 makes 64 chunks, so that tasks take several chunks in a row.
  const Case cases[] = {{1, 1, false}, {300, 200, false}, {700, 500, true}, {800, 400, false}, {70000, 2, false},
                        {2048, 2048, false}};
  // 2048 x 2048 RGBA is 16 MiB, so 64 chunks hold 256 KiB each. Against that, 300 x 200 has 240000
  // bytes and stays below one chunk, while a single row of 70000 pixels has 280000 and exceeds it.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.grey ? " grey" : " rgba"));
    const image::RgbaImage img = artwork(c.w, c.h);
    Bytes px;
    if (c.grey) {
      // Takes the red channel as the grey value, one byte per pixel.
      for (std::size_t i = 0; i < img.pixels.size(); i += 4) px.push_back(img.pixels[i]);
    } else {
      px = img.pixels;
    }
    auto png = encode_png_parallel(px, c.w, c.h, c.grey, 300);
    ASSERT_TRUE(png) << png.error();
    auto types = chunk_types(*png);
    // Has to stop the test on failure, because entries up to index 3 are read below.
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], "IHDR");
    EXPECT_EQ(types[1], "pHYs");
    if (c.grey) {
      EXPECT_EQ(types[2], "IDAT");
    } else {
      EXPECT_EQ(types[2], "sRGB");
      EXPECT_EQ(types[3], "gAMA");
    }
    EXPECT_EQ(std::count(types.begin(), types.end(), "sRGB"), c.grey ? 0 : 1);
    EXPECT_EQ(types.back(), "IEND");
    // pHYs starts at 33, after the 8-byte signature and the 25-byte IHDR (12 + 13), and takes 12 +
    // 9 = 21 bytes.
    EXPECT_EQ(Bytes(png->begin() + 33, png->begin() + 54), png_phys_chunk(300));
    std::uint32_t w = 0, h = 0;
    auto back = libpng_decode(*png, c.grey, w, h);
    ASSERT_TRUE(back);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers, which reach 16 MiB.
    EXPECT_TRUE(*back == px);
    EXPECT_TRUE(pngcheck_accepts(*png));
  }
}

}  // namespace
}  // namespace tq::output
