/*
 * Checks how JPEG, TIFF and RGBA rasters become PDF image objects, from the format probes down to
 * the compressed planes. Input is built in memory from marker helpers, a TIFF fixture writer and
 * seeded pixel generators, apart from one TIFF read from disk, so runs repeat exactly. The
 * embedding tests pass a source to raster_to_image_xobject, then look up the stored stream and
 * compare its dictionary and data. The colour fill under transparent pixels is pinned in a chain:
 * a plain reference checks the whole-plane fill, which in turn checks the row fill and the image
 * preparation.
 */
#include "core/pdf/flate.hpp"
#include "core/pdf/raster_embed.hpp"
#include "core/pdf/transparent_fill.hpp"
#include "core/raster_formats/raster_probe.hpp"
#include "tests/support/tiff_fixture.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace tq::output {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- JPEG marker sequences ---------------------------------------------------------------------

Bytes segment(std::uint8_t marker, const Bytes& payload) {
  // The two length bytes are big-endian and count themselves but not the marker, hence the + 2:
  // kDht has a 4-byte payload and so gets 00 06.
  Bytes s{0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8), static_cast<std::uint8_t>(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}
// Frame payload in JPEG order, height before width: 640 x 480 with three components begins 08 01
// E0 02 80 03. One component entry follows whatever `comps` says, so these frames serve header
// parsing and could not be decoded.
Bytes sof(std::uint8_t marker, std::uint16_t w, std::uint16_t h, std::uint8_t comps) {
  return segment(marker, {8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
                          static_cast<std::uint8_t>(w), comps, 1, 0x11, 0});
}
// Where this segment stands matters: ahead of the frame it turns the last JpegProbe field true,
// and with four components it makes the embedding add a Decode array.
const Bytes kAdobe = segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
const Bytes kApp0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes kDht = segment(0xC4, {0, 1, 2, 3});
const Bytes kScan = segment(0xDA, {1, 1, 0, 0, 63, 0});
const Bytes kTail{0x12, 0x34, 0xFF, 0xD9};

Bytes jpeg(std::initializer_list<Bytes> parts) {
  Bytes b{0xFF, 0xD8};
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  b.insert(b.end(), kTail.begin(), kTail.end());
  return b;
}

TEST(ProbeJpeg, MarkerWalkCases) {
  struct Case {
    const char* what;
    Bytes data;
    std::optional<JpegProbe> want;
  };
  // Some cases pin limits of the walk. An Adobe segment after the frame does not count, so the
  // answer is settled at the frame. D0 stands alone without a length. C4 lies inside the C0 to CF
  // range but is no frame, while CF is. The short frame ends before its component count, the
  // length 0x1000 claims 4096 bytes where only a few remain, and a length of 0 cannot even cover
  // its own two bytes.
  const Case cases[] = {
      {"baseline RGB", jpeg({kApp0, kDht, sof(0xC0, 640, 480, 3), kScan}), JpegProbe{640, 480, 3, false}},
      {"Adobe CMYK", jpeg({kAdobe, sof(0xC2, 10, 20, 4), kScan}), JpegProbe{10, 20, 4, true}},
      {"Adobe after frame", jpeg({sof(0xC1, 10, 20, 4), kAdobe, kScan}), JpegProbe{10, 20, 4, false}},
      {"fill bytes and RST", jpeg({Bytes{0xFF, 0xFF, 0xD0}, sof(0xC0, 1, 1, 1)}), JpegProbe{1, 1, 1, false}},
      {"DHT is not a frame", jpeg({kDht, sof(0xCF, 2, 3, 2)}), JpegProbe{2, 3, 2, false}},
      {"scan before frame", jpeg({kApp0, kScan, sof(0xC0, 1, 1, 3)}), std::nullopt},
      {"five bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, std::nullopt},
      {"no SOI", Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, std::nullopt},
      {"short frame", jpeg({segment(0xC0, {8, 0, 1, 0, 1})}), std::nullopt},
      {"segment past end", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x00, 1, 2}, std::nullopt},
      {"zero length", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 1, 2}, std::nullopt},
      {"no marker byte", Bytes{0xFF, 0xD8, 0x00, 0xE0, 0x00, 0x04, 1, 2}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_jpeg(c.data), c.want) << c.what;
}

// A missing object or one of another type records a failure and yields a shared empty stream, so
// the caller can go on without a null check. Otherwise the result refers to what the document
// holds, so keep the document alive while using it.
const pdf::Stream& stream_of(const pdf::Document& d, pdf::Ref r) {
  static const pdf::Stream empty;
  const pdf::Value* v = d.get(r);
  const pdf::Stream* s = v ? v->as<pdf::Stream>() : nullptr;
  if (!s) ADD_FAILURE() << "no stream " << r.number;
  return s ? *s : empty;
}

// Joins the keys in stored order, so comparing the result pins the order of the dictionary entries
// as well as which ones are present.
std::string key_list(const pdf::Dict& d) {
  std::string out;
  for (const auto& [k, v] : d.entries) out += (out.empty() ? "" : " ") + k;
  return out;
}

TEST(RasterToImage, JpegIsEmbeddedUnchanged) {
  struct Case {
    Bytes data;
    const char* colour_space;
    bool decode;
  };
  // Only the component count and the Adobe segment differ. Decode appears just for four components
  // with Adobe; three components with Adobe get none, and a two-component file is still labelled
  // DeviceRGB.
  const Case cases[] = {
      {jpeg({kAdobe, sof(0xC0, 8, 4, 4), kScan}), "DeviceCMYK", true},
      {jpeg({sof(0xC0, 8, 4, 4), kScan}), "DeviceCMYK", false},
      {jpeg({kAdobe, sof(0xC0, 8, 4, 3), kScan}), "DeviceRGB", false},
      {jpeg({sof(0xC0, 8, 4, 2), kScan}), "DeviceRGB", false},
      {jpeg({sof(0xC0, 8, 4, 1), kScan}), "DeviceGray", false},
  };
  for (const auto& c : cases) {
    pdf::Document doc;
    auto r = raster_to_image_xobject(doc, JpegSource{std::make_shared<const Bytes>(c.data)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 8u);
    EXPECT_EQ(r->height, 4u);
    const pdf::Stream& s = stream_of(doc, r->ref);
    // The JPEG file itself is the stream data, byte for byte, which is why the filter must be
    // DCTDecode.
    EXPECT_EQ(s.data, c.data);
    EXPECT_EQ(*s.dict.get("ColorSpace"), pdf::name(c.colour_space));
    EXPECT_EQ(*s.dict.get("Filter"), pdf::name("DCTDecode"));
    EXPECT_EQ(s.dict.has("Decode"), c.decode);
    if (c.decode) {
      // Each 1, 0 pair reverses one of the four channels, so a stored 0 reads as full ink and 255
      // as none.
      EXPECT_EQ(*s.dict.get("Decode"), pdf::Value(pdf::Array{1, 0, 1, 0, 1, 0, 1, 0}));
    }
  }
  // A scan with no frame before it has no dimensions to use. The failure must leave the document
  // untouched: next_number() still being 1 shows that no object number was taken.
  pdf::Document doc;
  auto bad = raster_to_image_xobject(doc, JpegSource{std::make_shared<const Bytes>(jpeg({kScan}))});
  ASSERT_FALSE(bad);
  EXPECT_EQ(pdf_source_error_message(bad.error()), "bad PDF: not a valid JPEG");
  EXPECT_EQ(doc.next_number(), 1u);
}

// ---- TIFF fixtures written with libtiff ------------------------------------------------------

Bytes write_tiff(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits, std::uint32_t w, std::uint32_t h,
                 bool extra_alpha = false) {
  // Each byte is row * 16 + its offset in the row, cut to 8 bits, so a decoded byte tells where it
  // came from. In a 5-pixel CMYK row, offset 3 of row 1 is 19.
  Bytes out = tq::testing::tiff_bytes({photometric, samples, bits, w, h, COMPRESSION_LZW, false, extra_alpha},
                                      [](std::uint32_t y, std::size_t i) { return static_cast<std::uint8_t>(y * 16 + i); });
  // EXPECT rather than ASSERT, because gtest's fatal checks can only be used in functions
  // returning void.
  EXPECT_FALSE(out.empty());
  return out;
}

TEST(RasterToImage, TiffColourTypes) {
  struct Case {
    Bytes data;
    const char* type;
    bool probe;
    const char* error;  // null: embeds
  };
  // A true probe is no promise that the image embeds: CMYKA(8) and CMYK(16) are both recognised by
  // probe_tiff_color and still refused by the embedding, with the colour type in the message.
  const Case cases[] = {
      {write_tiff(PHOTOMETRIC_SEPARATED, 4, 8, 5, 3), "CMYK(8)", true, nullptr},
      {write_tiff(PHOTOMETRIC_SEPARATED, 5, 8, 5, 3, true), "CMYKA(8)", true, "bad PDF: unsupported TIFF color type: CMYKA(8)"},
      {write_tiff(PHOTOMETRIC_SEPARATED, 4, 16, 5, 3), "CMYK(16)", true, "bad PDF: unsupported TIFF color type: CMYK(16)"},
      {write_tiff(PHOTOMETRIC_RGB, 3, 8, 5, 3), "RGB(8)", false, "bad PDF: unsupported TIFF color type: RGB(8)"},
      {write_tiff(PHOTOMETRIC_MINISBLACK, 1, 8, 5, 3), "L(8)", false, "bad PDF: unsupported TIFF color type: L(8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(tiff_color_type(c.data), std::string(c.type));
    EXPECT_EQ(probe_tiff_color(c.data), c.probe);
    pdf::Document doc;
    auto r = raster_to_image_xobject(doc, TiffSource{std::make_shared<const Bytes>(c.data)});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(pdf_source_error_message(r.error()), c.error);
      continue;
    }
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << pdf_source_error_message(r.error());
    EXPECT_EQ(r->width, 5u);
    EXPECT_EQ(r->height, 3u);
    const pdf::Stream& s = stream_of(doc, r->ref);
    EXPECT_EQ(key_list(s.dict), "Type Subtype Width Height ColorSpace BitsPerComponent Filter");
    // The decoded plane is 5 * 3 * 4 = 60 bytes. The 8 spare bytes let a slightly longer stream
    // decompress and be caught by the length check instead of ending as a buffer error.
    Bytes cmyk(5 * 3 * 4 + 8);
    uLongf len = static_cast<uLongf>(cmyk.size());
    ASSERT_EQ(uncompress(cmyk.data(), &len, s.data.data(), static_cast<uLong>(s.data.size())), Z_OK);
    ASSERT_EQ(len, 60u);
    EXPECT_EQ(cmyk[0], 0);
    EXPECT_EQ(cmyk[20 + 3], 16 + 3);  // second row, K of the first pixel
  }
  // A little-endian TIFF signature followed by three bytes, one short of the four-byte directory
  // offset, so even the header is incomplete.
  const Bytes junk{'I', 'I', 42, 0, 1, 2, 3};
  EXPECT_FALSE(probe_tiff_color(junk));
  pdf::Document doc;
  auto r = raster_to_image_xobject(doc, TiffSource{std::make_shared<const Bytes>(junk)});
  ASSERT_FALSE(r);
  EXPECT_FALSE(pdf_source_error_message(r.error()).empty());
}

TEST(RasterToImage, TruncatedTiffFailsWithoutCrashing) {
  Bytes data = write_tiff(PHOTOMETRIC_SEPARATED, 4, 8, 64, 64);
  data.resize(data.size() / 2);
  pdf::Document doc;
  EXPECT_FALSE(raster_to_image_xobject(doc, TiffSource{std::make_shared<const Bytes>(data)}));
  EXPECT_EQ(doc.next_number(), 1u);
}

// A 406-byte CMYK TIFF whose header claims 60000 x 60000 pixels (14.4 GB decoded).
TEST(RasterToImage, TiffBeyondTheDecodeBudgetFailsBeforeAllocating) {
  std::ifstream f(TQ_SOURCE_DIR "/fuzz/regressions/fuzz_tiff/huge-dimensions.tif", std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as no bytes; stopping here keeps a missing fixture apart
  // from a real result.
  ASSERT_FALSE(data.empty());
  // The colour type is still readable and is one that embeds, so the failure below comes from the
  // size and not from the colour.
  EXPECT_EQ(tiff_color_type(data), std::string("CMYK(8)"));
  pdf::Document doc;
  auto r = raster_to_image_xobject(doc, TiffSource{std::make_shared<const Bytes>(data)});
  ASSERT_FALSE(r);
  EXPECT_EQ(pdf_source_error_message(r.error()), "bad PDF: TIFF image too large");
  EXPECT_EQ(doc.next_number(), 1u);
}

// ---- RGBA ---------------------------------------------------------------------------------

std::shared_ptr<image::RgbaImage> raster(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> fill) {
  auto img = std::make_shared<image::RgbaImage>(w, h);
  for (std::size_t i = 0; i < img->pixels.size(); i += 4) std::copy(fill.begin(), fill.end(), img->pixels.begin() + i);
  return img;
}

// Room for one byte more than the expected `n`: a stream one byte too long comes back as n + 1
// bytes, and a longer one fails in uncompress. Callers see the true length through the resize.
Bytes inflate(const Bytes& z, std::size_t n) {
  Bytes out(n + 1);
  uLongf len = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &len, z.data(), static_cast<uLong>(z.size())), Z_OK);
  out.resize(len);
  return out;
}

TEST(RasterToImage, SoftMaskOnlyWhenNotFullyOpaque) {
  {
    pdf::Document doc;
    auto r = raster_to_image_xobject(doc, RgbaSource{raster(4, 3, {10, 20, 30, 255})});
    ASSERT_TRUE(r);
    // An opaque raster costs a single object: the image is number 1 and 2 is the next one free.
    EXPECT_EQ(r->ref.number, 1u);
    EXPECT_EQ(doc.next_number(), 2u);
    const pdf::Stream& s = stream_of(doc, r->ref);
    EXPECT_EQ(key_list(s.dict), "Type Subtype Width Height ColorSpace BitsPerComponent Filter");
    EXPECT_EQ(inflate(s.data, 36), Bytes(std::initializer_list<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30,
                                                                          10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30,
                                                                          10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
  }
  auto img = raster(4, 3, {10, 20, 30, 255});
  // The last pixel of the 4 x 3 raster, one step below opaque: the smallest departure that must
  // still produce a mask, placed where a scan that stops early would miss it.
  img->at(3, 2)[3] = 254;
  pdf::Document doc;
  auto r = raster_to_image_xobject(doc, RgbaSource{img});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ref.number, 2u);  // the soft mask comes first
  const pdf::Stream& s = stream_of(doc, r->ref);
  EXPECT_EQ(key_list(s.dict), "Type Subtype Width Height ColorSpace BitsPerComponent Filter SMask");
  const pdf::Stream& mask = stream_of(doc, pdf::Ref{1, 0});
  EXPECT_EQ(*mask.dict.get("ColorSpace"), pdf::name("DeviceGray"));
  const Bytes alpha = inflate(mask.data, 12);
  EXPECT_EQ(alpha.back(), 254);
  EXPECT_EQ(alpha.front(), 255);
}

TEST(BleedTransparentColour, FillsFromNeighbours) {
  // Only the middle pixel is visible: every colour ends equal to it, alpha untouched.
  auto img = raster(5, 4, {0, 0, 0, 0});
  std::uint8_t* mid = img->at(2, 1);
  mid[0] = 200, mid[1] = 100, mid[2] = 50, mid[3] = 128;
  Bytes rgb = split_rgb_plane(*img);
  const Bytes alpha = split_alpha_plane(*img);
  // By the rules spelled out in reference_bleed, the forward pass spreads the colour right and
  // downwards from pixel (2, 1), and the backward pass then reaches row 0 and what is left on the
  // left side.
  bleed_transparent_colour(rgb, alpha, 5, 4);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(rgb[i * 3], 200) << i;
    EXPECT_EQ(rgb[i * 3 + 1], 100) << i;
    EXPECT_EQ(rgb[i * 3 + 2], 50) << i;
  }
  EXPECT_EQ(alpha, split_alpha_plane(*img));

  // Fully transparent: colours stay as they were.
  auto clear = raster(3, 2, {9, 8, 7, 0});
  // One pixel is made to differ, since in a plane of a single colour a wrongly made copy would go
  // unnoticed.
  clear->at(0, 0)[0] = 1;
  Bytes rgb2 = split_rgb_plane(*clear);
  const Bytes before = rgb2;
  bleed_transparent_colour(rgb2, split_alpha_plane(*clear), 3, 2);
  EXPECT_EQ(rgb2, before);

  // Two visible pixels: the forward pass carries the left one rightwards and down first.
  auto two = raster(3, 1, {0, 0, 0, 0});
  two->at(0, 0)[0] = 10, two->at(0, 0)[3] = 255;
  two->at(2, 0)[0] = 30, two->at(2, 0)[3] = 255;
  Bytes rgb3 = split_rgb_plane(*two);
  bleed_transparent_colour(rgb3, split_alpha_plane(*two), 3, 1);
  // Index 3 is the red of the middle pixel. Both neighbours could supply it; a backward pass run
  // first would give 30.
  EXPECT_EQ(rgb3[3], 10);
}

// The planes against the pixels read one by one, at widths around the 16 pixels split at a time,
// and the opaque answer with a single alpha below 255 in the vector part or in the tail.
TEST(SplitRgbaPlanes, MatchesThePixelsAtEveryWidth) {
  std::uint32_t s = 5;
  for (std::uint32_t w : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 50u}) {
    SCOPED_TRACE(w);
    image::RgbaImage img(w, 3);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      // Alpha stays 255 so that the only hole is the one set below.
      img.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(s >> 24);
    }
    const std::size_t n = std::size_t{w} * 3;
    // At width 17 there are 51 pixels, and the last one, 50, falls after the last full group of
    // 16; at width 16 the last one, 47, falls inside a full group.
    for (std::size_t hole : {n, std::size_t{0}, n / 2, n - 1}) {  // n: every pixel opaque
      image::RgbaImage px = img;
      if (hole < n) px.pixels[hole * 4 + 3] = 254;
      // Filled with 0xEE, a value no alpha here has, so that an alpha byte left unwritten shows up
      // as a mismatch.
      Bytes rgb(n * 3, 0xEE), alpha(n, 0xEE);
      EXPECT_EQ(split_rgba_planes(px, rgb, alpha), hole == n) << hole;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(rgb[i * 3], px.pixels[i * 4]) << i;
        ASSERT_EQ(rgb[i * 3 + 1], px.pixels[i * 4 + 1]) << i;
        ASSERT_EQ(rgb[i * 3 + 2], px.pixels[i * 4 + 2]) << i;
        ASSERT_EQ(alpha[i], px.pixels[i * 4 + 3]) << i;
      }
    }
  }
}

