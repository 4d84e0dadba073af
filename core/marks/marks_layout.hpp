#pragma once
// The geometry the two renderers of the printer marks share: the edge band each registration
// style reserves, the Code 39 bar list and the QR symbol. Positions are millimetres from the
// sheet's top-left corner; turning them into points or pixels is each renderer's job.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export_options/export_options.hpp"

namespace tq::output {

/// Distance in mm of the header, the counter and the sheet QR from the side edges: the style's
/// band when registration marks are drawn, else 1 mm.
double style_inset_mm(RegMarkStyle style, bool marks_on);

/// The bars of a Code 39 symbol in modules: (start, width) pairs, five per character, and the
/// width of the whole symbol.
struct Code39Bars {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bars;
  std::uint32_t total = 0;
  bool operator==(const Code39Bars&) const = default;
};

/// Upper-cases the ASCII letters, wraps the text in the start and stop characters '*' and
/// encodes it; a character outside the set (digits, A-Z, '-', '.', ' ', '*') takes the pattern
/// of '-'. Characters are Unicode characters of the UTF-8 text.
Code39Bars encode_code39(std::string_view text);

/// A QR symbol: n × n modules in row-major order from the top-left, 1 dark and 0 light.
struct QrMatrix {
  std::uint32_t n = 0;
  std::vector<std::uint8_t> modules;
  bool dark(std::uint32_t row, std::uint32_t column) const { return modules[row * n + column] != 0; }
};

/// The payload's UTF-8 bytes as a normal QR code at level M in the smallest version that holds
/// them (automatic segment modes and mask, no quiet zone); nothing when no version holds them.
std::optional<QrMatrix> qr_matrix(std::string_view payload);

}  // namespace tq::output
