/*
 * Draws the mark model into RGBA pixels in the same part order as the PDF renderer, with y running
 * down from the top. A Scale turns millimetres into rounded pixel counts, and nearly everything
 * then ends in fill_rect, which clips at the raster; discs clip for themselves. Positions are
 * unsigned, so distances from the far edges go through sub, which stops at 0 instead of wrapping.
 * Later parts overwrite earlier ones, since pixels are replaced and not blended.
 * render_marks_overlay is the entry that builds the model, allocates the image and draws into it.
 */
#include "core/marks/marks_raster.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/marks/marks_layout.hpp"
#include "core/raster/pixel_units.hpp"
#include "core/raster/sheet_raster.hpp"
#include "core/text/utf8.hpp"

namespace tq::output {
namespace {

constexpr std::array<std::uint8_t, 4> kBlack{0, 0, 0, 255};

// One character as 5 × 7 dots. Lower-case letters need no entry, because the lookup maps them to
// capitals.
struct Glyph {
  char32_t ch;
  std::uint8_t rows[7];
};

// Bit 4 is the left column, bit 0 the right one; rows from the top.
constexpr Glyph kFont[] = {
    {U' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {U'#', {0x0A, 0x1F, 0x0A, 0x0A, 0x0A, 0x1F, 0x0A}},
    {U'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {U'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {U'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {U'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {U'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}}, {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {U'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {U'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {U':', {0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00}},
    {U'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {U'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {U'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {U'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {U'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {U'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {U'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {U'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {U'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {U'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {U'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {U'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {U'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {U'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {U'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {U'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {U'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {U'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {U'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {U'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {U'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {U'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}}, {U'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {U'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {U'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {U'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

// A null result means the font has no picture for the character; draw_bitmap_text then leaves the
// cell blank.
const Glyph* glyph(char32_t c) {
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  for (const Glyph& g : kFont) {
    if (g.ch == c) return &g;
  }
  return nullptr;
}

/// Rows [y0, y1) × columns [x0, x1), clipped at the raster.
void fill_rect(image::RgbaImage& r, std::uint64_t y0, std::uint64_t y1, std::uint64_t x0, std::uint64_t x1,
               std::array<std::uint8_t, 4> colour = kBlack) {
  // Only the upper bounds need clipping because coordinates are unsigned. A start at or beyond the
  // edge gives an empty range.
  y1 = std::min<std::uint64_t>(y1, r.height);
  x1 = std::min<std::uint64_t>(x1, r.width);
  for (std::uint64_t y = y0; y < y1; ++y) {
    for (std::uint64_t x = x0; x < x1; ++x) {
      std::copy(colour.begin(), colour.end(), r.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    }
  }
}

// Rounds to the nearest pixel and saturates. The negated comparison also sends NaN to 0, and the
// upper limit is tested before the cast because converting an out-of-range double is undefined.
std::uint32_t clamp_px(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

/// a ⊖ b: a − b, or 0 when b exceeds a.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

// Saturates, so a position too large for 32 bits does not wrap round to a small one inside the
// raster.
std::uint32_t to_u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 4294967295u)); }

// k is pixels per millimetre. Each length is rounded on its own, so sums may be off by a pixel: at
// 300 dpi 1, 2 and 3 mm give 12, 24 and 35 pixels, not 36. Negative lengths become 0.
struct Scale {
  double k;
  std::uint32_t px(double mm) const { return clamp_px(mm * k); }
  std::uint32_t pxu(std::int64_t um) const { return clamp_px(static_cast<double>(um) / 1000.0 * k); }
};

// s is half the side: the square covers 2 * s pixels from cx - s up to, but not including, cx + s,
// and loses the part that would lie before 0.
void square(image::RgbaImage& r, std::uint64_t cx, std::uint64_t cy, std::uint64_t s) {
  fill_rect(r, sub(cy, s), cy + s, sub(cx, s), cx + s);
}

// Uses the same millimetres as the PDF marks, often expressed as centre and half size: a Graphtec
// square at centre 5 mm with half side 4 mm spans 1 to 9 mm. Change both renderers together, or
// preview and print will differ.
void draw_registration(image::RgbaImage& r, const Scale& sc, RegMarkStyle style) {
  const std::uint64_t w = r.width;
  const std::uint64_t h = r.height;
  // Calls at for the points c pixels in from both edges: top left, top right, bottom left, bottom
  // right.
  auto four = [&](std::uint64_t c, auto&& at) {
    at(c, c);
    at(sub(w, c), c);
    at(c, sub(h, c));
    at(sub(w, c), sub(h, c));
  };
  switch (style) {
    case RegMarkStyle::Crosshair: {
      const std::uint64_t a = sc.px(2);
      four(sc.px(5), [&](std::uint64_t cx, std::uint64_t cy) {
        // The bars are three pixels thick at any dpi: for cy = 59 the rows 58, 59 and 60.
        fill_rect(r, sub(cy, 1), cy + 2, sub(cx, a), cx + a);
        fill_rect(r, sub(cy, a), cy + a, sub(cx, 1), cx + 2);
      });
      break;
    }
    case RegMarkStyle::Graphtec: {
      const std::uint64_t c = sc.px(5);
      const std::uint64_t s = sc.px(8) / 2;
      square(r, c, c, s);
      square(r, c, sub(h, c), s);
      square(r, sub(w, c), sub(h, c), s);
      break;
    }
    case RegMarkStyle::Summa: {
      // Halving after rounding can lose a pixel: at 300 dpi 4 mm is 47 pixels, s is 23 and the
      // square is 46 wide.
      const std::uint64_t s = sc.px(4) / 2;
      four(sc.px(5), [&](std::uint64_t cx, std::uint64_t cy) { square(r, cx, cy, s); });
      break;
    }
    case RegMarkStyle::Roland: {
      const std::uint32_t radius = sc.px(5);
      four(sc.px(7), [&](std::uint64_t cx, std::uint64_t cy) { fill_disc(r, to_u32(cx), to_u32(cy), radius); });
      break;
    }
    case RegMarkStyle::MimakiType1:
      draw_frame_marks(r, sc.px(5), sc.px(8), std::max<std::uint32_t>(sc.px(1), 1), Corners{});
      break;
    case RegMarkStyle::MimakiType2: {
      const std::uint64_t s = sc.px(10) / 2;
      four(sc.px(10), [&](std::uint64_t cx, std::uint64_t cy) { square(r, cx, cy, s); });
      break;
    }
    case RegMarkStyle::Icut: {
      const std::uint32_t radius = sc.px(2.5);
      const std::uint64_t c = sc.px(6);
      four(c, [&](std::uint64_t cx, std::uint64_t cy) { fill_disc(r, to_u32(cx), to_u32(cy), radius); });
      // A step of 0 would keep the loop below from ever advancing.
      const std::uint64_t v = std::max<std::uint32_t>(sc.px(250), 1);
      // Half a step must remain before the bottom pair. With h = 7087, c = 71 and v = 2953, y =
      // 3024 passes since 4500 is below 7016; the next, 5977, gives 7453 and ends the loop.
      for (std::uint64_t y = c + v; y + v / 2 < sub(h, c); y += v) {
        fill_disc(r, to_u32(c), to_u32(y), radius);
        fill_disc(r, to_u32(sub(w, c)), to_u32(y), radius);
      }
      break;
    }
    case RegMarkStyle::Crop:
      draw_frame_marks(r, sc.px(1), sc.px(5), std::max<std::uint32_t>(sc.px(0.35), 1), Corners{});
      break;
    case RegMarkStyle::Silhouette: {
      const std::uint32_t s = sc.px(5);
      // The square begins s pixels from both edges and is s pixels wide, so one value serves as
      // inset and size.
      fill_rect(r, s, 2ull * s, s, 2ull * s);
      draw_frame_marks(r, s, sc.px(10), std::max<std::uint32_t>(sc.px(1), 1), Corners{false, true, true, false});
      break;
    }
    case RegMarkStyle::Cricut: {
      const std::uint64_t m = sc.px(3);
      // At least one pixel, so the frame does not vanish at a low dpi.
      const std::uint64_t t = std::max<std::uint32_t>(sc.px(0.6), 1);
      fill_rect(r, m, m + t, m, sub(w, m));
      fill_rect(r, sub(h, m + t), sub(h, m), m, sub(w, m));
      fill_rect(r, m, sub(h, m), m, m + t);
      fill_rect(r, m, sub(h, m), sub(w, m + t), sub(w, m));
      break;
    }
  }
}

}  // namespace

void draw_bitmap_text(image::RgbaImage& raster, std::string_view text, std::uint32_t x, std::uint32_t y,
                      std::uint32_t dot, std::array<std::uint8_t, 4> colour) {
  const std::vector<char32_t> chars = utf8_characters(text);
  const std::uint64_t d = dot;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Glyph* g = glyph(chars[i]);
    // The position comes from the index i, so a character without a glyph leaves a gap and the
    // rest does not shift.
    if (!g) continue;
    // Five columns and one blank make six dots per character: with dot 3 and x 10 the third one
    // starts at 10 + 36 = 46.
    const std::uint64_t left = x + 6 * d * i;
    for (std::uint64_t row = 0; row < 7; ++row) {
      for (std::uint64_t col = 0; col < 5; ++col) {
        if (!(g->rows[row] & (0x10 >> col))) continue;
        fill_rect(raster, y + row * d, y + (row + 1) * d, left + col * d, left + (col + 1) * d, colour);
      }
    }
  }
}

// Tests each point of the surrounding square against dx² + dy² ≤ r². The limit is inclusive, so
// the disc is 2 * r + 1 pixels across and radius 0 still paints one pixel. Signed 64-bit
// arithmetic lets a disc reach past the left or top edge, where its points are skipped.
void fill_disc(image::RgbaImage& raster, std::uint32_t cx, std::uint32_t cy, std::uint32_t r) {
  const std::int64_t rr = r;
  for (std::int64_t dy = -rr; dy <= rr; ++dy) {
    const std::int64_t y = static_cast<std::int64_t>(cy) + dy;
    if (y < 0 || y >= static_cast<std::int64_t>(raster.height)) continue;
    for (std::int64_t dx = -rr; dx <= rr; ++dx) {
      const std::int64_t x = static_cast<std::int64_t>(cx) + dx;
      if (x < 0 || x >= static_cast<std::int64_t>(raster.width) || dx * dx + dy * dy > rr * rr) continue;
      std::copy(kBlack.begin(), kBlack.end(), raster.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    }
  }
}

void draw_frame_marks(image::RgbaImage& raster, std::uint32_t inset, std::uint32_t length, std::uint32_t thickness,
                      Corners corners) {
  const std::uint64_t s = inset;
  const std::uint64_t a = length;
  const std::uint64_t b = thickness;
  // e and f are the exclusive right and bottom ends of the marks. With width 1000 and s = 20, e is
  // 980 and a bar of length 94 covers columns 886 to 979.
  const std::uint64_t e = sub(raster.width, s);
  const std::uint64_t f = sub(raster.height, s);
  if (corners.topLeft) {
    fill_rect(raster, s, s + b, s, s + a);
    fill_rect(raster, s, s + a, s, s + b);
  }
  if (corners.topRight) {
    fill_rect(raster, s, s + b, sub(e, a), e);
    fill_rect(raster, s, s + a, sub(e, b), e);
  }
  if (corners.bottomLeft) {
    fill_rect(raster, sub(f, b), f, s, s + a);
    fill_rect(raster, sub(f, a), f, s, s + b);
  }
  if (corners.bottomRight) {
    fill_rect(raster, sub(f, b), f, sub(e, a), e);
    fill_rect(raster, sub(f, a), f, sub(e, b), e);
  }
}

void draw_qr_raster(image::RgbaImage& raster, std::string_view payload, std::uint32_t x, std::uint32_t y,
                    std::uint32_t module) {
  // Encodes the payload itself, so a caller that needs the symbol size for placement has encoded
  // it once already. A payload that does not encode draws nothing.
  const std::optional<QrMatrix> qr = qr_matrix(payload);
  if (!qr) return;
  const std::uint64_t q = module;
  for (std::uint32_t i = 0; i < qr->n; ++i) {
    for (std::uint32_t j = 0; j < qr->n; ++j) {
      if (qr->dark(i, j)) fill_rect(raster, y + i * q, y + (i + 1) * q, x + j * q, x + (j + 1) * q);
    }
  }
}

void draw_marks_raster(image::RgbaImage& raster, std::uint32_t dpi, const SheetMarks& marks) {
  const Scale sc{static_cast<double>(dpi) / 25.4};
  const std::uint64_t w = raster.width;
  const std::uint64_t h = raster.height;
  const std::uint64_t inset = sc.px(style_inset_mm(marks.style, marks.marks));
  // A glyph is seven dots high and a dot is a whole number of pixels. At 300 dpi 2 mm is 24
  // pixels, 24 / 7 gives 3, and the text comes out 21 pixels high. The minimum of 1 keeps it
  // visible at a low dpi.
  const std::uint64_t d2 = std::max<std::uint32_t>(sc.px(2) / 7, 1);
  const std::uint64_t d3 = std::max<std::uint32_t>(sc.px(3) / 7, 1);

  if (marks.header) draw_bitmap_text(raster, *marks.header, to_u32(inset), sc.px(1), to_u32(d2), kBlack);
  if (marks.marks) draw_registration(raster, sc, marks.style);
  if (marks.fotoba) {
    const std::uint64_t t = std::max<std::uint32_t>(sc.px(1), 1);
    const std::uint64_t o = sc.px(2);
    const std::uint64_t g = sc.px(10);
    // At 300 dpi t = 12, o = 24 and g = 118, so the upper bars start at rows 24 and 154.
    fill_rect(raster, o, o + t, 0, w);
    fill_rect(raster, o + t + g, o + 2 * t + g, 0, w);
    // Adding t after the subtraction keeps the full bar thickness even when the raster is too
    // short and the start stops at 0.
    fill_rect(raster, sub(h, o + t), sub(h, o + t) + t, 0, w);
    fill_rect(raster, sub(h, o + 2 * t + g), sub(h, o + 2 * t + g) + t, 0, w);
  }
  if (marks.barcode) {
    const std::uint64_t m = std::max<std::uint32_t>(sc.px(0.4), 1);
    const Code39Bars bars = encode_code39(*marks.barcode);
    // The fit is judged in whole pixels, so it can differ from the PDF near the limit. At 300 dpi
    // 79 modules of 5 pixels need 395 + 118 = 513 pixels, about 43.4 mm instead of 41.6.
    if (w >= 2ull * sc.px(5) + m * bars.total) {
      const std::uint64_t left = (w - m * bars.total) / 2;
      const std::uint64_t top = sub(h, std::uint64_t{sc.px(8)} + sc.px(1));
      const std::uint64_t bottom = sub(h, sc.px(1));
      for (const auto& [start, width] : bars.bars) {
        fill_rect(raster, top, bottom, left + start * m, left + (std::uint64_t{start} + width) * m);
      }
    }
  }
  if (marks.counter) {
    const std::string text = fmt::format("{}/{}", marks.counter->first, marks.counter->second);
    const std::uint64_t n = text.size();
    // The text is plain digits and a slash, so bytes equal characters. The width includes the
    // blank column after the last one, which puts the visible end one dot before the inset.
    draw_bitmap_text(raster, text, to_u32(sub(w, inset + 6 * d2 * n)), to_u32(sub(h, sc.px(1) + 7 * d2)),
                     to_u32(d2), kBlack);
  }
  if (marks.qr) {
    const std::uint64_t q = std::max<std::uint32_t>(sc.px(0.6), 2);
    if (const auto qr = qr_matrix(*marks.qr)) {
      // The top is derived from the symbol size so that the lower edge stays 1 mm above the bottom
      // of the sheet.
      draw_qr_raster(raster, *marks.qr, to_u32(inset), to_u32(sub(h, qr->n * q + sc.px(1))), to_u32(q));
    }
  }
  const std::uint64_t pq = std::max<std::uint32_t>(sc.px(0.4), 2);
  const std::uint64_t m1 = sc.px(1);
  for (const PieceQr& entry : marks.pieceQrs) {
    const auto qr = qr_matrix(entry.payload);
    if (!qr) continue;
    const std::uint64_t side = qr->n * pq;
    const std::uint64_t bw = sc.pxu(entry.w);
    const std::uint64_t bh = sc.pxu(entry.h);
    // The two-pixel minimum can make the code larger than in print. At 72 dpi 21 modules need 42 +
    // 6 = 48 pixels, so a 12 mm piece of 34 pixels gets none here, although the PDF draws it.
    if (bw < 2 * m1 + side || bh < 2 * m1 + side) continue;
    draw_qr_raster(raster, entry.payload, to_u32(sc.pxu(entry.x) + m1), to_u32(sub(sc.pxu(entry.y) + bh, side + m1)),
                   to_u32(pq));
  }
  if (w > 0) {
    const std::uint64_t dash = sc.px(4);
    // At a very low dpi dash and gap both round to 0; the minimum of 1 keeps the loop advancing.
    const std::uint64_t period = std::max<std::uint64_t>(dash + sc.px(2), 1);
    for (const std::int64_t y : marks.groupBoundariesUm) {
      // Without this test pxu would turn the negative value into 0 and the line would appear along
      // the top edge.
      if (y < 0) continue;  // above the sheet: nothing visible
      const std::uint64_t yp = sc.pxu(y);
      // The line is two pixels thick, the rows yp - 1 and yp, or one when yp is 0.
      for (std::uint64_t s = 0; s < w; s += period) fill_rect(raster, sub(yp, 1), yp + 1, s, s + dash);
    }
  }
  for (const PieceLabel& label : marks.labels) {
    // The anchor is the top of the text, as the glyph rows run downward. A negative anchor becomes
    // 0, so the caption of a group near the top edge stays visible here.
    draw_bitmap_text(raster, label.text, sc.pxu(label.x), sc.pxu(label.y), to_u32(d3), kBlack);
  }
}

// Has three results: an empty optional when the sheet has no marks, the drawn overlay, or an
// out-of-memory error. Callers must tell the first from the last.
std::expected<std::optional<image::RgbaImage>, ExportError> render_marks_overlay(const ExportOptions& options,
                                                                                 const job::Sheet& sheet,
                                                                                 std::uint32_t dpi) {
  const std::optional<SheetMarks> marks = build_sheet_marks(options, sheet);
  if (!marks) return std::optional<image::RgbaImage>{};
  // At least one pixel in each direction, so a tiny sheet at a low dpi does not produce an empty
  // image.
  const std::uint32_t w = std::max<std::uint32_t>(um_to_px(sheet.widthUm, dpi), 1);
  const std::uint32_t h = std::max<std::uint32_t>(um_to_px(sheet.heightUm, dpi), 1);
  // A size for which raster_bytes yields nothing is reported before any allocation is tried.
  if (!raster_bytes(w, h)) return std::unexpected(ExportError::out_of_memory());
  // Covers the drawing as well as the image, since the texts, bar lists and QR matrices allocate
  // too.
  try {
    image::RgbaImage overlay(w, h);
    draw_marks_raster(overlay, dpi, *marks);
    return std::optional<image::RgbaImage>(std::move(overlay));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExportError::out_of_memory());
  }
}

}  // namespace tq::output
