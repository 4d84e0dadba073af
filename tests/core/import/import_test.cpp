/*
 * Checks the core helpers of the import step against fixed expectations: error wording, hex and
 * content hashes, pixel to micrometre conversion, opaque bounds, cropping, new ids and display
 * names. The cases need no files, because rasters are built in memory and paths are plain strings.
 * Bounds and cropping belong together: a rectangle of the form opaque_bounds returns is what
 * crop_to_bounds takes, and no rectangle means no crop.
 */
#include "core/import/import.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tq::import {
namespace {

// Sets only red and alpha, stepping four bytes per pixel, so the bounds tests can vary alpha over
// a known raster.
image::RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  image::RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = 10;
    img.pixels[i + 3] = alpha;
  }
  return img;
}

TEST(ImportCore, ErrorMessages) {
  EXPECT_EQ(import_error_message(ImportError::unsupported_type()), "unsupported file type");
  EXPECT_EQ(import_error_message(ImportError::corrupt("bad header")), "corrupt file: bad header");
  EXPECT_EQ(import_error_message(ImportError::no_dpi(640, 480)), "no DPI metadata (640x480 px)");
  EXPECT_EQ(import_error_message(ImportError::unsupported_feature("PDF")), "unsupported feature: PDF");
  EXPECT_EQ(import_error_message(ImportError::too_large()), "image too large");
}

TEST(ImportCore, HexAndContentHash) {
  // Two lower-case digits per byte, with the leading zero kept: 0x0f gives "0f", not "f".
  EXPECT_EQ(to_hex({}), "");
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  const std::string abc = "abc";
  // The expected strings are the well-known SHA-256 digests of "abc" and of empty input, so a
  // change of algorithm would show here.
  EXPECT_EQ(content_hash(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(content_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ImportCore, PixelsToMicrometres) {
  // The result is rounded to the nearest micrometre: 1000 × 25400 / 300 = 84666.67 gives 84667,
  // and 500 pixels give 42333.33, so 42333.
  EXPECT_EQ(px_to_um(1000, 300), 84667);
  EXPECT_EQ(px_to_um(500, 300), 42333);
  EXPECT_EQ(px_to_um(1, 0), INT64_MAX);           // saturates
  EXPECT_EQ(px_to_um(0, 0), 0);                   // NaN gives 0
  EXPECT_EQ(px_rect_to_um({300, 150, 600, 300}, 300, 150), (job::RectUm{25400, 25400, 50800, 50800}));
}

TEST(ImportCore, OpaqueBounds) {
  EXPECT_EQ(opaque_bounds(image::RgbaImage{}), (OpaqueBounds{std::nullopt, false}));
  EXPECT_EQ(opaque_bounds(filled(9, 5, 0)), (OpaqueBounds{std::nullopt, true}));
  EXPECT_EQ(opaque_bounds(filled(9, 5, 255)), (OpaqueBounds{PixelRect{0, 0, 9, 5}, false}));
  // Odd widths: the last pixel of a row is outside the paired words.
  auto one_faint = filled(9, 5, 255);
  // Alpha 254 still counts as inside the bounds; it only sets the flag that some pixel is not
  // fully opaque.
  one_faint.at(8, 4)[3] = 254;
  EXPECT_EQ(opaque_bounds(one_faint), (OpaqueBounds{PixelRect{0, 0, 9, 5}, true}));

  auto single = filled(20, 30, 0);
  single.at(5, 7)[3] = 1;
  EXPECT_EQ(opaque_bounds(single), (OpaqueBounds{PixelRect{5, 7, 1, 1}, true}));

  // Many rows, so that several tasks merge: opaque pixels at far corners of different bands.
  auto tall = filled(33, 4000, 0);
  tall.at(3, 10)[3] = 200;
  tall.at(30, 3990)[3] = 255;
  tall.at(1, 2000)[3] = 7;
  // Columns 1 to 30 are 30 wide and rows 10 to 3990 are 3981 high, each edge coming from a
  // different pixel.
  EXPECT_EQ(opaque_bounds(tall), (OpaqueBounds{PixelRect{1, 10, 30, 3981}, true}));
}

TEST(ImportCore, CropAndCropRule) {
  auto img = filled(10, 8, 255);
  // The marked pixel sits at the crop's origin, so a shifted copy would lose the 77.
  img.at(2, 3)[0] = 77;
  const auto c = crop_rgba(img, {2, 3, 4, 2});
  EXPECT_EQ(c.width, 4u);
  EXPECT_EQ(c.height, 2u);
  EXPECT_EQ(c.at(0, 0)[0], 77);
  // Clamped to what remains of the raster.
  const auto clamped = crop_rgba(img, {8, 6, 100, 100});
  EXPECT_EQ(clamped.width, 2u);
  EXPECT_EQ(clamped.height, 2u);
  EXPECT_EQ(crop_rgba(img, {20, 20, 5, 5}).pixels.size(), 0u);

  auto whole = img;
  crop_to_bounds(whole, PixelRect{0, 0, 10, 8});
  EXPECT_EQ(whole, img);
  crop_to_bounds(whole, std::nullopt);
  EXPECT_EQ(whole, img);
  crop_to_bounds(whole, PixelRect{2, 3, 4, 2});
  EXPECT_EQ(whole, c);
}

TEST(ImportCore, NewArtworkIdsAreVersion4Uuids) {
  // The fixed 4 is the version digit, and [89ab] holds the variant bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_artwork_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ImportCore, ArtworkNameFromPath) {
  const struct {
    std::string path, name;
  } cases[] = {
      {"/jobs/logo.final.png", "logo.final.png"},
      {"logo.png", "logo.png"},
      {"/jobs/", ""},
      {"", ""},
      {"/jobs/..", ""},
      {"/jobs/caf\xc3\xa9.png", "caf\xc3\xa9.png"},
      {"/jobs/bad\xff.png", "bad\xef\xbf\xbd.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(artwork_name_from_path(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace tq::import