// The colour fill read straight from its rules, pixel by pixel, to check the fast one against.
void reference_bleed(Bytes& rgb, const Bytes& alpha, std::size_t w, std::size_t h) {
  // `set` marks pixels that have a colour to give: the visible ones at first, then also each one
  // filled. A colour can thus travel across many pixels within one pass.
  std::vector<bool> set(w * h);
  std::size_t count = 0;
  for (std::size_t i = 0; i < w * h; ++i) count += (set[i] = alpha[i] != 0);
  // With nothing visible there is no colour to spread, and with everything visible there is
  // nothing to fill.
  if (count == 0 || count == w * h) return;
  // The first candidate that has a colour wins, so the order of each list is part of the rules. If
  // none has one, the pixel stays unset and a later pass may fill it.
  auto take = [&](std::size_t i, std::initializer_list<std::ptrdiff_t> candidates) {
    for (const std::ptrdiff_t c : candidates) {
      if (c >= 0 && set[static_cast<std::size_t>(c)]) {
        std::copy_n(rgb.begin() + c * 3, 3, rgb.begin() + static_cast<std::ptrdiff_t>(i) * 3);
        set[i] = true;
        return;
      }
    }
  };
  // Gives -1 for a neighbour outside the grid. At x = 0 the callers' x - 1 wraps round, which does
  // no harm because `exists` is false and the index is never formed.
  auto at = [&](std::size_t x, std::size_t y, bool exists) { return exists ? static_cast<std::ptrdiff_t>(y * w + x) : -1; };
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (set[i]) continue;
      // Forward pass: the top row looks only left, the first column looks up and then up-right,
      // and other pixels look left, up, up-left and up-right. These have all been visited before
      // the current pixel.
      if (y == 0) take(i, {at(x - 1, 0, x > 0)});
      else if (x == 0) take(i, {at(0, y - 1, true), at(1, y - 1, w > 1)});
      else take(i, {at(x - 1, y, true), at(x, y - 1, true), at(x - 1, y - 1, true), at(x + 1, y - 1, x + 1 < w)});
    }
  }
  // The backward pass takes what the forward one could not reach. In a row of three with only the
  // last pixel visible, it fills the middle from the right and then the first from the middle. The
  // bottom row looks only right; the others look right, below, below-right and below-left. Testing
  // before the decrement lets the unsigned counters stop at 0.
  for (std::size_t y = h; y-- > 0;) {
    for (std::size_t x = w; x-- > 0;) {
      const std::size_t i = y * w + x;
      if (set[i]) continue;
      if (y == h - 1) take(i, {at(x + 1, y, x + 1 < w)});
      else take(i, {at(x + 1, y, x + 1 < w), at(x, y + 1, true), at(x + 1, y + 1, x + 1 < w), at(x - 1, y + 1, x > 0)});
    }
  }
}

