#include "core/marks/marks_raster.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/marks/marks_layout.hpp"
#include "core/raster/sheet_raster.hpp"

namespace tq::output {
namespace {

bool black(const image::RgbaImage& r, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = r.at(x, y);
  return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
}

/// The bounding box of the black pixels inside [x0, x1) × [y0, y1): (left, top, right, bottom) inclusive.
std::array<std::uint32_t, 4> black_box(const image::RgbaImage& r, std::uint32_t x0, std::uint32_t y0,
                                       std::uint32_t x1, std::uint32_t y1) {
  std::array<std::uint32_t, 4> box{UINT32_MAX, UINT32_MAX, 0, 0};
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      if (!black(r, x, y)) continue;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
  }
  return box;
}

std::size_t count_black(const image::RgbaImage& r) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) n += black(r, x, y);
  }
  return n;
}

TEST(DrawBitmapText, GlyphsAreTheFontTableAndUnknownCharactersLeaveBlanks) {
  image::RgbaImage r(40, 14);
  draw_bitmap_text(r, "1&a", 0, 0, 2, {0, 0, 0, 255});
  // "1": 04 0C 04 04 04 04 0E at dot 2.
  const std::uint8_t one[7] = {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E};
  const std::uint8_t a[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
  for (std::uint32_t y = 0; y < 14; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const std::uint32_t ch = x / 12;
      const std::uint32_t col = (x % 12) / 2;
      bool dot = false;
      if (col < 5 && ch == 0) dot = one[y / 2] & (0x10 >> col);
      if (col < 5 && ch == 2) dot = a[y / 2] & (0x10 >> col);  // lower case prints upper case
      EXPECT_EQ(black(r, x, y), dot) << x << "," << y;
    }
  }
}

TEST(FillDisc, RadiusOneAndClippingAtNegativePositions) {
  image::RgbaImage r(5, 5);
  fill_disc(r, 2, 2, 1);
  EXPECT_EQ(count_black(r), 5u);
  image::RgbaImage corner(3, 3);
  fill_disc(corner, 0, 0, 2);
  EXPECT_EQ(count_black(corner), 6u);  // (0..2,0) (0..1,1) (0,2)
}

TEST(DrawMarksRaster, CrosshairBarsAreThreePixelsThickAt300Dpi) {
  image::RgbaImage r(600, 500);
  SheetMarks m;
  m.marks = true;
  m.style = RegMarkStyle::Crosshair;
  draw_marks_raster(r, 300, m);
  // px(5) = 59, px(2) = 24: horizontal bar rows 58..60 × columns 35..82, vertical rows 35..82 × 58..60.
  EXPECT_EQ(black_box(r, 0, 0, 120, 120), (std::array<std::uint32_t, 4>{35, 35, 82, 82}));
  EXPECT_TRUE(black(r, 35, 58));
  EXPECT_TRUE(black(r, 82, 60));
  EXPECT_FALSE(black(r, 35, 57));
  EXPECT_FALSE(black(r, 35, 61));
  EXPECT_TRUE(black(r, 58, 35));
  EXPECT_FALSE(black(r, 61, 35));
  EXPECT_EQ(count_black(r), 4u * (3 * 48 * 2 - 9));
  // The bottom-right centre is (600 - 59, 500 - 59).
  EXPECT_TRUE(black(r, 541, 441));
}

TEST(DrawMarksRaster, IcutDiscPairsDownALongSheet) {
  SheetMarks m;
  m.marks = true;
  m.style = RegMarkStyle::Icut;
  // A 1000 mm sheet at 254 dpi (k = 10): disc pairs at 6, 256, 506, 756 and 994 mm.
  image::RgbaImage big(200, 10000);
  draw_marks_raster(big, 254, m);
  std::set<std::uint32_t> centres;
  for (std::uint32_t y = 0; y < big.height; ++y) {
    if (black(big, 60, y) && (y == 0 || !black(big, 60, y - 1))) centres.insert(y + 25);  // top + radius
  }
  EXPECT_EQ(centres, (std::set<std::uint32_t>{60, 2560, 5060, 7560, 9940}));
}

TEST(DrawMarksRaster, GraphtecLeavesTopRightAndSilhouetteBottomRightEmpty) {
  for (const auto& [style, x0, y0] : {std::tuple{RegMarkStyle::Graphtec, 400u, 0u},
                                      std::tuple{RegMarkStyle::Silhouette, 400u, 400u}}) {
    image::RgbaImage r(600, 600);
    SheetMarks m;
    m.marks = true;
    m.style = style;
    draw_marks_raster(r, 300, m);
    EXPECT_EQ(black_box(r, x0, y0, x0 + 200, y0 + 200)[0], UINT32_MAX) << static_cast<int>(style);
    EXPECT_GT(count_black(r), 0u);
  }
}

