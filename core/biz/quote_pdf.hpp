#pragma once
// The quote: a one-page A4 PDF with the shop name, the date, the job name, a table of item lines
// (label, quantity, amount; at most 40 rows), the material and consumables amount and the total.
// It lays out the values it is given with the PDF object writer; it knows nothing of where the
// figures come from, of the request they arrive in, or of files.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tq::biz {

/// One table line: label, quantity (copies), amount in minor units.
using QuoteLine = std::tuple<std::string, std::uint32_t, std::int64_t>;

/// The figures of one quote.
struct QuoteFigures {
  std::string_view shopName;
  std::string_view jobName;
  std::string_view date;  // "YYYY-MM-DD"
  std::span<const QuoteLine> lines;
  std::int64_t materialMinor = 0;
  std::int64_t totalMinor = 0;
  std::string_view currency;
};

/// One text drawing: "BT /F1 {size} Tf {x} {y} Td ({text}) Tj ET" (F2 when bold), numbers in their
/// shortest form, the text in the fonts' WinAnsiEncoding (ASCII unchanged, a character outside
/// the encoding as "?") with a backslash before every backslash and parenthesis.
std::string pdf_text_op(double x, double y, double size, bool bold, std::string_view text);

/// An amount as the quote prints it: "1234.56 EUR", "-0.50 EUR".
std::string quote_money_text(std::int64_t minor, std::string_view currency);

/// The UTC date of a time in seconds since 1970 ("2026-03-07"); times before 1970 give 1970-01-01.
std::string quote_date_text(std::int64_t unix_seconds);

/// The page's content stream: the text and rule operations joined by line feeds.
std::string quote_page_content(const QuoteFigures& q);

/// The quote's PDF file (version 1.5, seven objects: the two fonts in WinAnsiEncoding, the content,
/// the resources, the pages, the page and the catalog), or the PDF writer's error text.
std::expected<std::vector<std::uint8_t>, std::string> write_quote_pdf(const QuoteFigures& q);

}  // namespace tq::biz
