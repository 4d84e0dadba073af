/*
 * Turns the text of an order list into rows and imports the file that a row names.
 * read_order_csv_file bounds the size and checks the encoding, and parse_order_csv picks one
 * delimiter for the whole list before it cuts any line into cells. The cells of a line then
 * decide, in this order, whether it is dropped, is a header or becomes a row. A row's path is
 * turned into a usable one by resolve_order_row_path, and order_csv_row imports from the result.
 * No state is kept between calls.
 */
#include "core/import/order_csv.hpp"

#include <algorithm>

#include "core/files/user_file.hpp"
#include "core/import/raster_file.hpp"
#include "core/import/source_file.hpp"
#include "core/text/utf8.hpp"

namespace tq::import {
namespace {

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // ASCII and continuation bytes both lie below 0xC0 and count as 1. The length comes from the
  // lead byte alone, so trim caps it at what is left of the text.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The white space at both ends of the text removed (white space as Unicode defines it).
std::string_view trim(std::string_view s) {
  // Whole characters are decoded, not bytes, so that U+00A0 (C2 A0) goes as one: C2 gives length
  // 2, and both bytes are removed. Bytes that do not decode to exactly one character end the
  // trimming.
  while (!s.empty()) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(s[0])), s.size());
    const auto c = output::utf8_characters(s.substr(0, n));
    if (c.size() != 1 || !unicode_space(c[0])) break;
    s.remove_prefix(n);
  }
  // U+3000 (E3 80 80) at the end is found by stepping back over two continuation bytes to E3. The
  // step stops at 4 bytes, the longest UTF-8 sequence.
  while (!s.empty()) {
    // Step back to the lead byte of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto c = output::utf8_characters(s.substr(start));
    if (c.size() != 1 || !unicode_space(c[0])) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// The result holds at least one cell, even for an empty line, so callers may read cells[0]
// unchecked. Quotes may open and close in the middle of a cell: ab"c;d"e gives abc;de. An unclosed
// quote takes in the rest of the line, delimiters included.
std::vector<std::string> split_cells(std::string_view line, char delimiter) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        // The extra step of i consumes the second quote of a pair, which would otherwise close the
        // cell: "a""b" gives a"b.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cells.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cells.back() += c;
      }
    } else if (c == delimiter) {
      cells.emplace_back();
    } else if (c == '"') {
      quoted = true;
    } else {
      cells.back() += c;
    }
  }
  // Trimming comes after the quotes are gone, so spaces just inside quotes are removed too.
  for (auto& cell : cells) cell = std::string(trim(cell));
  return cells;
}

// An optional '+' and one or more digits, at most 4294967295.
std::optional<std::uint32_t> quantity_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Testing the limit after each digit keeps v at 42949672959 or less, so 64 bits cannot
    // overflow however long the digits run.
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A missing, unreadable or zero quantity becomes 1. "25000" is cut to 10000, but "4294967296" is
// no number to quantity_number and so gives 1.
std::uint32_t quantity_of(const std::vector<std::string>& cells) {
  if (cells.size() < 2) return 1;
  const auto n = quantity_number(cells[1]);
  if (!n || *n == 0) return 1;
  return std::min(*n, kMaxOrderQuantity);
}

// "name;qty" is a header, while "name.png;3" is data because 3 reads as a number. A line with one
// cell, or with an empty second cell, is data as well.
bool is_header(const std::vector<std::string>& cells) {
  if (cells.size() < 2 || cells[1].empty() || quantity_number(cells[1])) return false;
  std::string first = cells[0];
  for (char& c : first) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return first.find("file") != std::string::npos || first.find("path") != std::string::npos ||
         first.find("name") != std::string::npos;
}

}  // namespace

std::expected<std::string, std::string> read_order_csv_file(const std::filesystem::path& path) {
  auto bytes = files::read_user_file(path, {kMaxOrderCsvBytes, "CSV too large"});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::string(bytes->begin(), bytes->end());
}

// The collected lines are views into `text`, which must stay alive during the call; the rows
// returned own their strings.
std::vector<OrderRow> parse_order_csv(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim(line).empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  char delimiter = ',';
  if (!lines.empty()) {
    // The first non-blank line decides for the whole list, header or not: "path;quantity;customer"
    // has two ';' and no ',', so ';' is used. A tie keeps ','.
    const auto semicolons = std::count(lines[0].begin(), lines[0].end(), ';');
    const auto commas = std::count(lines[0].begin(), lines[0].end(), ',');
    if (semicolons > commas) delimiter = ';';
  }
  std::vector<OrderRow> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto cells = split_cells(lines[i], delimiter);
    if (cells[0].empty()) continue;
    // Index 0 is the first non-blank line. If that line was dropped for its empty first cell, the
    // next one is not tested as a header.
    if (i == 0 && is_header(cells)) continue;
    OrderRow row{cells[0], quantity_of(cells), std::nullopt};
    if (cells.size() >= 3 && !cells[2].empty()) row.customer = cells[2];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string resolve_order_row_path(const std::optional<std::filesystem::path>& csv_folder, std::string_view row_path) {
  // The join works on the text alone and does not look at the disk: "art/a.png" without a folder
  // becomes "./art/a.png".
  const std::filesystem::path p(row_path);
  if (p.is_absolute()) return std::string(row_path);
  return (csv_folder.value_or(std::filesystem::path(".")) / p).string();
}

std::expected<ImportedArtwork, ImportError> order_csv_row(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // PDF is caught here because file_kind_from_name does not know it, and the import would answer
  // with the general unsupported type error.
  if (s.size() >= 4) {
    std::string tail = s.substr(s.size() - 4);
    for (char& c : tail) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (tail == ".pdf") return std::unexpected(ImportError::unsupported_feature(std::string(kOrderPdfRefusal)));
  }
  // Without a fallback, a raster file that states no resolution fails with no_dpi.
  return import_artwork_file(path, std::nullopt);
}

}  // namespace tq::import
