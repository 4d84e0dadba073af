/*
 * Checks how a print density in dots per inch is read from EXIF, JFIF and PNG headers. Fixture
 * helpers build small files in memory, one reader at a time parses them, and expect_density
 * compares the outcome, where an empty optional means that the file gives no usable density. The
 * EXIF reader takes a bare TIFF structure as well as a JPEG that carries one. The JFIF reader is
 * also handed the result of an earlier step, which it passes on if present.
 */
#include "core/raster_formats/density.hpp"

#include <gtest/gtest.h>

#include "tests/core/import/import_fixtures.hpp"

namespace tq::import {
namespace {

using namespace testing;

constexpr std::uint16_t kByte = 1, kShort = 3, kLong = 4, kRational = 5;

// Presence is compared first, so that both sides can be dereferenced after the early return. The
// ASSERT leaves only this helper, and the caller's loop goes on with its next case.
void expect_density(const std::optional<Density>& got, std::optional<Density> want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!want) return;
  EXPECT_NEAR(got->x, want->x, 1e-9) << what;
  EXPECT_NEAR(got->y, want->y, 1e-9) << what;
}

TEST(ExifDensity, Tags) {
  const struct {
    std::string what;
    std::vector<IfdEntry> entries;
    // Tags 282 and 283 are the resolutions along x and y, and 296 is their unit: 2 for inch, 3 for
    // centimetre. Centimetre values are multiplied by 2.54, so 118 becomes 299.72. Without a unit
    // the value counts as per inch, and without tag 283 y takes the value of x.
    std::optional<Density> want;
  } cases[] = {
      {"300/1 inch", {{282, kRational, 1, rational(300, 1)}, {283, kRational, 1, rational(300, 1)}, {296, kShort, 1, short_value(2)}}, Density{300, 300}},
      {"118/1 cm", {{282, kRational, 1, rational(118, 1)}, {283, kRational, 1, rational(118, 1)}, {296, kShort, 1, short_value(3)}}, Density{299.72, 299.72}},
      {"unit as LONG", {{282, kRational, 1, rational(100, 1)}, {296, kLong, 1, short_value(3)}}, Density{254, 254}},
      {"unit as BYTE", {{282, kRational, 1, rational(100, 1)}, {296, kByte, 1, short_value(3)}}, Density{254, 254}},
      {"unit as RATIONAL is ignored", {{282, kRational, 1, rational(100, 1)}, {296, kRational, 1, rational(3, 1)}}, Density{100, 100}},
      {"no YResolution", {{282, kRational, 1, rational(300, 1)}}, Density{300, 300}},
      {"x and y apart", {{282, kRational, 1, rational(600, 2)}, {283, kRational, 1, rational(150, 1)}}, Density{300, 150}},
      {"unit none", {{282, kRational, 1, rational(72, 1)}, {296, kShort, 1, short_value(1)}}, Density{72, 72}},
      {"1/1 is below 2", {{282, kRational, 1, rational(1, 1)}}, std::nullopt},
      {"y below 2", {{282, kRational, 1, rational(300, 1)}, {283, kRational, 1, rational(1, 1)}}, std::nullopt},
      {"XResolution not RATIONAL", {{282, kShort, 1, short_value(300)}}, std::nullopt},
      {"no XResolution", {{283, kRational, 1, rational(300, 1)}}, std::nullopt},
      {"zero denominator", {{282, kRational, 1, rational(300, 0)}}, std::nullopt},
      {"zero count", {{282, kRational, 0, rational(300, 1)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const Bytes tiff = exif_tiff(c.entries);
    expect_density(exif_density(tiff), c.want, c.what + " (TIFF)");
    // The JPEG has no JFIF header, so the density can come only from the embedded EXIF data.
    expect_density(exif_density(jpeg_bytes(8, 8, 3, std::nullopt, tiff)), c.want, c.what + " (JPEG)");
  }
}

TEST(ExifDensity, DamagedStructures) {
  Bytes good = exif_tiff({{282, kRational, 1, rational(300, 1)}});
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(exif_density(cut)) << n;  // the value lies at the end: every cut loses it
  }
  Bytes bad_offset = good;
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
  bad_offset[4] = 0xF0;  // IFD0 beyond the data
  EXPECT_FALSE(exif_density(bad_offset));
  EXPECT_FALSE(exif_density(jpeg_bytes(8, 8, 3, Jfif{})));
  // Big-endian structures read as well.
  const Bytes be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 26, 0, 5, 0, 0, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 1, 44, 0, 0, 0, 1};
  // The entry reads 1, 26 = tag 282, type 5, count 1, value at offset 26, where 1, 44 = 300 stands
  // over 1. Read in the other byte order, neither the tag nor the offset would fit.
  expect_density(exif_density(be), Density{300, 300}, "big-endian");
}

TEST(JfifDensity, Header) {
  const struct {
    std::string what;
    Bytes file;
    // Units 1 means per inch and 2 per centimetre. Units 0 gives only an aspect ratio, so no
    // density follows from it.
    std::optional<Density> want;
  } cases[] = {
      {"units 1", jpeg_bytes(8, 8, 3, Jfif{1, 72, 72}), Density{72, 72}},
      {"units 2", jpeg_bytes(8, 8, 3, Jfif{2, 118, 118}), Density{299.72, 299.72}},
      {"units 1 apart", jpeg_bytes(8, 8, 3, Jfif{1, 300, 150}), Density{300, 150}},
      {"units 0", jpeg_bytes(8, 8, 3, Jfif{0, 1, 1}), std::nullopt},
      {"density 0", jpeg_bytes(8, 8, 3, Jfif{1, 0, 72}), std::nullopt},
      {"no JFIF", jpeg_bytes(8, 8, 3, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) expect_density(jfif_density(std::nullopt, c.file), c.want, c.what);

  // A JFIF header that is not the first segment after the start-of-image marker is not found.
  const Bytes jfif = jpeg_bytes(8, 8, 3, Jfif{1, 300, 300});
  // A comment segment comes first. Its length of 4 counts the two length bytes and the text "hi".
  Bytes later = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
  // The first two bytes of jfif are its own start marker, which must not appear a second time.
  later.insert(later.end(), jfif.begin() + 2, jfif.end());
  EXPECT_FALSE(jfif_density(std::nullopt, later));
  // An earlier result wins over the header.
  expect_density(jfif_density(Density{72, 72}, jfif), Density{72, 72}, "earlier");
}

TEST(PngDensity, Phys) {
  const auto img = solid(4, 4, 1, 2, 3, 255);
  // PNG stores pixels per metre when the unit is 1: 11811 * 0.0254 = 299.9994.
  expect_density(png_density(png_bytes(img, Phys{11811, 11811, 1})), Density{299.9994, 299.9994}, "11811");
  expect_density(png_density(png_bytes(img, Phys{11811, 5906, 1})), Density{299.9994, 150.0124}, "apart");
  // Zero is returned as a density here, unlike in the EXIF and JFIF readers, so callers must be
  // ready for it.
  expect_density(png_density(png_bytes(img, Phys{0, 0, 1})), Density{0, 0}, "zero per metre");
  EXPECT_FALSE(png_density(png_bytes(img, Phys{11811, 11811, 0})));
  EXPECT_FALSE(png_density(png_bytes(img)));
  Bytes broken = png_bytes(img, Phys{11811, 11811, 1});
  // Byte 20 is the first byte of the height: 8 signature bytes, 4 of length, 4 of type and 4 of
  // width come before it.
  broken[20] ^= 0xFF;  // IHDR's CRC no longer matches
  EXPECT_FALSE(png_density(broken));
  EXPECT_FALSE(png_density(Bytes{}));
}

}  // namespace
}  // namespace tq::import
