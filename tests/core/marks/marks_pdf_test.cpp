/*
 * Checks the PDF operators written for sheet marks: registration marks, QR codes, barcode, header,
 * counter, group lines and labels. Each test fills a SheetMarks, has the operators appended to a
 * content list, and then counts them or compares their encoded lines. Sheet sizes and box
 * positions go in as micrometres from the top left, while the output is in points from the bottom
 * left, so expected heights are subtracted from the sheet height.
 */
#include "core/marks/marks_pdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tq::output {
namespace {

std::string text_of(const pdf::Content& ops) {
  const auto bytes = pdf::encode_content(ops);
  EXPECT_TRUE(bytes.has_value());
  return std::string(bytes->begin(), bytes->end());
}

// The encoded text has one operator per line with its operands in front, so an index into the
// result is an index into the operators, except that a text block spans several lines.
std::vector<std::string> lines_of(const pdf::Content& ops) {
  std::vector<std::string> lines;
  std::istringstream in(text_of(ops));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_ops(const pdf::Content& ops, std::string_view op) {
  return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [&](const auto& o) { return o.op == op; }));
}

double num(const pdf::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.v)) return static_cast<double>(*i);
  return std::get<pdf::Real>(v.v).value;
}

constexpr double mm(double v) { return v * 72.0 / 25.4; }
// Expected numbers go through the writer's own number format, so the comparison does not depend on
// how many digits it keeps.
std::string r(double v) { return pdf::format_real(v); }

SheetMarks marks_only(RegMarkStyle style) {
  SheetMarks m;
  m.marks = true;
  m.style = style;
  return m;
}

TEST(MarksPdf, OnlyASheetQrAtTheOneMillimetreInset) {
  SheetMarks m;
  m.qr = "TQ:Shop_1:1";
  pdf::Content ops;
  write_marks_pdf(ops, 300000, 200000, m);
  const auto lines = lines_of(ops);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "q");
  EXPECT_EQ(lines[1], "0 g");
  EXPECT_EQ(lines[2], "0 G");
  EXPECT_EQ(lines.back(), "Q");
  const auto qr = qr_matrix("TQ:Shop_1:1");
  const auto dark = static_cast<std::size_t>(std::count(qr->modules.begin(), qr->modules.end(), 1));
  EXPECT_EQ(count_ops(ops, "re"), dark);
  EXPECT_EQ(count_ops(ops, "f"), dark);
  // Each dark module takes two lines, re and f; the other four are q, 0 g, 0 G and Q.
  EXPECT_EQ(lines.size(), 4 + 2 * dark);
  // the top-left module is dark: its square starts at the inset, one module below the top
  const double module = mm(0.6);
  // The code stands 1 mm above the bottom edge and is 21 modules high, so its top is found by
  // adding upwards.
  const double top = mm(1) + 21 * module;
  EXPECT_EQ(lines[3], r(mm(1)) + " " + r(top - module) + " " + r(module) + " " + r(module) + " re");
}

TEST(MarksPdf, RegistrationMarkShapesPerStyle) {
  struct Case {
    RegMarkStyle style;
    std::size_t rects;
    std::size_t circles;
  };
  const Case cases[] = {
      {RegMarkStyle::Crosshair, 8, 0}, {RegMarkStyle::Graphtec, 3, 0},  {RegMarkStyle::Summa, 4, 0},
      {RegMarkStyle::Roland, 0, 4},    {RegMarkStyle::MimakiType1, 8, 0}, {RegMarkStyle::MimakiType2, 4, 0},
      {RegMarkStyle::Icut, 0, 10},     {RegMarkStyle::Crop, 8, 0},      {RegMarkStyle::Silhouette, 5, 0},
      {RegMarkStyle::Cricut, 4, 0},
  };
  for (const auto& c : cases) {
    pdf::Content ops;
    write_marks_pdf(ops, 600000, 1000000, marks_only(c.style));
    EXPECT_EQ(count_ops(ops, "re"), c.rects) << static_cast<int>(c.style);
    // A circle is drawn as four curves, while rectangles and circles alike have one fill each.
    EXPECT_EQ(count_ops(ops, "c"), 4 * c.circles) << static_cast<int>(c.style);
    EXPECT_EQ(count_ops(ops, "f"), c.rects + c.circles) << static_cast<int>(c.style);
  }
}

TEST(MarksPdf, IcutPairsTopBottomThenEvery250mm) {
  // Finds the disc centres from the m operators: a disc's path starts at its rightmost point,
  // which is level with its centre.
  const auto pair_heights = [](std::int64_t height_um) {
    pdf::Content ops;
    write_marks_pdf(ops, 600000, height_um, marks_only(RegMarkStyle::Icut));
    std::vector<float> ys;
    for (const auto& o : ops) {
      if (o.op == "m") ys.push_back(static_cast<float>(num(o.operands[1])));
    }
    std::vector<float> pairs;
    for (std::size_t i = 0; i < ys.size(); i += 2) {
      EXPECT_EQ(ys[i], ys[i + 1]);  // left and right disc of a pair share their centre height
      pairs.push_back(ys[i]);
    }
    return pairs;
  };
  const auto hp = [](double h_mm) { return mm(h_mm); };
  const auto f = [](double v) { return static_cast<float>(v); };
  // The order is that of drawing: the top pair, the bottom pair, then those at 6 + 250 = 256, 506
  // and 756 mm from the top.
  EXPECT_EQ(pair_heights(1000000), (std::vector<float>{f(hp(1000) - mm(6)), f(mm(6)), f(hp(1000) - mm(256)),
                                                       f(hp(1000) - mm(506)), f(hp(1000) - mm(756))}));
  // The bottom pair is at 874 mm, only 118 mm below 756, so that pair is left out. At 380 mm the
  // pair at 256 goes for the same distance, leaving top and bottom.
  EXPECT_EQ(pair_heights(880000).size(), 4u);  // no pair at 756 mm
  EXPECT_EQ(pair_heights(380000).size(), 2u);
}