TEST(BleedTransparentColour, MatchesThePixelByPixelRules) {
  struct Case {
    std::uint32_t w, h;
    int percent_visible;  // of the pixels, placed at random
  };
  for (const Case c : {Case{1, 1, 50}, Case{1, 37, 10}, Case{37, 1, 10}, Case{2, 2, 30}, Case{9, 7, 3},
                       Case{64, 48, 1}, Case{64, 48, 50}, Case{133, 71, 95}, Case{200, 3, 2}}) {
    // The seed comes from the case alone, so a failing grid can be made again exactly.
    std::uint32_t seed = c.w * 7919 + c.h * 104729 + static_cast<std::uint32_t>(c.percent_visible);
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    Bytes rgb(std::size_t{c.w} * c.h * 3), alpha(std::size_t{c.w} * c.h);
    for (auto& b : rgb) b = static_cast<std::uint8_t>(next() >> 24);
    // Visible pixels get an alpha from 1 to 255, never 0, so that faint ones are also treated as
    // sources of colour.
    for (auto& a : alpha) a = static_cast<int>(next() % 100) < c.percent_visible ? static_cast<std::uint8_t>(1 + next() % 255) : 0;
    // A fully transparent row and column, where the grid allows, so fills cross them.
    if (c.h > 2) std::fill_n(alpha.begin() + c.w, c.w, 0);
    // Both fills start from the same random colours, including those under transparent pixels, so
    // a pixel that one of them skips is likely to show.
    Bytes expected = rgb;
    reference_bleed(expected, alpha, c.w, c.h);
    bleed_transparent_colour(rgb, alpha, c.w, c.h);
    EXPECT_EQ(rgb, expected) << c.w << " x " << c.h << " at " << c.percent_visible << "%";
  }
}

