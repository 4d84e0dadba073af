/*
 * Checks the sheet PDF writer from its exact bytes to its rendered look. Structure tests build
 * placements and item sources, call write_sheet_pdf and take the result apart with parse, which
 * returns the decoded content stream beside the literal object text. Further tests require
 * byte-identical files whether one thread or many prepare the images, or SheetImageQueue makes
 * them ahead. Rendering tests send the file through pdftoppm and classify the colour at millimetre
 * positions. The input points at the sources and placements rather than owning them, so both must
 * outlive the write.
 */
#include "core/export/sheet_pdf.hpp"

#include "core/export/export_ahead.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "core/export/export_ahead.hpp"
#include "core/pdf/pdf.hpp"
#include "tests/support/pdf_tools.hpp"

namespace tq::output {
namespace {

namespace tt = output::testing;

// ---- Fixtures: one artwork in three source kinds, quadrants red, green / blue, yellow ----------

constexpr std::uint8_t kQuadrants[4][4] = {
    {255, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};  // TL, TR, BL, BR

/// An 80 × 40 px raster of the quadrants; with `transparent_br` the bottom-right one is clear.
image::SharedRgba quadrant_raster(bool transparent_br) {
  auto img = std::make_shared<image::RgbaImage>(80, 40);
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      // The index is twice the row plus the column, matching the order of kQuadrants: pixel (50,
      // 25) gives 2 + 1 = 3, the yellow bottom-right entry.
      const int q = (y >= 20 ? 2 : 0) + (x >= 40 ? 1 : 0);
      std::copy(kQuadrants[q], kQuadrants[q] + 4, img->at(x, y));
      // Only alpha is cleared and the yellow stays in the colour channels, so a writer that
      // ignored alpha would show yellow where the rendering test expects the white page.
      if (q == 3 && transparent_br) img->at(x, y)[3] = 0;
    }
  }
  return img;
}

/// A one-page PDF 40 × 20 mm of the quadrants.
image::SharedBytes quadrant_pdf() {
  // Millimetres become points at 72 per 25.4 mm, so the page is about 113.39 × 56.69 pt.
  const double w = 40 * 72 / 25.4;
  const double h = 20 * 72 / 25.4;
  // PDF puts the origin at the bottom left, so the red and green rectangles start at half the
  // height to land on top. The green of 0.784 is 200 / 255, the same green as in kQuadrants.
  const std::string content = fmt::format(
      "1 0 0 rg 0 {1} {2} {1} re f 0 0.784 0 rg {2} {1} {2} {1} re f 0 0 1 rg 0 0 {2} {1} re f "
      "1 1 0 rg {2} 0 {2} {1} re f",
      w, h / 2, w / 2);
  pdf::Document doc;
  const pdf::Ref stream = doc.add(pdf::Stream{{}, std::vector<std::uint8_t>(content.begin(), content.end())});
  // The page names its parent and the page tree lists the page, so the tree's number is reserved
  // first and its dictionary filled in once the page has a reference.
  const pdf::Ref tree = doc.reserve();
  const pdf::Ref page = doc.add(pdf::Dict{{{"Type", pdf::name("Page")}, {"Parent", tree},
                                           {"MediaBox", pdf::Array{0, 0, pdf::real(w), pdf::real(h)}},
                                           {"Contents", stream}}});
  doc.set(tree, pdf::Dict{{{"Type", pdf::name("Pages")}, {"Kids", pdf::Array{page}}, {"Count", 1}}});
  doc.trailer.set("Root", doc.add(pdf::Dict{{{"Type", pdf::name("Catalog")}, {"Pages", tree}}}));
  return std::make_shared<const std::vector<std::uint8_t>>(*pdf::save(doc));
}

/// The same page as a JPEG, rendered by pdftoppm.
image::SharedBytes quadrant_jpeg() {
  // At 51 dpi the 40 mm side comes to about 80 pixels, close to the size of quadrant_raster. The
  // exit status is checked with EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  tt::ScratchDir dir;
  tt::write_bytes(dir.file("q.pdf"), *quadrant_pdf());
  const auto [status, output] = tt::run("pdftoppm -r 51 -jpeg -singlefile '" + dir.file("q.pdf").string() + "' '" +
                                        dir.file("q").string() + "'");
  EXPECT_EQ(status, 0) << output;
  return std::make_shared<const std::vector<std::uint8_t>>(tt::read_bytes(dir.file("q.jpg")));
}

// Units are mixed on purpose of the signature: the position is in whole millimetres, the size in
// micrometres. The size is that of the box after rotation, so an upright 40 × 20 mm artwork turned
// by 90 is passed as 20000 × 40000. Copies of one item share the same id.
job::Placement place(std::string item, std::int64_t x_mm, std::int64_t y_mm, std::int64_t w_um, std::int64_t h_um,
                     std::uint16_t rotation) {
  job::Placement p;
  p.itemId = std::move(item);
  // Reads p.itemId because the parameter has already been moved from.
  p.id = "pl-" + p.itemId;
  p.xUm = x_mm * 1000;
  p.yUm = y_mm * 1000;
  p.wUm = w_um;
  p.hUm = h_um;
  p.rotationDeg = rotation;
  return p;
}

// The pointers refer into the caller's vector, which must stay alive and must not grow while they
// are in use, since a reallocation would leave them dangling.
std::vector<const job::Placement*> pointers(const std::vector<job::Placement>& placements) {
  std::vector<const job::Placement*> out;
  for (const auto& p : placements) out.push_back(&p);
  return out;
}

/// The page's content (decoded by qpdf) and the objects as our writer wrote them (a stream as
/// its dictionary), by number - 1.
struct Parsed {
  std::string content;
  std::vector<std::string> objects;
  std::string resources;
  std::string catalog;
};

// Two readings of the same bytes are combined. qpdf resolves the page and decodes its content,
// while the object texts are cut out of the raw file, so tests can compare the writer's exact
// spelling and order, which qpdf would normalise.
Parsed parse(const std::vector<std::uint8_t>& bytes) {
  QPDF q;
  q.processMemoryFile("sheet", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Parsed out;
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  auto data = page.getKey("/Contents").getStreamData(qpdf_dl_generalized);
  out.content.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  const std::string text(bytes.begin(), bytes.end());
  // Objects are looked up as 1, 2, 3 and so on until a number is absent, so a gap in the numbering
  // would end the list early and shift nothing into its place.
  for (int n = 1;; ++n) {
    // The leading newline keeps a search for object 1 from matching the tail of "11 0 obj".
    const std::string head = fmt::format("\n{} 0 obj\n", n);
    const std::size_t start = text.find(head);
    if (start == std::string::npos) break;
    const std::size_t body = start + head.size();
    // A stream object reaches its stream keyword before endobj, so only its dictionary is kept.
    // For other objects endobj comes first. If one keyword is not found, find returns npos, the
    // largest value, and the minimum picks the other.
    const std::size_t end = std::min(text.find("\nendobj\n", body), text.find("\nstream\n", body));
    out.objects.push_back(text.substr(body, end - body));
  }
  // Object numbers start at 1 and the vector at 0, hence the subtraction. at() throws if the
  // object was not collected by the loop above.
  const int root = q.getRoot().getObjectID();
  const int resources = page.getKey("/Resources").getObjectID();
  out.catalog = out.objects.at(static_cast<std::size_t>(root - 1));
  out.resources = out.objects.at(static_cast<std::size_t>(resources - 1));
  return out;
}

// Splits without dropping empty pieces: an empty text gives one empty line, and "a\nb\n" gives
// "a", "b" and "". Line counts in the tests therefore also notice a trailing newline in the
// content.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Expected numbers go through the writer's own formatter, so operator lines can be compared as
// text. The formatter itself is pinned separately by literal strings in the rotation test.
std::string r(double v) { return pdf::format_real(v); }
// One inch is 25400 µm or 72 pt, so 100000 µm gives 283.46457 pt.
double pt(double um) { return um * 72 / 25400; }

// The sheet is 300 × 200 mm, or 850.3937 × 566.92914 pt; those two numbers return in the literal
// expectations below. The result keeps the address of sources, so a temporary must not be passed
// for it.
SheetPdfInput sheet_input(const std::vector<const job::Placement*>& placements, const ItemSources& sources) {
  SheetPdfInput in;
  in.placements = placements;
  in.sources = &sources;
  in.sheetWidthUm = 300000;
  in.sheetHeightUm = 200000;
  return in;
}

// ---- Structure ------------------------------------------------------------------------------

TEST(SheetPdf, EmptySheetHasSixObjectsInOrder) {
  // With nothing placed, the file consists of the objects every other test counts on top of: font,
  // content, resources, page tree, page and catalog. Their literal text pins key order and number
  // format as well as numbering.
  const ItemSources sources;
  const std::vector<const job::Placement*> none;
  const auto bytes = write_sheet_pdf(sheet_input(none, sources));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_EQ(tt::qpdf_check(*bytes), "");
  const std::string text(bytes->begin(), bytes->end());
  // rfind with position 0 can match only at the very start, which makes it a prefix test that does
  // not scan the file.
  EXPECT_EQ(text.rfind("%PDF-1.5\n", 0), 0u);
  EXPECT_NE(text.find("1 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"), std::string::npos);
  EXPECT_NE(text.find("2 0 obj\n<< /Length 0 >>\nstream\n\nendstream"), std::string::npos);
  EXPECT_NE(text.find("3 0 obj\n<< /Font << /F1 1 0 R >> /ExtGState << >> >>\nendobj\n"), std::string::npos);
  EXPECT_NE(text.find("4 0 obj\n<< /Type /Pages /Kids [5 0 R] /Count 1 >>\nendobj\n"), std::string::npos);
  EXPECT_NE(text.find("5 0 obj\n<< /Type /Page /Parent 4 0 R /MediaBox [0 0 850.3937 566.92914] /Contents 2 0 R "
                      "/Resources 3 0 R >>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(text.find("6 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n"), std::string::npos);
  EXPECT_EQ(text.find("7 0 obj"), std::string::npos);
  EXPECT_NE(text.find("/Root 6 0 R"), std::string::npos);
}

TEST(SheetPdf, OneXObjectPerItemDrawnPerCopy) {
  // Both items share one raster in memory, yet two XObjects are expected: sharing goes by item id,
  // not by pixel data. Five copies of one item reuse its single object and add only drawing
  // operators.
  const auto raster = quadrant_raster(false);
  const ItemSources sources{{"a", ItemSource{std::nullopt, RgbaSource{raster}}},
                            {"b", ItemSource{std::nullopt, RgbaSource{raster}}}};  // same artwork, own entry
  std::vector<job::Placement> placements;
  for (int i = 0; i < 5; ++i) placements.push_back(place("a", 10 + 50 * i, 10, 40000, 20000, 0));
  placements.push_back(place("b", 10, 100, 40000, 20000, 0));
  const auto ptrs = pointers(placements);
  const auto bytes = write_sheet_pdf(sheet_input(ptrs, sources));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_EQ(tt::qpdf_check(*bytes), "");
  const Parsed parsed = parse(*bytes);
  std::size_t draws_a = 0, draws_b = 0;
  for (const auto& line : lines(parsed.content)) {
    draws_a += line == "/It0 Do";
    draws_b += line == "/It1 Do";
  }
  EXPECT_EQ(draws_a, 5u);
  EXPECT_EQ(draws_b, 1u);
  // Each image placement takes six lines: q, three cm, Do and Q. Six placements give 36, with no
  // separators or trailing line.
  EXPECT_EQ(lines(parsed.content).size(), 6u * 6u);
  EXPECT_NE(parsed.resources.find("/XObject << /It0 1 0 R /It1 2 0 R >>"), std::string::npos);
  EXPECT_EQ(parsed.objects.size(), 2u + 6u);  // two opaque images, then the six of every sheet
}

TEST(SheetPdf, OneThreadMakesTheImagesItself) {
  // With no worker threads the document's images are made by the thread that writes it (nothing
  // waits for a worker to make them), to the bytes that many threads give.
  const ItemSources sources{{"a", ItemSource{std::nullopt, RgbaSource{quadrant_raster(true)}}},
                            {"b", ItemSource{std::nullopt, RgbaSource{quadrant_raster(false)}}}};
  std::vector<job::Placement> placements;
  for (int i = 0; i < 3; ++i) placements.push_back(place(i == 1 ? "b" : "a", 10 + 50 * i, 10, 40000, 20000, 0));
  const auto ptrs = pointers(placements);
  const auto many = write_sheet_pdf(sheet_input(ptrs, sources));
  // Starts out as an error, so the test fails if the assignment in the block below does not take
  // place.
  std::expected<std::vector<std::uint8_t>, SheetPdfError> one = std::unexpected(SheetPdfError{"not written"});
  {
    // The limit holds only as long as this object lives. The inner block ends it before the
    // checks, so later tests get their worker threads back.
    const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = write_sheet_pdf(sheet_input(ptrs, sources));
  }
  ASSERT_TRUE(many.has_value()) << many.error().message();
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_TRUE(*one == *many);
}

TEST(SheetPdf, PlacementOperationsByRotationAndCrop) {
  const auto raster = quadrant_raster(false);  // aspect 2
  ItemSources sources{{"a", ItemSource{std::nullopt, RgbaSource{raster}}},
                      {"c", ItemSource{SourceCrop{0.25, 0.5, 0.5, 0.25}, RgbaSource{raster}}}};
  // Placements are measured from the top of the sheet and PDF from the bottom, so expected
  // vertical positions are subtracted from the sheet height.
  const double hs = pt(200000);
  // Holds one placement and the complete content stream expected for a sheet with only that
  // placement, line by line.
  struct Case {
    job::Placement p;
    std::vector<std::string> expected;
  };
  const double w = pt(100000), h = pt(50000);
  const double a45 = 45 * 0.017453292519943295;
  // At a free angle the drawn size is solved from the width of the turned box. An artwork of
  // aspect 2 and height d covers d · (2 cos + sin) across, so a box 283.46 pt wide at 45 degrees
  // gives d ≈ 133.63 pt and a drawn width of about 267.25 pt.
  const double dh45 = w / (std::abs(std::cos(a45)) * 2 + std::abs(std::sin(a45)));
  // The first cm turns clockwise about the box centre, the second steps back by half the drawn
  // size and the third scales the unit square. At 90 degrees the drawn sides are the box's sides
  // swapped. In the crop case the shown part is 0.5 wide and 0.25 high, so the image is scaled to
  // 2w × 4h. It moves left by 0.25 · 2w = 0.5w, and down by (1 − 0.5 − 0.25) · 4h = h, because the
  // crop counts from the top.
  const Case cases[] = {
      {place("a", 10, 20, 100000, 50000, 0),
       {"q", "1 -0 0 1 " + r(w / 2 + pt(10000)) + " " + r(hs - (h / 2 + pt(20000))) + " cm",
        "1 0 0 1 " + r(-w / 2) + " " + r(-h / 2) + " cm", r(w) + " 0 0 " + r(h) + " -0 -0 cm", "/It0 Do", "Q"}},
      {place("a", 0, 0, 100000, 50000, 90),
       {"q", r(std::cos(90 * 0.017453292519943295)) + " -1 1 " + r(std::cos(90 * 0.017453292519943295)) + " " +
                 r(w / 2) + " " + r(hs - h / 2) + " cm",
        "1 0 0 1 " + r(-h / 2) + " " + r(-w / 2) + " cm", r(h) + " 0 0 " + r(w) + " -0 -0 cm", "/It0 Do", "Q"}},
      {place("a", 0, 0, 100000, 50000, 180),
       {"q", "-1 " + r(-std::sin(180 * 0.017453292519943295)) + " " + r(std::sin(180 * 0.017453292519943295)) +
                 " -1 " + r(w / 2) + " " + r(hs - h / 2) + " cm",
        "1 0 0 1 " + r(-w / 2) + " " + r(-h / 2) + " cm", r(w) + " 0 0 " + r(h) + " -0 -0 cm", "/It0 Do", "Q"}},
      {place("a", 0, 0, 100000, 50000, 45),
       {"q", r(std::cos(a45)) + " " + r(-std::sin(a45)) + " " + r(std::sin(a45)) + " " + r(std::cos(a45)) + " " +
                 r(w / 2) + " " + r(hs - h / 2) + " cm",
        "1 0 0 1 " + r(-dh45) + " " + r(-dh45 / 2) + " cm", r(2 * dh45) + " 0 0 " + r(dh45) + " -0 -0 cm",
        "/It0 Do", "Q"}},
      // crop: clip to the drawn box, then scale the shown quarter-by-half part to fill it
      {place("c", 0, 0, 100000, 50000, 0),
       {"q", "1 -0 0 1 " + r(w / 2) + " " + r(hs - h / 2) + " cm", "1 0 0 1 " + r(-w / 2) + " " + r(-h / 2) + " cm",
        "0 0 " + r(w) + " " + r(h) + " re", "W", "n",
        r(w / 0.5) + " 0 0 " + r(h / 0.25) + " " + r(-0.25 * (w / 0.5)) + " " + r(-(1 - 0.5 - 0.25) * (h / 0.25)) +
            " cm",
        "/It0 Do", "Q"}},
  };
  // the number forms written out: 100 mm, cos 90° in full, negative zero
  EXPECT_EQ(cases[0].expected[3], "283.46457 0 0 141.73228 -0 -0 cm");
  // In doubles the cosine of 90 degrees is about 6.1e-17 rather than zero. PDF numbers have no
  // exponent form, so the writer has to spell out all the zeros.
  EXPECT_EQ(cases[1].expected[1].substr(0, 56), "0.00000000000000006123234 -1 1 0.00000000000000006123234");
  for (const auto& c : cases) {
    const std::vector<const job::Placement*> ptrs{&c.p};
    const auto bytes = write_sheet_pdf(sheet_input(ptrs, sources));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(lines(parse(*bytes).content), c.expected) << c.p.rotationDeg;
  }
}

TEST(SheetPdf, StretchedItemAtAFreeAngleIsDrawnAtItsOwnSize) {
  // An artwork of aspect 2 shown at 100 x 100 mm and turned 45 degrees: without its size it would
  // be drawn at its own proportions; with it, the drawn box is the item's.
  ItemSources sources{{"a", ItemSource{std::nullopt, RgbaSource{quadrant_raster(false)}}}};
  // A 100 mm square turned by 45 degrees has a box of 100 · (cos + sin) mm a side. Both terms are
  // equal here, which gives 200000 · cos 45° ≈ 141421 µm.
  const std::int64_t side = std::llround(200000 * std::cos(45 * 0.017453292519943295));
  const job::Placement p = place("a", 0, 0, side, side, 45);
  const std::vector<const job::Placement*> ptrs{&p};
  const std::map<std::string, job::BoxSize> sizes{{"a", job::BoxSize{100000, 100000}}};
  SheetPdfInput in = sheet_input(ptrs, sources);
  // Without the size, the same box is solved for aspect 2 and gives about 133.33 × 66.67 mm
  // instead of the 100 × 100 mm square. The last check relies on that difference.
  const auto plain = lines(parse(*write_sheet_pdf(in)).content);
  in.itemSizeUm = &sizes;
  const auto sized = lines(parse(*write_sheet_pdf(in)).content);
  ASSERT_EQ(sized.size(), 6u);
  EXPECT_EQ(sized[2], "1 0 0 1 " + r(-pt(100000) / 2) + " " + r(-pt(100000) / 2) + " cm");
  EXPECT_EQ(sized[3], r(pt(100000)) + " 0 0 " + r(pt(100000)) + " -0 -0 cm");
  EXPECT_NE(plain[3], sized[3]);
}

TEST(SheetPdf, FormSourceIsBroughtToTheUnitSquare) {
  const ItemSources sources{{"p", ItemSource{std::nullopt, PdfSource{quadrant_pdf(), 1, {}}}}};
  const std::vector<job::Placement> placements{place("p", 0, 0, 40000, 20000, 0)};
  const auto ptrs = pointers(placements);
  const auto bytes = write_sheet_pdf(sheet_input(ptrs, sources));
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_EQ(tt::qpdf_check(*bytes), "");
  const auto content = lines(parse(*bytes).content);
  // One line more than an image takes. An image XObject fills the unit square by definition, but a
  // form keeps its page's units, so an extra cm scales by 1 / 113.39 and 1 / 56.69 before the
  // draw.
  ASSERT_EQ(content.size(), 7u);
  EXPECT_EQ(content[4], r(1 / (40 * 72 / 25.4)) + " 0 0 " + r(1 / (20 * 72 / 25.4)) + " 0 0 cm");
  EXPECT_EQ(content[5], "/It0 Do");
}

TEST(SheetPdf, OutputIntentFromTheProfileHeader) {
  const ItemSources sources;
  const std::vector<const job::Placement*> none;
  SheetPdfInput in = sheet_input(none, sources);

  EXPECT_EQ(parse(*write_sheet_pdf(in)).catalog.find("OutputIntents"), std::string::npos);

  // Twelve bytes of value 7 are too short to hold an ICC header's colour space field, and the
  // writer then falls back to three components.
  in.printerProfile = std::make_shared<const std::vector<std::uint8_t>>(12, 7);
  auto bytes = *write_sheet_pdf(in);
  EXPECT_EQ(tt::qpdf_check(bytes), "");
  Parsed parsed = parse(bytes);
  EXPECT_EQ(parsed.catalog, "<< /Type /Catalog /Pages 4 0 R /OutputIntents [7 0 R] >>");
  // The length pins the compressed size of those twelve equal bytes, so another deflate level or
  // library could change it without the PDF being wrong. Index 5 is object 6, which the intent
  // refers to as DestOutputProfile.
  EXPECT_EQ(parsed.objects.at(5), "<< /N 3 /Filter /FlateDecode /Length 11 >>");
  EXPECT_EQ(parsed.objects.at(6),
            "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (Custom) /Info (Printer profile "
            "embedded by Tessaran) /DestOutputProfile 6 0 R >>");

  std::vector<std::uint8_t> cmyk(128, 0);
  // An ICC header is 128 bytes long and carries the colour space signature at offset 16. CMYK
  // there has to turn /N into 4.
  std::copy_n("CMYK", 4, cmyk.begin() + 16);
  in.printerProfile = std::make_shared<const std::vector<std::uint8_t>>(cmyk);
  parsed = parse(*write_sheet_pdf(in));
  EXPECT_NE(parsed.objects.at(5).find("/N 4"), std::string::npos);
}

TEST(SheetPdf, CutLayerOnlyWhenThisFileIsFinal) {
  const ItemSources sources;
  const std::vector<const job::Placement*> none;
  const std::vector<CutPath> paths{CutPath{{{0, 0}, {1000, 0}, {1000, 1000}}}};
  SheetPdfInput in = sheet_input(none, sources);
  in.cutSpot = "CutContour";
  in.cutPaths = paths;

  // A spot name and paths alone leave no trace in the file: no colour space, no graphics state and
  // an empty content stream. Only the flag set further down brings the cut layer in.
  Parsed deferred = parse(*write_sheet_pdf(in));
  EXPECT_EQ(deferred.resources.find("ColorSpace"), std::string::npos);
  EXPECT_NE(deferred.resources.find("/ExtGState << >>"), std::string::npos);
  EXPECT_EQ(deferred.content, "");

  in.cutLayerInPdf = true;
  const auto bytes = *write_sheet_pdf(in);
  EXPECT_EQ(tt::qpdf_check(bytes), "");
  const Parsed direct = parse(bytes);
  // The cut resources take numbers 2 to 4, directly after the font. Inserting an object before
  // them would shift the references here and in the next two checks.
  EXPECT_EQ(direct.resources, "<< /Font << /F1 1 0 R >> /ColorSpace << /CSCut 3 0 R >> /ExtGState << /GSCut 4 0 R >> >>");
  EXPECT_EQ(direct.objects.at(2), "[/Separation /CutContour /DeviceCMYK 2 0 R]");
  EXPECT_EQ(direct.objects.at(3), "<< /Type /ExtGState /OP true /op true /OPM 1 >>");
  // The path's first point (0, 0) is the sheet's top-left corner, so it comes out at y =
  // 566.92914, the full sheet height in points.
  EXPECT_EQ(direct.content.rfind("q\n/GSCut gs\n/CSCut CS\n1 SCN\n0.75 w\n0 566.92914 m\n", 0), 0u);
  EXPECT_EQ(direct.objects.size(), 9u);  // font, tint, colour space, graphics state, then the five
}

TEST(SheetPdf, MarksAndBarsFollowThePlacements) {
  const ItemSources sources{{"a", ItemSource{std::nullopt, RgbaSource{quadrant_raster(false)}}}};
  const std::vector<job::Placement> placements{place("a", 20, 20, 40000, 20000, 0)};
  const auto ptrs = pointers(placements);
  SheetPdfInput in = sheet_input(ptrs, sources);
  in.densityBarsUm = 5000;
  in.densityBarsOffsetUm = 2000;
  SheetMarks marks;
  marks.marks = true;
  marks.header = "JOB 300X200MM";
  in.marks = marks;
  const auto content = lines(parse(*write_sheet_pdf(in)).content);
  ASSERT_GT(content.size(), 10u);
  EXPECT_EQ(content[5], "Q");            // the placement
  EXPECT_EQ(content[6], "q");            // density bars
  EXPECT_EQ(content[7], "1 0 0 0 k");
  // The search looks for the first black fill after the bars have begun. The two lines before it
  // must close the bars' group and open that of the marks.
  const auto marks_start = std::find(content.begin() + 7, content.end(), "0 g");
  ASSERT_NE(marks_start, content.end());
  EXPECT_EQ(*(marks_start - 1), "q");
  EXPECT_EQ(*(marks_start - 2), "Q");  // the bars' group ends before the marks begin
}

TEST(SheetPdf, FailuresNameTheFirstFailingItem) {
  const std::string junk = "%PDF-1.4 but not really";
  const ItemSources sources{
      {"ok", ItemSource{std::nullopt, RgbaSource{quadrant_raster(false)}}},
      {"bad", ItemSource{std::nullopt, PdfSource{std::make_shared<const std::vector<std::uint8_t>>(junk.begin(), junk.end()), 1, {}}}},
      {"page9", ItemSource{std::nullopt, PdfSource{quadrant_pdf(), 9, {}}}},
      {"jpeg", ItemSource{std::nullopt, JpegSource{std::make_shared<const std::vector<std::uint8_t>>(10, 0)}}}};
  // The placements are taken by value so that they outlive the pointers made from them for the
  // whole write. On an unexpected success the lambda returns an empty string, and the comparison
  // at the call fails too.
  const auto fails = [&](std::vector<job::Placement> placements) {
    const auto ptrs = pointers(placements);
    const auto bytes = write_sheet_pdf(sheet_input(ptrs, sources));
    EXPECT_FALSE(bytes.has_value());
    return bytes ? std::string() : bytes.error().message();
  };
  // The error must follow placement order, not the kind of failure or the order in which workers
  // finish. Here the missing source comes before the bad page number and is reported; the next
  // check swaps the two and expects the page.
  EXPECT_EQ(fails({place("ok", 0, 0, 1000, 1000, 0), place("missing", 0, 0, 1000, 1000, 0),
                   place("page9", 0, 0, 1000, 1000, 0)}),
            "PDF write failed: no source for item missing");
  EXPECT_EQ(fails({place("page9", 0, 0, 1000, 1000, 0), place("missing", 0, 0, 1000, 1000, 0)}),
            "PDF write failed: item page9: no such page: 9");
  // Only the prefix is compared, because the text after it comes from reading the broken PDF.
  EXPECT_EQ(fails({place("bad", 0, 0, 1000, 1000, 0)}).rfind("PDF write failed: item bad: bad PDF: ", 0), 0u);
  EXPECT_EQ(fails({place("jpeg", 0, 0, 1000, 1000, 0)}), "PDF write failed: item jpeg: bad PDF: not a valid JPEG");
}

TEST(SheetPdf, SameBytesOnOneThreadAsOnThePool) {
  // Raster items are prepared in parallel; the document must not depend on it. Items of every
  // kind, one large enough for several deflate pieces, forms between images, copies repeated.
  auto large = std::make_shared<image::RgbaImage>(1300, 1100);
  // The colours vary from pixel to pixel and wrap at 256, so the data does not collapse to almost
  // nothing when compressed. Alpha works in 50 pixel tiles, clear where the sum of the tile
  // indices divides by 3: tile (0, 0) is clear, (1, 0) opaque and (2, 1) clear.
  for (std::uint32_t y = 0; y < large->height; ++y) {
    for (std::uint32_t x = 0; x < large->width; ++x) {
      std::uint8_t* px = large->at(x, y);
      px[0] = static_cast<std::uint8_t>(x * 7 + y);
      px[1] = static_cast<std::uint8_t>(y * 3);
      px[2] = static_cast<std::uint8_t>((x ^ y) & 255);
      px[3] = (x / 50 + y / 50) % 3 == 0 ? 0 : 255;
    }
  }
  const ItemSources sources{{"big", ItemSource{std::nullopt, RgbaSource{large}}},
                            {"opaque", ItemSource{std::nullopt, RgbaSource{quadrant_raster(false)}}},
                            {"clear", ItemSource{std::nullopt, RgbaSource{quadrant_raster(true)}}},
                            {"page", ItemSource{std::nullopt, PdfSource{quadrant_pdf(), 1, {}}}},
                            {"jpeg", ItemSource{std::nullopt, JpegSource{quadrant_jpeg()}}}};
  std::vector<job::Placement> placements;
  for (const char* id : {"opaque", "page", "big", "clear", "jpeg", "opaque", "page", "big"}) {
    // Copies start 10 mm apart although their boxes are 40 mm wide. The overlap is harmless, as
    // only the bytes are compared here and not the look.
    placements.push_back(place(id, 10 * static_cast<std::int64_t>(placements.size()), 20, 40000, 20000, 90));
  }
  const auto ptrs = pointers(placements);
  const auto pooled = write_sheet_pdf(sheet_input(ptrs, sources));
  ASSERT_TRUE(pooled.has_value()) << pooled.error().message();
  std::expected<std::vector<std::uint8_t>, SheetPdfError> alone;
  // An arena with one slot leaves the calling thread without helpers, so all parallel work started
  // inside runs on it.
  tbb::task_arena(1).execute([&] { alone = write_sheet_pdf(sheet_input(ptrs, sources)); });
  ASSERT_TRUE(alone.has_value()) << alone.error().message();
  EXPECT_TRUE(*pooled == *alone);
  EXPECT_EQ(tt::qpdf_check(*pooled), "");
}

TEST(SheetPdf, ImagesAndContentMadeAheadGiveTheSameBytes) {
  // Three sheets whose images come from one queue (a window so small that every image waits for
  // the one before, compressed pieces kept apart), and whose content is made ahead: each sheet's
  // file equals the one made from nothing. A content made for other shapes is not used.
  const ItemSources sources{{"opaque", ItemSource{std::nullopt, RgbaSource{quadrant_raster(false)}}},
                            {"clear", ItemSource{std::nullopt, RgbaSource{quadrant_raster(true)}}},
                            {"page", ItemSource{std::nullopt, PdfSource{quadrant_pdf(), 1, {}}}},
                            {"jpeg", ItemSource{std::nullopt, JpegSource{quadrant_jpeg()}}}};
  std::vector<std::vector<job::Placement>> sheets(3);
  // Every item but "opaque" is on two sheets: "clear" on the first and second, "page" on the first
  // and third, "jpeg" on the second and third. Images made for one sheet are thus needed again by
  // a later one.
  const std::vector<std::vector<const char*>> ids = {{"clear", "page", "opaque"}, {"jpeg", "clear"}, {"page", "jpeg"}};
  for (std::size_t t = 0; t < ids.size(); ++t) {
    for (const char* id : ids[t]) {
      sheets[t].push_back(place(id, 10 + 60 * static_cast<std::int64_t>(sheets[t].size()), 20, 40000, 20000, 30));
    }
  }
  // Collected only after all sheets are filled, because adding placements could move the ones
  // already pointed to.
  std::vector<std::vector<const job::Placement*>> ptrs;
  for (const auto& placements : sheets) ptrs.push_back(pointers(placements));
  // Once without and once with an urgent arena, where a sheet's items run in two groups.
  tbb::task_arena urgent(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
  for (tbb::task_arena* arena : {static_cast<tbb::task_arena*>(nullptr), &urgent}) {
    // A new queue for each arena, since taking the sheets uses it up. The last argument is the
    // small window described above.
    SheetImageQueue queue(ptrs, &sources, true, arena, 1);
    for (std::size_t t = 0; t < ptrs.size(); ++t) {
      const auto plain = write_sheet_pdf(sheet_input(ptrs[t], sources));
      ASSERT_TRUE(plain.has_value()) << plain.error().message();
      PreparedImages images = queue.take(t);
      SheetPdfInput input = sheet_input(ptrs[t], sources);
      auto content = prepare_sheet_content(input);
      ASSERT_TRUE(content.has_value()) << content.error().message();
      // Copied while still untouched, so the stale variant differs from the good one only by the
      // two changes made below.
      SheetContent other = *content;
      input.prepared = &images;
      input.content = &*content;
      const auto ahead = write_sheet_pdf(input);
      ASSERT_TRUE(ahead.has_value()) << ahead.error().message();
      EXPECT_TRUE(*ahead == *plain) << "sheet " << t;

      other.shapes.begin()->second.aspect *= 2;  // a shape the items do not have
      // Replaces the drawing operators with a single x. If the writer used this content despite
      // the changed aspect, the file would differ from the plain one and the comparison below
      // would fail.
      other.stream.data.assign({'x'});
      SheetPdfInput stale = sheet_input(ptrs[t], sources);
      stale.content = &other;
      const auto rebuilt = write_sheet_pdf(stale);
      ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
      EXPECT_TRUE(*rebuilt == *plain) << "sheet " << t;
    }
  }

  // The images taken one by one, each sheet's file written through a sink as they come, on a
  // thread of its own per sheet, all at once and started last sheet first (so a later sheet may
  // take an image two sheets share first), while this thread makes them sheet after sheet.
  for (tbb::task_arena* arena : {static_cast<tbb::task_arena*>(nullptr), &urgent}) {
    SheetImageQueue queue(ptrs, &sources, true, arena, 1);
    // Both vectors get their full size before any thread starts. Each writer then touches only its
    // own element, so no lock is needed and nothing is moved by growth.
    std::vector<std::vector<std::uint8_t>> files(ptrs.size());
    std::vector<std::string> errors(ptrs.size());
    std::vector<std::thread> writers;
    // The test happens before the decrement, so the unsigned index runs 2, 1, 0 and stops without
    // being used after it wraps.
    for (std::size_t t = ptrs.size(); t-- > 0;) {
      // The sheet index is captured by value because the loop variable keeps changing. Everything
      // else is captured by reference and must stay in scope until the threads are joined.
      writers.emplace_back([&, t] {
        SheetPdfInput input = sheet_input(ptrs[t], sources);
        input.awaitImage = [&queue, t](const std::string& id) { return queue.take_image(t, id); };
        // The blocks are appended in the order they arrive, so the collected file matches only if
        // the writer hands them over in file order.
        const pdf::SaveSink sink = [&files, t](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
          files[t].insert(files[t].end(), b.begin(), b.end());
          return {};
        };
        input.sink = &sink;
        // Failures are stored and compared after the join, because a fatal assertion in a writer
        // would return from that thread's lambda only and not stop the test.
        if (auto done = write_sheet_pdf(input); !done) errors[t] = done.error().message();
      });
    }
    for (std::size_t t = 0; t < ptrs.size(); ++t) queue.wait_made(t);
    // All writers must be done before the files and error texts are read, and before the queue
    // they wait on is destroyed.
    for (std::thread& w : writers) w.join();
    for (std::size_t t = 0; t < ptrs.size(); ++t) {
      const auto plain = write_sheet_pdf(sheet_input(ptrs[t], sources));
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(errors[t], "") << "sheet " << t;
      EXPECT_TRUE(files[t] == *plain) << "sheet " << t;
    }
  }
}

TEST(SheetImageQueue, AnImageWaitedForOneByOneEndsWhenAbandoned) {
  // With no thread to make it, the image is waited for until the export gives the wait up; the
  // queue still makes it when it goes.
  const ItemSources sources{{"clear", ItemSource{std::nullopt, RgbaSource{quadrant_raster(true)}}}};
  std::vector<job::Placement> sheet{place("clear", 10, 20, 40000, 20000, 0)};
  const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
  SheetImageQueue queue({pointers(sheet)}, &sources, true, nullptr);
  // Starts out holding a value, so the check for an error below proves that take_image returned
  // and its result was stored.
  std::expected<PreparedImage, PdfSourceError> taken = PreparedImage{};
  std::thread waiting([&] { taken = queue.take_image(0, "clear"); });
  // The waiting thread may or may not have reached take_image by now. Both orders have to end in
  // the same error, otherwise the join would hang or the message would differ.
  queue.abandon();
  // Joined before the first assertion, because a failing ASSERT returns at once and destroying a
  // joinable thread terminates the program.
  waiting.join();
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(pdf_source_error_message(taken.error()), "bad PDF: not prepared");
  EXPECT_FALSE(queue.take_image(0, "elsewhere").has_value());  // not an item of the sheet
}

// ---- Rendering ------------------------------------------------------------------------------

char colour_class(const std::uint8_t* p) {
  // The thresholds leave room for JPEG loss and CMYK conversion while keeping the classes apart.
  // Anything in between, such as a mid grey of 120, gives '?', which matches no expectation, so a
  // blended pixel fails instead of passing as a neighbour.
  const int r = p[0], g = p[1], b = p[2];
  if (r > 200 && g > 200 && b > 200) return 'W';
  if (r > 180 && g > 180 && b < 100) return 'Y';
  if (r < 100 && g > 150 && b > 180) return 'C';
  if (r > 180 && g < 90 && b > 100) return 'M';
  if (r > 180 && g < 90 && b < 90) return 'R';
  if (r < 90 && g > 140 && b < 90) return 'G';
  if (r < 90 && g < 90 && b > 180) return 'B';
  if (r < 60 && g < 60 && b < 60) return 'K';
  return '?';
}

/// The colour the rendered page shows at (x, y) mm.
char at_mm(const tt::Rendering& page, double dpi, double x_mm, double y_mm) {
  // Truncation selects the pixel that contains the point: 5 mm at 60 dpi is 11.8 and reads pixel
  // 11.
  const int x = static_cast<int>(x_mm / 25.4 * dpi);
  const int y = static_cast<int>(y_mm / 25.4 * dpi);
  return colour_class(page.at(x, y));
}

std::string keep_as(const std::string& name) {
  // Returns a path only when the variable is set, for example "/tmp/out/sheet", and an empty name
  // otherwise. The pages can thus be kept for a look by eye without changing the tests.
  const char* dir = std::getenv("TQ_KEEP_RENDERINGS");
  return dir ? std::string(dir) + "/" + name : std::string();
}

TEST(SheetPdfRendering, SourcesTurnedClockwiseWithMarksBarsAndCutLayer) {
  const ItemSources sources{{"jpeg", ItemSource{std::nullopt, JpegSource{quadrant_jpeg()}}},
                            {"rgba", ItemSource{std::nullopt, RgbaSource{quadrant_raster(true)}}},
                            {"pdf", ItemSource{std::nullopt, PdfSource{quadrant_pdf(), 1, {}}}},
                            {"crop", ItemSource{SourceCrop{0, 0, 0.5, 0.5}, RgbaSource{quadrant_raster(false)}}}};
  // The width is 40 cos 30° + 20 sin 30° = 44.641 mm and the height 40 sin 30° + 20 cos 30° =
  // 37.321 mm. A box that does not fit the artwork would shift or scale the drawing away from the
  // sampled points.
  const std::int64_t free_w = 44641, free_h = 37321;  // the box of 40 × 20 mm turned by 30°
  const std::vector<job::Placement> placements{
      place("jpeg", 15, 25, 40000, 20000, 0),   place("jpeg", 65, 25, 20000, 40000, 90),
      place("rgba", 95, 25, 40000, 20000, 0),   place("rgba", 145, 25, 20000, 40000, 270),
      place("pdf", 175, 25, 40000, 20000, 0),   place("pdf", 225, 25, 20000, 40000, 90),
      place("pdf", 15, 85, 20000, 40000, 270),  place("pdf", 45, 85, free_w, free_h, 30),
      place("rgba", 100, 85, free_w, free_h, 30), place("jpeg", 155, 85, 20000, 40000, 270),
      place("rgba", 185, 85, 40000, 20000, 180), place("crop", 235, 85, 20000, 10000, 0)};
  const auto ptrs = pointers(placements);
  std::vector<CutPath> cuts;
  for (const auto& p : placements) {
    // Each cut path is the outline of its placement's box, listed clockwise from the top-left
    // corner in sheet micrometres.
    cuts.push_back(CutPath{{{p.xUm, p.yUm}, {p.xUm + p.wUm, p.yUm}, {p.xUm + p.wUm, p.yUm + p.hUm}, {p.xUm, p.yUm + p.hUm}}});
  }
  SheetPdfInput in = sheet_input(ptrs, sources);
  in.sheetHeightUm = 160000;
  in.densityBarsUm = 5000;
  in.densityBarsOffsetUm = 2000;
  SheetMarks marks;
  marks.marks = marks.fotoba = true;
  marks.header = "ORDER 7 300X160MM";
  marks.counter = std::pair(1u, 3u);
  marks.qr = "TQ:Order_7:1";
  marks.barcode = "TQ-ORDER-7-1";
  marks.pieceQrs = {{"TQ:Order_7:rgba:1", 100000, 85000, free_w, free_h},
                    {"TQ:Order_7:crop:1", 235000, 85000, 20000, 10000}};  // too small for its code
  marks.groupBoundariesUm = {75000};
  marks.labels = {{15000, 21500, "ACME"}};
  in.marks = marks;
  in.cutSpot = "CutContour";
  in.cutPaths = cuts;
  in.cutLayerInPdf = true;

  const auto bytes = write_sheet_pdf(in);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_EQ(tt::qpdf_check(*bytes), "");
  constexpr double dpi = 60;
  const auto page = tt::render_page(*bytes, static_cast<int>(dpi), keep_as("sheet"));
  ASSERT_TRUE(page.has_value());
  // 300 mm at 60 dpi is 708.66 pixels, so 709 are expected.
  EXPECT_EQ(page->width, static_cast<int>(std::lround(300 / 25.4 * dpi)));

  // Colours at the quadrant centres of a box (TL, TR, BL, BR): a quarter turn clockwise moves
  // TL to TR, TR to BR, BR to BL and BL to TL.
  const auto quadrants = [&](const job::Placement& p) {
    const double x = p.xUm / 1000.0, y = p.yUm / 1000.0, w = p.wUm / 1000.0, h = p.hUm / 1000.0;
    // Samples lie at the quarter points of the box, as far from quadrant edges and box borders as
    // possible, so smoothing and JPEG blur do not reach them. The letters run top left, top right,
    // bottom left, bottom right.
    return std::string{at_mm(*page, dpi, x + w / 4, y + h / 4), at_mm(*page, dpi, x + 3 * w / 4, y + h / 4),
                       at_mm(*page, dpi, x + w / 4, y + 3 * h / 4), at_mm(*page, dpi, x + 3 * w / 4, y + 3 * h / 4)};
  };
  EXPECT_EQ(quadrants(placements[0]), "RGBY");   // JPEG 0°
  EXPECT_EQ(quadrants(placements[1]), "BRYG");   // JPEG 90°
  EXPECT_EQ(quadrants(placements[2]), "RGBW");   // RGBA 0°, the clear quadrant shows the page
  // Turning RGBW by 270 degrees clockwise brings top right to top left, bottom right to top right,
  // top left to bottom left and bottom left to bottom right: G, W, R, B.
  EXPECT_EQ(quadrants(placements[3]), "GWRB");   // RGBA 270°
  EXPECT_EQ(quadrants(placements[4]), "RGBY");   // PDF 0°
  EXPECT_EQ(quadrants(placements[5]), "BRYG");   // PDF 90°
  EXPECT_EQ(quadrants(placements[6]), "GYRB");   // PDF 270°
  EXPECT_EQ(quadrants(placements[9]), "GYRB");   // JPEG 270°
  EXPECT_EQ(quadrants(placements[10]), "WBGR");  // RGBA 180°
  EXPECT_EQ(quadrants(placements[11]), "RRRR");  // cropped to its top-left quarter

  // 30°: the artwork's quadrant centres (±10 mm, ±5 mm from its centre) turned clockwise
  for (const auto* p : {&placements[7], &placements[8]}) {
    const double cx = p->xUm / 1000.0 + p->wUm / 2000.0, cy = p->yUm / 1000.0 + p->hUm / 2000.0;
    const double c = std::cos(30 * 0.017453292519943295), s = std::sin(30 * 0.017453292519943295);
    std::string seen;
    // The fourth centre is left out because it differs between the two items: yellow in the PDF
    // and clear in the raster. The other three are enough to tell the angle and its direction.
    for (const auto& [u, v] : {std::pair{-10.0, -5.0}, std::pair{10.0, -5.0}, std::pair{-10.0, 5.0}}) {
      // With y pointing down this formula turns clockwise: (-10, -5) goes to about (-6.16, -9.33),
      // up and to the right of where it was.
      seen += at_mm(*page, dpi, cx + u * c - v * s, cy + v * c + u * s);
    }
    EXPECT_EQ(seen, "RGB") << p->itemId;
  }

  // the marks and bars: crosshair centre, Fotoba bar, density patch at the top left, the barcode
  EXPECT_EQ(at_mm(*page, dpi, 5, 5.1), 'K');
  EXPECT_EQ(at_mm(*page, dpi, 150, 2.5), 'K');
  // The offset of 2 mm plus half of the 5 mm patch gives the column centre at 4.5 mm. Rows follow
  // at the patch height of 5 mm, cyan at 27.5 and magenta at 32.5; black is read two steps further
  // at 42.5.
  EXPECT_EQ(at_mm(*page, dpi, 4.5, 27.5), 'C');
  EXPECT_EQ(at_mm(*page, dpi, 4.5, 32.5), 'M');
  EXPECT_EQ(at_mm(*page, dpi, 4.5, 42.5), 'K');
  // This point is 1 mm inside the lower left corner of the cropped piece, so a code printed there
  // would hide the red artwork.
  EXPECT_EQ(at_mm(*page, dpi, 236, 94), 'R');  // no piece QR on the small crop
}

TEST(SheetPdfRendering, EveryRegistrationStyle) {
  struct Probe {
    double x, y;  // mm from the top-left; negative: from the right or bottom edge
    bool dark;
  };
  struct Case {
    RegMarkStyle style;
    std::vector<Probe> probes;
  };
  // Every style has dark probes on its marks and at least one light probe beside them or in a
  // corner that stays empty, so a solid block or a mark in the wrong corner fails. Graphtec, for
  // instance, leaves the top right clear, and Silhouette the bottom right.
  const std::vector<Case> cases{
      {RegMarkStyle::Crosshair, {{5, 5, true}, {6.5, 5, true}, {-5, -5, true}, {6.5, 6.5, false}}},
      {RegMarkStyle::Graphtec, {{5, 5, true}, {-5, -5, true}, {5, -5, true}, {-5, 5, false}}},
      {RegMarkStyle::Summa, {{5, 5, true}, {-5, 5, true}, {5, 2.5, false}}},
      {RegMarkStyle::Roland, {{7, 7, true}, {-7, -7, true}, {7, 1.5, false}}},
      {RegMarkStyle::MimakiType1, {{5.5, 10, true}, {10, 5.5, true}, {-5.5, -10, true}, {8, 8, false}}},
      {RegMarkStyle::MimakiType2, {{10, 10, true}, {-10, -10, true}, {3, 3, false}}},
      {RegMarkStyle::Icut, {{6, 6, true}, {-6, -6, true}, {6, 9, false}}},
      {RegMarkStyle::Crop, {{1.17, 4, true}, {4, 1.17, true}, {-1.17, -4, true}, {3, 3, false}}},
      {RegMarkStyle::Silhouette, {{7.5, 7.5, true}, {-5.5, 12, true}, {12, -5.5, true}, {-7.5, -7.5, false}}},
      {RegMarkStyle::Cricut, {{3.3, 40, true}, {-3.3, 40, true}, {40, 3.3, true}, {40, -3.3, true}, {5, 5, false}}},
  };
  const ItemSources sources;
  const std::vector<const job::Placement*> none;
  constexpr double dpi = 150;
  for (const auto& c : cases) {
    SheetPdfInput in = sheet_input(none, sources);
    in.sheetWidthUm = 100000;
    in.sheetHeightUm = 80000;
    SheetMarks marks;
    marks.marks = true;
    marks.style = c.style;
    in.marks = marks;
    const auto bytes = *write_sheet_pdf(in);
    EXPECT_EQ(tt::qpdf_check(bytes), "");
    const auto page = tt::render_page(bytes, static_cast<int>(dpi),
                                      keep_as("style" + std::to_string(static_cast<int>(c.style))));
    ASSERT_TRUE(page.has_value());
    for (const auto& probe : c.probes) {
      // Negative values count back from the far edge of the 100 × 80 mm sheet, so -5 means 95 mm
      // across or 75 mm down.
      const double x = probe.x < 0 ? 100 + probe.x : probe.x;
      const double y = probe.y < 0 ? 80 + probe.y : probe.y;
      EXPECT_EQ(at_mm(*page, dpi, x, y), probe.dark ? 'K' : 'W')
          << "style " << static_cast<int>(c.style) << " at " << probe.x << "," << probe.y;
    }
  }
}

}  // namespace
}  // namespace tq::output
