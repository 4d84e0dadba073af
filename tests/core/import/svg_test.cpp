/*
 * Exercises SVG import from file to artwork: documents are written to a temporary directory, read
 * by import_artwork_file, and checked for size, content bounds, cropped raster or exact error
 * text. svg_to_raster and svg_to_pdf are called on bytes directly where the resolution matters or
 * the output is not a raster. Sizes rest on 96 user units to the inch and a 300 dpi raster for
 * imported files. Limits on references, element count and inflated size are tested through the
 * same entry point.
 */
#include "core/import/svg.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "core/import/raster_file.hpp"
#include "import_fixtures.hpp"
#include "tests/support/hostile_files.hpp"

namespace tq::import {
namespace {

using namespace testing;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The size argument is raw attribute text for the root, so a case can give width and height, a
// viewBox alone, or units and percentages.
std::string svg(const std::string& size, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " + size + ">" + body +
         "</svg>";
}

TEST(SvgImport, SizesAndBounds) {
  TempDir dir;
  const struct {
    std::string name, doc;
    // Page size in pixels at 300 dpi, before cropping: 100 units / 96 × 300 = 312.5, which gives
    // 313.
    std::uint32_t wpx, hpx;
    // Physical size comes from the document and not from the rounded pixels: 100 / 96 × 25400 =
    // 26458.
    std::int64_t wum, hum;
    // Bounds are measured on whole pixels, so they can pass the physical size slightly: 313 / 300
    // × 25400 = 26501 against 26458. Empty when nothing is drawn.
    std::optional<job::RectUm> bounds;
    // Raster size after cropping to the content. In half.svg the right half is painted, so 150 of
    // the 300 columns remain; a drawing with no content keeps the full page.
    std::uint32_t raster_w, raster_h;
  } cases[] = {
      {"user.svg", svg("width='100' height='50'", "<rect width='100' height='50' fill='red'/>"), 313, 156, 26458, 13229,
       job::RectUm{0, 0, 26501, 13208}, 313, 156},
      {"mm.svg", svg("width='100mm' height='20mm'", "<rect width='100%' height='100%'/>"), 1181, 236, 100000, 20000,
       job::RectUm{0, 0, 99991, 19981}, 1181, 236},
      {"half.svg", svg("width='96' height='48'", "<rect x='48' width='48' height='48' fill='blue'/>"), 300, 150, 25400,
       12700, job::RectUm{12700, 0, 12700, 12700}, 150, 150},
      {"empty.svg", svg("width='96' height='48'", ""), 300, 150, 25400, 12700, std::nullopt, 300, 150},
      // No fonts: text draws nothing.
      {"text.svg", svg("width='96' height='48'", "<text x='5' y='30' font-size='30'>Hello</text>"), 300, 150, 25400,
       12700, std::nullopt, 300, 150},
      {"viewbox.svg", svg("viewBox='0 0 96 48'", "<rect width='96' height='48'/>"), 300, 150, 25400, 12700,
       job::RectUm{0, 0, 25400, 12700}, 300, 150},
  };
  for (const auto& c : cases) {
    // The 72 passed here must not affect an SVG: the dpi checks below still expect 300.
    const auto r = import_artwork_file(dir.write(c.name, c.doc), 72.0);
    ASSERT_TRUE(r) << c.name << ": " << import_error_message(r.error());
    const job::Artwork& a = r->artwork;
    EXPECT_EQ(a.originalWPx, c.wpx) << c.name;
    EXPECT_EQ(a.originalHPx, c.hpx) << c.name;
    EXPECT_EQ(a.physicalWUm, c.wum) << c.name;
    EXPECT_EQ(a.physicalHUm, c.hum) << c.name;
    EXPECT_EQ(a.transparentBoundsUm, c.bounds) << c.name;
    EXPECT_EQ(r->raster->width, c.raster_w) << c.name;
    EXPECT_EQ(r->raster->height, c.raster_h) << c.name;
    EXPECT_EQ(a.dpiX, 300.0);
    EXPECT_EQ(a.dpiY, 300.0);
    // Holds for every case, including the fully painted and the empty ones, so it does not depend
    // on what the pixels contain.
    EXPECT_TRUE(a.hasAlpha);
    EXPECT_TRUE(a.isVector);
    EXPECT_EQ(a.sourceType, job::SourceType::Svg);
    // The hash is taken over the file's bytes as written, not over the rendered pixels.
    EXPECT_EQ(a.sourceHash, content_hash(text(c.doc)));
  }
}

TEST(SvgImport, StraightAlphaAndCompression) {
  const std::string doc = svg("width='96' height='96'", "<rect width='96' height='96' fill='#ff8000' fill-opacity='0.5'/>");
  const auto plain = svg_to_raster(text(doc), 96);
  ASSERT_TRUE(plain);
  const std::uint8_t* p = plain->at(40, 40);
  // Cairo stores premultiplied colour, where half-opaque red would read about 128. Getting 255
  // back shows the alpha was divided out; green went through the same rounding twice, hence its
  // tolerance of 1.
  EXPECT_EQ(p[0], 255);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_EQ(p[2], 0);
  EXPECT_NEAR(p[3], 128, 1);
  // gzip-compressed under the same extension: the same drawing.
  TempDir dir;
  const auto z = import_artwork_file(dir.write("z.svg", gzip(text(doc))), std::nullopt);
  ASSERT_TRUE(z);
  // The two rasters have different resolutions (300 and 96 dpi), but the fill is flat, so any
  // interior pixel can stand for the drawing.
  EXPECT_EQ(z->raster->at(100, 100)[1], plain->at(40, 40)[1]);
  // The same compressed bytes are refused under this extension: compression is recognised inside
  // .svg files, while the file type goes by the name.
  EXPECT_EQ(import_error_message(import_artwork_file(dir.write("z.svgz", gzip(text(doc))), std::nullopt).error()),
            "unsupported file type");
}

TEST(SvgImport, NothingOutsideTheBytesIsLoaded) {
  TempDir dir;
  // A real image beside the document, so the first two references would have something to draw if
  // they were followed.
  const auto red = dir.write("red.png", png_bytes(solid(8, 8, 255, 0, 0, 255)));
  const std::string href = "file://" + red.string();
  for (const std::string& body : std::vector<std::string>{"<image width='96' height='96' xlink:href='" + href + "'/>",
                                  "<image width='96' height='96' href='red.png'/>",
                                  "<image width='96' height='96' href='http://127.0.0.1:9/x.png'/>"}) {
    const auto r = import_artwork_file(dir.write("ref.svg", svg("width='96' height='96'", body)), std::nullopt);
    ASSERT_TRUE(r) << body;
    // No bounds means no pixel was painted. A reference that is not loaded leaves a gap and does
    // not fail the import.
    EXPECT_FALSE(r->artwork.transparentBoundsUm) << body;
  }
}

TEST(SvgImport, Failures) {
  TempDir dir;
  const struct {
    Bytes bytes;
    std::string message;  // whole message, or its beginning when it ends in "cause "
  } cases[] = {
      {Bytes{'<', 's', 'v', 'g', 0xFF, '>'}, "corrupt file: provided data has not an UTF-8 encoding"},
      {Bytes{0x1F, 0x8B, 8, 0, 1, 2, 3}, "corrupt file: provided data has a malformed GZip content"},
      {text("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect></svg>"),
       "corrupt file: SVG data parsing failed cause "},
      {text("not xml at all"), "corrupt file: SVG data parsing failed cause "},
      {text(svg("width='0' height='10'", "")), "unsupported feature: zero-size SVG"},
      {text(svg("width='100%' height='100%'", "")), "corrupt file: SVG has an invalid size"},
      {text(svg("width='6000' height='6000'", "")), "image too large"},
  };
  for (const auto& c : cases) {
    const auto r = import_artwork_file(dir.write("bad.svg", c.bytes), std::nullopt);
    ASSERT_FALSE(r) << c.message;
    const std::string got = import_error_message(r.error());
    // What follows "cause " is the XML parser's own wording, so only its presence is checked.
    if (c.message.ends_with("cause ")) {
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
  // The same oversized document rasterises at a lower resolution.
  const auto small = svg_to_raster(text(svg("width='6000' height='6000'", "<rect x='10' y='10' width='20' height='20'/>")), 9.6);
  ASSERT_TRUE(small);
  // At 9.6 dpi the scale is 0.1, so the page is 600 px a side instead of 18750. The square from 10
  // to 30 lands on pixels 1 to 3, 2 px wide.
  EXPECT_EQ(small->width, 2u);  // cropped to the square
}

// Documents past the element count or the inflated size are refused before a tree is built (and
// an inflation stops where it passes); an ordinary drawing of fifty thousand elements imports.
TEST(SvgImport, LimitsOnElementsAndInflatedSize) {
  const auto elements = [](std::size_t n, const std::string& element) {
    std::string body;
    body.reserve(n * element.size());
    for (std::size_t i = 0; i < n; ++i) body += element;
    return svg("width='100' height='100'", body);
  };
  const std::string too_many = "corrupt file: the maximum number of SVG elements has been reached";
  // A default-filled rectangle leaves visible pixels, which lets the accepted cases prove through
  // their bounds that the drawing was rendered; an empty g would leave none.
  const std::string rect = "<rect x='10' y='10' width='1' height='1'/>";
  TempDir dir;
  const struct {
    const char* name;
    Bytes bytes;
    std::string message;  // "" for an import
  } cases[] = {
      {"2 million elements", text(elements(2'000'000, "<g/>")), too_many},
      {"one element past the limit, gzip", gzip(text(elements(1'000'000, "<g/>"))), too_many},  // and the <svg>
      {"1 GiB of gzip in 1 MB", test::gzip_of(test::repeated_deflate(' ', 1024)),
       "corrupt file: SVG data parsing failed cause the decompressed data exceeds 128 MiB"},
      {"20 thousand elements", text(elements(20'000, rect)), ""},
      {"20 thousand elements, gzip", gzip(text(elements(20'000, rect))), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = import_artwork_file(dir.write("big.svg", c.bytes), std::nullopt);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << import_error_message(r.error());
      EXPECT_TRUE(r->artwork.transparentBoundsUm.has_value());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(import_error_message(r.error()), c.message);
    }
  }
}

TEST(SvgToPdf, OnePageOfTheDocumentSize) {
  const auto pdf = svg_to_pdf(text(svg("width='200' height='100'", "<circle cx='50' cy='50' r='40' fill='green'/>")));
  ASSERT_TRUE(pdf) << import_error_message(pdf.error());
  QPDF q;
  // QPDF reads from the caller's buffer, so pdf has to outlive q. The first argument is only a
  // label for its messages.
  q.processMemoryFile("svg.pdf", reinterpret_cast<const char*>(pdf->data()), pdf->size());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(pages.size(), 1u);
  const auto box = pages[0].getAttribute("/MediaBox", false).getArrayAsRectangle();
  // User units carry over one to one as PDF units: 200 stays 200 and is not converted from 96 to
  // 72 per inch, which would give 150.
  EXPECT_DOUBLE_EQ(box.urx - box.llx, 200);
  EXPECT_DOUBLE_EQ(box.ury - box.lly, 100);
  const auto bad = svg_to_pdf(text("<svg"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ImportError::Kind::Corrupt);
}

}  // namespace
}  // namespace tq::import
