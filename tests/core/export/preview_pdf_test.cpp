// The preview raster and the print PDF of one layout agree: placements and rotations drawn by
// compose_sheet_raster match the sheet PDF as pdftoppm renders it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/export/sheet_pdf.hpp"
#include "core/raster/sheet_raster.hpp"
#include "tests/support/pdf_tools.hpp"
#include "tests/support/raster_fixtures.hpp"

namespace tq::output {
namespace {

/// 40 × 20 px: red, green on top; blue, yellow below.
image::RgbaImage quadrants() {
  // The left half is red above blue and the right half is yellow in both rows. No quarter turn or
  // mirror image maps this picture onto itself, so a wrong rotation in either output shows up as
  // whole quadrants of the wrong colour.
  image::RgbaImage img(40, 20);
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool right = x >= 20;
      const bool low = y >= 10;
      const std::uint8_t c[4] = {static_cast<std::uint8_t>(!low || right ? 255 : 0),
                                 static_cast<std::uint8_t>(right ? 255 : 0),
                                 static_cast<std::uint8_t>(low && !right ? 255 : 0), 255};
      std::copy(c, c + 4, img.at(x, y));
    }
  }
  return img;
}

TEST(ComposeAgainstPdf, QuarterTurnsAndPlacementsMatchTheRenderedPdf) {
  const auto art = testing::share(quadrants());
  ItemSources sources{{"q", ItemSource{std::nullopt, RgbaSource{art}}}};
  ItemRasters rasters{{"q", art}};
  // Width and height describe the box after the turn: the 40 × 20 artwork keeps its 2:1 shape, so
  // the 90 and 270 degree entries swap the two sides to 10 × 20 mm.
  const std::vector<job::Placement> placements = {
      {"p0", "q", 0, 0, 5000, 5000, 20000, 10000, 0, false},
      {"p1", "q", 1, 0, 35000, 5000, 10000, 20000, 90, false},
      {"p2", "q", 2, 0, 5000, 35000, 20000, 10000, 180, false},
      {"p3", "q", 3, 0, 55000, 30000, 10000, 20000, 270, false},
  };
  std::vector<const job::Placement*> refs;
  for (const auto& p : placements) refs.push_back(&p);
  SheetPdfInput input;
  input.placements = refs;
  input.sources = &sources;
  input.sheetWidthUm = 80000;
  input.sheetHeightUm = 60000;
  const auto pdf = write_sheet_pdf(input);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  constexpr int kDpi = 100;
  const auto page = testing::render_page(*pdf, kDpi);
  ASSERT_TRUE(page.has_value()) << "pdftoppm did not render the page";

  std::vector<SheetPiece> pieces;
  for (const auto& p : placements) pieces.push_back(*find_placement_artwork(rasters, p));
  const auto sheet = compose_sheet_raster(80000, 60000, kDpi, pieces, ResizeFilter::Nearest);
  ASSERT_TRUE(sheet.has_value());
  ASSERT_NEAR(page->width, static_cast<int>(sheet->width), 1);
  ASSERT_NEAR(page->height, static_cast<int>(sheet->height), 1);

  for (const auto& p : placements) {
    const auto x0 = um_to_px(p.xUm, kDpi), y0 = um_to_px(p.yUm, kDpi);
    const auto x1 = um_to_px(p.xUm + p.wUm, kDpi), y1 = um_to_px(p.yUm + p.hUm, kDpi);
    std::size_t total = 0, differ = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        // The two pages may differ by one pixel in size, as the checks above allow, so positions
        // beyond the PDF page are left out.
        if (static_cast<int>(x) >= page->width || static_cast<int>(y) >= page->height) continue;
        const std::uint8_t* a = sheet->at(x, y);
        const std::uint8_t* b = page->at(static_cast<int>(x), static_cast<int>(y));
        int diff = 0;
        for (int c = 0; c < 3; ++c) {
          // The raster has alpha while the rendered page is opaque, so each channel is first laid
          // over white: alpha 0 gives 255 and alpha 255 gives the channel itself.
          const int over_white = (a[c] * a[3] + 255 * (255 - a[3])) / 255;
          diff = std::max(diff, std::abs(over_white - b[c]));
        }
        ++total;
        // Only a channel off by more than 64 counts. Blended pixels along the quadrant edges are
        // expected, which is why up to 8 % may differ, whereas a wrong turn would change whole
        // quadrants.
        differ += diff > 64;
      }
    }
    ASSERT_GT(total, 0u);
    EXPECT_LT(static_cast<double>(differ) / total, 0.08) << p.id << " rotation " << p.rotationDeg;
  }
}

}  // namespace
}  // namespace tq::output