// A raster whose alpha has the shapes the fill treats apart: transparent rows at the top, a
// transparent wedge on the left that narrows downwards, and scattered visible pixels elsewhere
// (`percent_visible` of them).
image::RgbaImage wedge_raster(std::uint32_t w, std::uint32_t h, std::uint32_t top_rows, int percent_visible,
                              std::uint32_t seed) {
  image::RgbaImage img(w, h);
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(next() >> 24), p[1] = static_cast<std::uint8_t>(next() >> 24);
      p[2] = static_cast<std::uint8_t>(next() >> 24);
      // With w = 40 and 5 top rows the bound is 25: row 5 is clear for x below 20, row 15 for x
      // below 10, and from row 25 on the wedge is gone. It stays clear even at 100 percent
      // visible.
      const bool wedge = x + y < w / 2 + top_rows;
      const bool visible = y >= top_rows && !wedge && static_cast<int>(next() % 100) < percent_visible;
      p[3] = visible ? static_cast<std::uint8_t>(1 + next() % 255) : 0;
    }
  }
  return img;
}

// The fill made row by row, each row alone, against the fill of the whole plane.
TEST(RowFill, MatchesTheWholePlaneFill) {
  struct Case {
    std::uint32_t w, h, top_rows;
    int percent_visible;
  };
  // Includes grids with no visible pixel at all, reached in two ways: 7 x 7 with all 7 rows clear,
  // and 16 x 12 at 0 percent.
  for (const Case c : {Case{1, 1, 0, 100}, Case{1, 9, 3, 50}, Case{9, 1, 0, 20}, Case{2, 2, 1, 100}, Case{7, 7, 7, 50},
                       Case{16, 12, 0, 0}, Case{16, 12, 2, 1}, Case{40, 30, 0, 5}, Case{40, 30, 5, 60}, Case{97, 61, 3, 99},
                       Case{64, 64, 0, 100}}) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << ", " << c.top_rows << " clear rows, " << c.percent_visible << "%");
    const image::RgbaImage img = wedge_raster(c.w, c.h, c.top_rows, c.percent_visible, c.w * 31 + c.h);
    Bytes expected = split_rgb_plane(img);
    bleed_transparent_colour(expected, split_alpha_plane(img), c.w, c.h);
    std::vector<std::uint32_t> first(c.h);
    // The first visible x of every row is collected before RowFill is built, since the fill of one
    // row may depend on other rows.
    for (std::uint32_t y = 0; y < c.h; ++y) first[y] = first_visible_x(img, y);
    const RowFill fill(img, first);
    Bytes rgb(std::size_t{c.w} * 3), alpha(c.w);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      // The buffers hold a single row and are overwritten each time, so fill_row cannot copy from
      // filled neighbour rows as the whole-plane fill does.
      split_rgba_row(img, y, rgb.data(), alpha.data());
      fill.fill_row(y, rgb.data(), alpha.data());
      ASSERT_TRUE(std::equal(rgb.begin(), rgb.end(), expected.begin() + std::ptrdiff_t{y} * c.w * 3)) << "row " << y;
    }
  }
}

