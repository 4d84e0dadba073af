/*
 * Turns the mark model into PDF operators, part by part from the header to the group captions. The
 * model measures y down from the top edge while PDF measures it up from the bottom, so model
 * positions are subtracted from the sheet height hp. Shapes become filled rectangles or Bézier
 * circles; only the group lines are stroked. The outer q/Q pair confines the black colours, and
 * each group line has a pair of its own for dash and width. Codes that do not fit or do not encode
 * are skipped without a report.
 */
#include "core/marks/marks_pdf.hpp"

#include <string>

#include "core/pdf/pdf_units.hpp"
#include "core/text/utf8.hpp"

namespace tq::output {

namespace {

using pdf::Content;
using pdf::Operation;
using pdf::real;

constexpr double mm(double length) { return mm_to_pt(length); }

// Distance of the control points, as a fraction of the radius, at which one cubic Bézier curve
// closely follows a quarter circle.
constexpr double kCircleKappa = 0.5522847498;
constexpr double kCrosshairPt = 0.6;
constexpr double kGroupLinePt = 0.6;
constexpr double kCounterCharWidth = 0.55;  // estimated advance per character, in text sizes

void point_op(Content& content, const char* op, double x, double y) {
  content.push_back(Operation{op, {real(x), real(y)}});
}

// A PDF rectangle starts at its lower-left corner, so row i lies between top - (i + 1) * m and top
// - i * m. Light modules are not painted and show whatever is beneath.
void write_qr_matrix_pdf(Content& content, const QrMatrix& qr, double x, double top, double m) {
  for (std::uint32_t i = 0; i < qr.n; ++i) {
    for (std::uint32_t j = 0; j < qr.n; ++j) {
      if (qr.dark(i, j)) fill_rect_pdf(content, x + j * m, top - (i + 1) * m, m, m);
    }
  }
}

// A position built from hp lies at the top edge, one without it at the bottom. The marks of each
// style end short of its style_inset_mm, which keeps header, counter and sheet QR beside them:
// Graphtec squares reach 9 mm inward and the inset is 10 mm. Moving a mark inward therefore means
// checking that inset, and the raster renderer repeats the same millimetres.
void write_registration_marks(Content& c, RegMarkStyle style, double wp, double hp) {
  switch (style) {
    case RegMarkStyle::Crosshair: {
      const double centres[4][2] = {{mm(5), hp - mm(5)}, {wp - mm(5), hp - mm(5)}, {mm(5), mm(5)}, {wp - mm(5), mm(5)}};
      // Shifting by half the thickness centres both 4 mm bars on the point 5 mm from the edges.
      const double half = kCrosshairPt / 2;
      for (const auto& [cx, cy] : centres) {
        fill_rect_pdf(c, cx - mm(2), cy - half, mm(4), kCrosshairPt);
        fill_rect_pdf(c, cx - half, cy - mm(2), kCrosshairPt, mm(4));
      }
      break;
    }
    case RegMarkStyle::Graphtec:
      // Three squares only; the top right corner stays empty.
      fill_rect_pdf(c, mm(1), hp - mm(9), mm(8), mm(8));
      fill_rect_pdf(c, mm(1), mm(1), mm(8), mm(8));
      fill_rect_pdf(c, wp - mm(9), mm(1), mm(8), mm(8));
      break;
    case RegMarkStyle::Summa:
      fill_rect_pdf(c, mm(3), hp - mm(7), mm(4), mm(4));
      fill_rect_pdf(c, wp - mm(7), hp - mm(7), mm(4), mm(4));
      fill_rect_pdf(c, mm(3), mm(3), mm(4), mm(4));
      fill_rect_pdf(c, wp - mm(7), mm(3), mm(4), mm(4));
      break;
    case RegMarkStyle::Roland:
      // A centre at 7 mm and a radius of 5 mm make the discs span 2 to 12 mm from the edges.
      fill_circle_pdf(c, mm(7), hp - mm(7), mm(5));
      fill_circle_pdf(c, wp - mm(7), hp - mm(7), mm(5));
      fill_circle_pdf(c, mm(7), mm(7), mm(5));
      fill_circle_pdf(c, wp - mm(7), mm(7), mm(5));
      break;
    case RegMarkStyle::MimakiType1:
      draw_corner_marks_pdf(c, wp, hp, mm(5), mm(8), mm(1));
      break;
    case RegMarkStyle::MimakiType2:
      fill_rect_pdf(c, mm(5), hp - mm(15), mm(10), mm(10));
      fill_rect_pdf(c, wp - mm(15), hp - mm(15), mm(10), mm(10));
      fill_rect_pdf(c, mm(5), mm(5), mm(10), mm(10));
      fill_rect_pdf(c, wp - mm(15), mm(5), mm(10), mm(10));
      break;
    case RegMarkStyle::Icut: {
      const auto pair = [&](double y) {
        fill_circle_pdf(c, mm(6), y, mm(2.5));
        fill_circle_pdf(c, wp - mm(6), y, mm(2.5));
      };
      pair(hp - mm(6));
      pair(mm(6));
      // further pairs every 250 mm down from the top pair while they stay clear of the bottom one
      for (int k = 1;; ++k) {
        const double y = hp - mm(6 + 250.0 * k);
        // Half a step must remain above the bottom pair. On a 600 mm sheet y = 344 passes, as 344
        // - 125 = 219 is above 6; the next, y = 94, fails, so one extra pair is drawn.
        if (!(y - mm(125) > mm(6))) break;
        pair(y);
      }
      break;
    }
    case RegMarkStyle::Crop:
      draw_corner_marks_pdf(c, wp, hp, mm(1), mm(5), mm(0.35));
      break;
    case RegMarkStyle::Silhouette:
      // The solid square identifies the top left corner. L marks follow at the top right and
      // bottom left, and the bottom right stays empty.
      fill_rect_pdf(c, mm(5), hp - mm(10), mm(5), mm(5));
      fill_rect_pdf(c, wp - mm(15), hp - mm(6), mm(10), mm(1));
      fill_rect_pdf(c, wp - mm(6), hp - mm(15), mm(1), mm(10));
      fill_rect_pdf(c, mm(5), mm(5), mm(10), mm(1));
      fill_rect_pdf(c, mm(5), mm(5), mm(1), mm(10));
      break;
    case RegMarkStyle::Cricut:
      // Four bars form a closed frame with its outer edge 3 mm inside the sheet; they overlap at
      // the corners.
      fill_rect_pdf(c, mm(3), hp - mm(3.6), wp - mm(6), mm(0.6));
      fill_rect_pdf(c, mm(3), mm(3), wp - mm(6), mm(0.6));
      fill_rect_pdf(c, mm(3), mm(3), mm(0.6), hp - mm(6));
      fill_rect_pdf(c, wp - mm(3.6), mm(3), mm(0.6), hp - mm(6));
      break;
  }
}

}  // namespace

void fill_rect_pdf(Content& content, double x, double y, double w, double h) {
  content.push_back(Operation{"re", {real(x), real(y), real(w), real(h)}});
  content.push_back(Operation{"f", {}});
}

// Starts at the rightmost point and runs counter-clockwise, each curve ending where the next
// begins, so the path is already closed when it is filled.
void fill_circle_pdf(Content& content, double cx, double cy, double r) {
  const double k = kCircleKappa * r;
  point_op(content, "m", cx + r, cy);
  const double curves[4][6] = {
      {cx + r, cy + k, cx + k, cy + r, cx, cy + r},
      {cx - k, cy + r, cx - r, cy + k, cx - r, cy},
      {cx - r, cy - k, cx - k, cy - r, cx, cy - r},
      {cx + k, cy - r, cx + r, cy - k, cx + r, cy},
  };
  for (const auto& curve : curves) {
    content.push_back(Operation{"c", {real(curve[0]), real(curve[1]), real(curve[2]), real(curve[3]),
                                      real(curve[4]), real(curve[5])}});
  }
  content.push_back(Operation{"f", {}});
}

// Each corner gets a horizontal and a vertical bar sharing a b × b square. With s = 5, a = 8 and b
// = 1 the bars run from 5 to 13 along each edge.
void draw_corner_marks_pdf(Content& content, double wp, double hp, double s, double a, double b) {
  fill_rect_pdf(content, s, hp - s - b, a, b);
  fill_rect_pdf(content, s, hp - s - a, b, a);
  fill_rect_pdf(content, wp - s - a, hp - s - b, a, b);
  fill_rect_pdf(content, wp - s - b, hp - s - a, b, a);
  fill_rect_pdf(content, s, s, a, b);
  fill_rect_pdf(content, s, s, b, a);
  fill_rect_pdf(content, wp - s - a, s, a, b);
  fill_rect_pdf(content, wp - s - b, s, b, a);
}

void write_text_pdf(Content& content, double x, double y, double size, std::string_view text) {
  std::string shown;
  // Going by character instead of by byte makes a two-byte letter such as ü print one space, not
  // two.
  for (char32_t c : utf8_characters(text)) {
    if (c < 33 || c > 126) {
      shown.push_back(' ');
    } else {
      shown.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    }
  }
  content.push_back(Operation{"BT", {}});
  content.push_back(Operation{"Tf", {pdf::name("F1"), real(size)}});
  point_op(content, "Td", x, y);
  content.push_back(Operation{"Tj", {pdf::literal(shown)}});
  content.push_back(Operation{"ET", {}});
}

void write_qr_pdf(Content& content, std::string_view payload, double x, double top, double module) {
  if (const auto qr = qr_matrix(payload)) write_qr_matrix_pdf(content, *qr, x, top, module);
}

void write_marks_pdf(Content& content, std::int64_t width_um, std::int64_t height_um, const SheetMarks& marks) {
  const double wp = um_to_pt(width_um);
  const double hp = um_to_pt(height_um);
  const double inset = mm(style_inset_mm(marks.style, marks.marks));

  content.push_back(Operation{"q", {}});
  // The lower-case operator sets the fill colour, the upper-case one the stroke colour that the
  // group lines use.
  content.push_back(Operation{"g", {0}});
  content.push_back(Operation{"G", {0}});

  if (marks.header) write_text_pdf(content, inset, hp - mm(3), kMarksText2mm, *marks.header);
  if (marks.marks) write_registration_marks(content, marks.style, wp, hp);
  if (marks.fotoba) {
    // The upper bars cover 2 to 3 mm and 13 to 14 mm below the top edge; the lower two mirror
    // them, with 10 mm between the bars of a pair.
    fill_rect_pdf(content, 0, hp - mm(3), wp, mm(1));
    fill_rect_pdf(content, 0, hp - mm(14), wp, mm(1));
    fill_rect_pdf(content, 0, mm(2), wp, mm(1));
    fill_rect_pdf(content, 0, mm(13), wp, mm(1));
  }
  if (marks.barcode) {
    const Code39Bars code = encode_code39(*marks.barcode);
    const double module = mm(0.4);
    const double width = code.total * module;
    // At least 5 mm must stay free on both sides, and a wider symbol is left out, not scaled. A
    // text of three characters has 79 modules, or 31.6 mm, and so needs a sheet of 41.6 mm.
    if (wp >= mm(10) + width) {
      for (const auto& [start, bar] : code.bars) {
        fill_rect_pdf(content, start * module + (wp - width) / 2, mm(1), bar * module, mm(8));
      }
    }
  }
  if (marks.counter) {
    const std::string text = std::to_string(marks.counter->first) + "/" + std::to_string(marks.counter->second);
    // Right-aligned by an estimate, since no font metrics are read: the four characters of 3/12
    // move the start 4 * 0.55 * 7.896, about 17.4 pt, left of the inset.
    write_text_pdf(content, wp - inset - static_cast<double>(text.size()) * kCounterCharWidth * kMarksText2mm, mm(1),
                   kMarksText2mm, text);
  }
  if (marks.qr) {
    // The lower edge is fixed at 1 mm, so the top follows from the symbol size: 21 modules give 1
    // + 12.6 = 13.6 mm.
    if (const auto qr = qr_matrix(*marks.qr)) write_qr_matrix_pdf(content, *qr, inset, mm(1) + qr->n * mm(0.6), mm(0.6));
  }
  for (const auto& piece : marks.pieceQrs) {
    const auto qr = qr_matrix(piece.payload);
    if (!qr) continue;
    const double side = qr->n * mm(0.4);
    // The piece must hold the code plus 1 mm on every side; 21 modules take 8.4 mm and need 10.4
    // mm in both directions.
    if (um_to_pt(piece.w) < side + mm(2) || um_to_pt(piece.h) < side + mm(2)) continue;
    // The code sits in the lower left corner of the piece: y + h is the box's lower edge, and
    // margin plus side lead up to the top that the helper expects.
    write_qr_matrix_pdf(content, *qr, um_to_pt(piece.x) + mm(1), hp - um_to_pt(piece.y + piece.h) + mm(1) + side,
                        mm(0.4));
  }
  for (const std::int64_t y : marks.groupBoundariesUm) {
    const double line_y = hp - um_to_pt(y);
    // Without this inner pair the dash pattern and line width would stay in force for the
    // following operations.
    content.push_back(Operation{"q", {}});
    content.push_back(Operation{"d", {pdf::Array{real(mm(4)), real(mm(2))}, 0}});
    content.push_back(Operation{"w", {real(kGroupLinePt)}});
    content.push_back(Operation{"m", {0, real(line_y)}});
    point_op(content, "l", wp, line_y);
    content.push_back(Operation{"S", {}});
    content.push_back(Operation{"Q", {}});
  }
  for (const auto& label : marks.labels) {
    // The anchor is the top of the text but Td needs the baseline, 3 mm lower. With the 3.5 mm
    // lift the letters end 0.5 mm above the group.
    write_text_pdf(content, um_to_pt(label.x), hp - um_to_pt(label.y) - mm(3), kMarksText3mm, label.text);
  }
  content.push_back(Operation{"Q", {}});
}

}  // namespace tq::output