TEST(DrawMarksRaster, CounterEndsAtTheInsetAndHeaderStartsThere) {
  image::RgbaImage r(1200, 800);
  SheetMarks m;
  m.style = RegMarkStyle::Cricut;  // without registration marks the inset is 1 mm = 12 px
  m.header = "AB";
  m.counter = std::pair{1u, 3u};
  draw_marks_raster(r, 300, m);
  // Header: top-left (12, px(1) = 12), d2 = 3, 21 px high.
  const auto head = black_box(r, 0, 0, 300, 60);
  EXPECT_EQ(head[0], 12u);
  EXPECT_EQ(head[1], 12u);
  EXPECT_EQ(head[3], 32u);
  // Counter "1/3": 3 characters of 18 px from x = 1200 - (12 + 54), so that the advance of the
  // last one ends at 1200 - 12; its glyph rows end 12 px above the bottom edge.
  const auto counter = black_box(r, 1000, 700, 1200, 800);
  EXPECT_EQ(counter[0], 1200u - 12 - 54 + 3);  // "1" has its first dot in column 1
  EXPECT_EQ(counter[2], 1200u - 12 - 3 - 1);   // "3" reaches its column 4
  EXPECT_EQ(counter[3], 800u - 12 - 1);
}

TEST(DrawMarksRaster, GroupLinesAtTheEdgesAndDashes) {
  image::RgbaImage r(100, 50);
  SheetMarks m;
  const std::int64_t h_um = 50 * 100;  // 254 dpi: 100 µm per pixel
  m.groupBoundariesUm = {0, h_um, 1000, -500, 10 * h_um};
  draw_marks_raster(r, 254, m);
  EXPECT_TRUE(black(r, 0, 0));
  EXPECT_FALSE(black(r, 0, 1));
  EXPECT_TRUE(black(r, 0, 49));
  EXPECT_FALSE(black(r, 0, 48));
  EXPECT_TRUE(black(r, 0, 9));
  EXPECT_TRUE(black(r, 0, 10));
  // Dash 40 px, period 60 px.
  EXPECT_TRUE(black(r, 39, 10));
  EXPECT_FALSE(black(r, 40, 10));
  EXPECT_FALSE(black(r, 59, 10));
  EXPECT_TRUE(black(r, 60, 10));
}

TEST(DrawMarksRaster, QrModulesAndPieceQrFit) {
  const std::string payload = "TQ:JOB:1";
  const auto qr = qr_matrix(payload);
  ASSERT_TRUE(qr.has_value());
  image::RgbaImage r(qr->n * 3 + 4, qr->n * 3 + 4);
  draw_qr_raster(r, payload, 2, 2, 3);
  for (std::uint32_t i = 0; i < qr->n; ++i) {
    for (std::uint32_t j = 0; j < qr->n; ++j) {
      EXPECT_EQ(black(r, 2 + j * 3 + 1, 2 + i * 3 + 2), qr->dark(i, j));
    }
  }
  // Piece QRs at 254 dpi: module px(0.4) = 4, margin px(1) = 10.
  image::RgbaImage sheet(1000, 1000);
  SheetMarks m;
  const std::int64_t side = (2 * 10 + qr->n * 4) * 100;
  m.pieceQrs = {{payload, 0, 0, side, side}, {payload, 50000, 0, side - 100, side}};
  draw_marks_raster(sheet, 254, m);
  const auto box = black_box(sheet, 0, 0, 490, 1000);
  EXPECT_EQ(box[0], 10u);
  EXPECT_EQ(box[3], side / 100 - 10 - 1);
  EXPECT_EQ(black_box(sheet, 490, 0, 1000, 1000)[0], UINT32_MAX);  // one pixel too narrow
}

TEST(DrawMarksRaster, EverythingOnATinyRasterIsClipped) {
  // Every mark reaches past a 3 × 2 raster on all sides: what is left of them covers it in opaque
  // black, at the smallest and the largest resolution, and the raster keeps its size.
  image::RgbaImage black(3, 2);
  for (std::size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 255;
  SheetMarks m;
  m.marks = true;
  m.fotoba = true;
  m.header = "HEADER";
  m.counter = std::pair{2u, 9u};
  m.qr = "TQ:X:1";
  m.barcode = "TQ-X-1";
  m.groupBoundariesUm = {100};
  m.labels = {{-5000, -5000, "LABEL"}};
  for (const RegMarkStyle s : {RegMarkStyle::Crosshair, RegMarkStyle::Roland, RegMarkStyle::Icut,
                               RegMarkStyle::Cricut, RegMarkStyle::MimakiType1}) {
    m.style = s;
    for (const std::uint32_t dpi : {6u, 1200u}) {
      image::RgbaImage r(3, 2);
      draw_marks_raster(r, dpi, m);
      EXPECT_EQ(r, black) << static_cast<int>(s) << " at " << dpi << " dpi";
    }
  }
}

TEST(RenderMarksOverlay, NothingWithoutMarksElseATransparentRasterWithThem) {
  ExportOptions options;
  const job::Sheet sheet{0, 100000, 50000, 0};
  const auto none = render_marks_overlay(options, sheet, 254);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  options.decorations.marks = true;
  options.sheets = {sheet};
  const auto some = render_marks_overlay(options, sheet, 254);
  ASSERT_TRUE(some.has_value() && some->has_value());
  EXPECT_EQ((*some)->width, 1000u);
  EXPECT_EQ((*some)->height, 500u);
  EXPECT_GT(count_black(**some), 0u);
  EXPECT_EQ((*some)->at(500, 250)[3], 0);
}

}  // namespace
}  // namespace tq::output