// An RGBA image of several compressed pieces, rows crossing their bounds, made without its planes:
// the same streams as those of the planes made whole (split, colour filled in, compressed).
TEST(RasterToImage, RgbaImageOfSeveralPiecesMatchesItsWholePlanes) {
  for (const int percent : {0, 40, 100}) {
    SCOPED_TRACE(percent);
    // 2111 x 2099 gives 4,430,989 alpha bytes, just over one 4 MiB piece. Neither 2111 nor its
    // triple divides the piece size, so piece bounds fall inside rows.
    auto img = std::make_shared<image::RgbaImage>(wedge_raster(2111, 2099, 7, percent, 5));
    // wedge_raster leaves its top rows and wedge transparent even at 100 percent, so the opaque
    // case has to overwrite every alpha.
    if (percent == 100) {
      for (std::size_t i = 3; i < img->pixels.size(); i += 4) img->pixels[i] = 255;
    }
    Bytes rgb = split_rgb_plane(*img);
    const Bytes alpha = split_alpha_plane(*img);
    // Guards the premise of the test: if the piece size grew beyond this image, the mask would no
    // longer cross a piece bound.
    ASSERT_GT(alpha.size(), kFlatePieceBytes);
    bleed_transparent_colour(rgb, alpha, img->width, img->height);
    auto made = prepare_raster_image(RgbaSource{img});
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->image.data == flate_stream(rgb));
    ASSERT_EQ(made->mask.has_value(), percent != 100);
    if (made->mask) {
      EXPECT_TRUE(made->mask->data == flate_stream(alpha));
    }
  }
}