TEST(MarksPdf, CircleIsFourCurves) {
  pdf::Content ops;
  fill_circle_pdf(ops, 10, 20, 5);
  // Distance of the curves' control points from the points where the circle meets its axes.
  const double k = 0.5522847498 * 5;
  const auto lines = lines_of(ops);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "15 20 m");
  EXPECT_EQ(lines[1], "15 " + r(20 + k) + " " + r(10 + k) + " 25 10 25 c");
  EXPECT_EQ(lines[5], "f");
}

TEST(MarksPdf, TextFilterAndEscaping) {
  pdf::Content ops;
  write_text_pdf(ops, 1, 2, 3, "a(b)\tü\\z~");
  // Letters become upper case, and brackets and the backslash are escaped. The tab and the ü each
  // become one space, although ü is two bytes in UTF-8.
  EXPECT_EQ(text_of(ops), "BT\n/F1 3 Tf\n1 2 Td\n(A\\(B\\)  \\\\Z~) Tj\nET");
}

TEST(MarksPdf, HeaderAndCounterPositions) {
  SheetMarks m;
  m.marks = true;
  m.style = RegMarkStyle::Roland;  // inset 13 mm
  m.header = "Job";
  m.counter = std::pair(12u, 40u);
  pdf::Content ops;
  write_marks_pdf(ops, 600000, 1000000, m);
  const std::string text = text_of(ops);
  const double hp = mm(1000);
  EXPECT_NE(text.find(r(mm(13)) + " " + r(hp - mm(3)) + " Td\n(JOB) Tj"), std::string::npos);
  // The counter ends at the right inset: its five characters, each 0.55 of the font size wide, are
  // subtracted from there.
  const double counter_x = mm(600) - mm(13) - 5 * 0.55 * 7.895948939530192;
  EXPECT_NE(text.find(r(counter_x) + " " + r(mm(1)) + " Td\n(12/40) Tj"), std::string::npos);
  EXPECT_NE(text.find("/F1 7.895949 Tf"), std::string::npos);
}

TEST(MarksPdf, BarcodeOnlyWhenTheSheetIsWideEnough) {
  SheetMarks m;
  m.barcode = "TQ-AB-12";  // 159 modules, 63.6 mm
  // 63.6 mm of bars fit from a width of 73.6 mm on, so 10 mm must be left over; at 73.5 mm nothing
  // is drawn.
  for (const auto& [width_um, bars] : {std::pair{73600, 50}, std::pair{73500, 0}}) {
    pdf::Content ops;
    write_marks_pdf(ops, width_um, 100000, m);
    EXPECT_EQ(count_ops(ops, "re"), static_cast<std::size_t>(bars)) << width_um;
  }
  pdf::Content ops;
  write_marks_pdf(ops, 100000, 100000, m);
  const double left = (mm(100) - 159 * mm(0.4)) / 2;
  EXPECT_EQ(lines_of(ops)[3], r(left) + " " + r(mm(1)) + " " + r(mm(0.4)) + " " + r(mm(8)) + " re");
}

TEST(MarksPdf, PieceQrsSkipSmallBoxes) {
  SheetMarks m;
  m.pieceQrs = {{"TQ:J:a:1", 10000, 20000, 10400, 10400},  // 21 × 0.4 + 2 = 10.4 mm: fits exactly
                {"TQ:J:b:1", 10000, 20000, 10300, 50000}};
  pdf::Content ops;
  write_marks_pdf(ops, 300000, 300000, m);
  const auto qr = qr_matrix("TQ:J:a:1");
  // The total equals the modules of one code: the second box is 50 mm high but only 10.3 mm wide,
  // and the smaller side decides.
  EXPECT_EQ(count_ops(ops, "re"), static_cast<std::size_t>(std::count(qr->modules.begin(), qr->modules.end(), 1)));
  // top-left module: x = box x + 1 mm; top = Hp − (y + h) + 1 mm + 21 modules
  const double module = mm(0.4);
  const double top = mm(300) - mm(30.4) + mm(1) + 21 * module;
  EXPECT_EQ(lines_of(ops)[3], r(mm(10) + mm(1)) + " " + r(top - module) + " " + r(module) + " " + r(module) + " re");
}

TEST(MarksPdf, GroupLinesAndLabels) {
  SheetMarks m;
  m.groupBoundariesUm = {100000};
  m.labels = {{5000, -1000, "ACME"}};
  pdf::Content ops;
  write_marks_pdf(ops, 200000, 300000, m);
  const auto lines = lines_of(ops);
  // The line at 100 mm from the top of a 300 mm sheet lands at 200 mm. Its own q and Q keep the
  // dash pattern (4 mm on, 2 mm off) and line width away from what follows. The label's y of −1 mm
  // lies above the sheet, and its baseline is 3 mm lower, at 298 mm.
  const std::vector<std::string> expected{
      "q", "0 g", "0 G", "q", "[11.338583 5.6692915] 0 d", "0.6 w", "0 " + r(mm(200)) + " m",
      r(mm(200)) + " " + r(mm(200)) + " l", "S", "Q", "BT", "/F1 11.843924 Tf",
      r(mm(5)) + " " + r(mm(300) + mm(1) - mm(3)) + " Td", "(ACME) Tj", "ET", "Q"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tq::output
