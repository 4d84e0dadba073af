#pragma once
// Order lists: a small delimited text (file path; quantity; customer) that a shop hands in, read
// into rows, their paths resolved against the list's folder, each row's file imported. Text in,
// rows out; nothing here registers artworks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/import.hpp"

namespace tq::import {

/// One data row of an order list.
struct OrderRow {
  std::string path;
  std::uint32_t quantity = 1;
  std::optional<std::string> customer;
  bool operator==(const OrderRow&) const = default;
};

/// The largest order list read, in bytes.
inline constexpr std::uint64_t kMaxOrderCsvBytes = 10'000'000;
/// Quantities are clamped to 1..kMaxOrderQuantity.
inline constexpr std::uint32_t kMaxOrderQuantity = 10'000;

/// The text of an order list: refused with the system's text when the file cannot be opened or
/// read, naming the path when it is not a regular file, with "CSV too large" above `kMaxOrderCsvBytes`, and with "stream did not contain valid
/// UTF-8" for bytes that are not UTF-8.
std::expected<std::string, std::string> read_order_csv_file(const std::filesystem::path& path);

/// The data rows in file order. Lines end in "\n" or "\r\n"; blank lines are skipped; the
/// delimiter is ';' when the first non-blank line holds more ';' than ',', else ','; cells may be
/// quoted with '"' ("" inside quotes is one quote); cells are trimmed; a row whose first cell is
/// empty is dropped; the first line is a header when its second cell is a non-number and its
/// first cell contains "file", "path" or "name" (ASCII case ignored).
std::vector<OrderRow> parse_order_csv(std::string_view text);

/// An absolute row path unchanged; any other joined onto the list's folder ("." when none).
std::string resolve_order_row_path(const std::optional<std::filesystem::path>& csv_folder, std::string_view row_path);

/// The text a PDF row is refused with.
inline constexpr std::string_view kOrderPdfRefusal = "PDF not supported in order CSV — import it directly";

/// The import of one row's file: refused for a ".pdf" path (any case), else the file import
/// without a fallback resolution.
std::expected<ImportedArtwork, ImportError> order_csv_row(const std::filesystem::path& path);

}  // namespace tq::import
