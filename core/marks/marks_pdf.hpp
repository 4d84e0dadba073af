#pragma once
// The printer marks of one sheet written as vector content into the sheet's print PDF: the
// geometry of marks_layout in points, black in DeviceGray, texts in the page's font resource F1
// (Helvetica). Appends content operations only; it creates no objects and knows no resources.

#include <cstdint>
#include <string_view>

#include "core/marks/marks.hpp"
#include "core/marks/marks_layout.hpp"
#include "core/pdf/pdf.hpp"

namespace tq::output {

/// Text size whose Helvetica cap height (0.718 of the size) is 2 mm (header, counter) and 3 mm
/// (group labels).
inline constexpr double kMarksText2mm = 7.895948939530192;
inline constexpr double kMarksText3mm = 11.843923409295288;

/// Appends one group ("q", "0 g", "0 G" ... "Q") drawing every mark of the sheet (W × H µm).
void write_marks_pdf(pdf::Content& content, std::int64_t width_um, std::int64_t height_um, const SheetMarks& marks);

/// "re" with (x, y, w, h) in points (x, y the lower-left corner), then "f".
void fill_rect_pdf(pdf::Content& content, double x, double y, double w, double h);

/// A filled circle of four Bézier curves.
void fill_circle_pdf(pdf::Content& content, double cx, double cy, double r);

/// L marks at all four corners: inset s from both edges, bar length a and thickness b (points).
void draw_corner_marks_pdf(pdf::Content& content, double wp, double hp, double s, double a, double b);

/// One text object at the baseline start (x, y): characters 33..126 pass (a-z upper-cased),
/// every other character prints as one space.
void write_text_pdf(pdf::Content& content, double x, double y, double size, std::string_view text);

/// The dark modules of the payload's QR symbol, one filled square each, its upper edge at `top`;
/// nothing when the payload does not encode.
void write_qr_pdf(pdf::Content& content, std::string_view payload, double x, double top, double module);

}  // namespace tq::output