TEST(RasterToImage, FullyTransparentRasterGetsAZeroMask) {
  pdf::Document doc;
  auto r = raster_to_image_xobject(doc, RgbaSource{raster(3, 3, {5, 6, 7, 0})});
  ASSERT_TRUE(r);
  const pdf::Stream& mask = stream_of(doc, pdf::Ref{1, 0});
  EXPECT_EQ(inflate(mask.data, 9), Bytes(9, 0));
  // With no visible pixel to take a colour from, the image keeps its own, here a red of 5.
  EXPECT_EQ(inflate(stream_of(doc, r->ref).data, 27)[0], 5);
}

TEST(RgbaPreparation, GivesBackItsPlanesAsItGoesAndMakesTheSameStreams) {
  // 1800 x 1700 pixels: a colour plane of three 4 MiB pieces, a mask of one. Flat colour with a
  // transparent band and a patch of noise, so that the pieces compress differently.
  const std::uint32_t w = 1800, h = 1700;
  auto img = raster(w, h, {40, 90, 200, 255});
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = img->at(x, y);
      if (y >= 300 && y < 340) px[3] = 0;
      // Colour rows are 5400 bytes, so row 1200 starts at byte 6,480,000, in the second piece. The
      // noise therefore touches the second and third pieces and leaves the first flat.
      if (y >= 1200 && x < 900) {
        seed = seed * 1103515245u + 12345u;
        px[0] = static_cast<std::uint8_t>(seed >> 16);
      }
    }
  }
  const std::size_t n = std::size_t{w} * h;

  // The stages run in a fixed order: split all bands, start and compress the mask, fill the
  // colours, start and compress the colour pieces, finish. The mask comes before fill() because
  // that step gives back the alpha plane.
  RgbaPreparation steps(img, false);
  for (std::size_t k = 0; k < steps.bands(); ++k) steps.split_band(k);
  const std::size_t masks = steps.start_mask();
  ASSERT_EQ(masks, 1u);
  steps.deflate_mask_piece(0);
  const std::size_t after_fill = steps.fill();
  EXPECT_GT(after_fill, n / 2);  // the alpha plane, less its small compressed mask
  EXPECT_LE(after_fill, n);
  const std::size_t pieces = steps.start_colour();
  ASSERT_EQ(pieces, 3u);
  std::size_t given = 0;
  // Out of order: each piece gives back its own part of the plane.
  for (const std::size_t k : {2u, 0u, 1u}) {
    const std::size_t back = steps.deflate_colour_piece(k);
    // No piece may give back more than its own share: 4 MiB for the first two, and 9,180,000 -
    // 8,388,608 = 791,392 bytes for the last.
    EXPECT_LE(back, std::min(kFlatePieceBytes, 3 * n - k * kFlatePieceBytes)) << k;
    given += back;
  }
  EXPECT_GT(given, 0u);
  PreparedImage staged = steps.finish();

  // The same image prepared in one call is the yardstick: working in stages, and compressing the
  // pieces out of order, must not change a byte of either stream.
  auto whole = prepare_raster_image(RgbaSource{img});
  ASSERT_TRUE(whole);
  ASSERT_TRUE(staged.mask && whole->mask);
  EXPECT_EQ(staged.image.data, whole->image.data);
  EXPECT_EQ(staged.mask->data, whole->mask->data);
  EXPECT_EQ(inflate(staged.image.data, 3 * n).size(), 3 * n);
}

}  // namespace
}  // namespace tq::output
