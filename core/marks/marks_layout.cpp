/*
 * Computes what both renderers must agree on, in units that do not depend on the output:
 * millimetres for the inset, modules for the two codes. The functions share no state. The barcode
 * is built by looking up one pattern per character and walking its elements, while the QR symbol
 * comes from the qrcodegen library and is copied into a plain matrix.
 */
#include "core/marks/marks_layout.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include <qrcodegen/qrcodegen.hpp>

#include "core/text/utf8.hpp"

namespace tq::output {

namespace {

/// The nine elements of a Code 39 character (bar, space, bar, ..., bar), bit 8 the first: 1 wide.
struct Code39Char {
  char c;
  std::uint16_t wide;
};

constexpr std::array<Code39Char, 40> kCode39{{
    {'0', 0x034}, {'1', 0x121}, {'2', 0x061}, {'3', 0x160}, {'4', 0x031}, {'5', 0x130},
    {'6', 0x070}, {'7', 0x025}, {'8', 0x124}, {'9', 0x064}, {'A', 0x109}, {'B', 0x049},
    {'C', 0x148}, {'D', 0x019}, {'E', 0x118}, {'F', 0x058}, {'G', 0x00D}, {'H', 0x10C},
    {'I', 0x04C}, {'J', 0x01C}, {'K', 0x103}, {'L', 0x043}, {'M', 0x142}, {'N', 0x013},
    {'O', 0x112}, {'P', 0x052}, {'Q', 0x007}, {'R', 0x106}, {'S', 0x046}, {'T', 0x016},
    {'U', 0x181}, {'V', 0x0C1}, {'W', 0x1C0}, {'X', 0x091}, {'Y', 0x190}, {'Z', 0x0D0},
    {'-', 0x085}, {'.', 0x184}, {' ', 0x0C4}, {'*', 0x094},
}};

std::uint16_t code39_pattern(char32_t c) {
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  const auto it = std::find_if(kCode39.begin(), kCode39.end(),
                               [&](const Code39Char& entry) { return static_cast<char32_t>(entry.c) == c; });
  return it != kCode39.end() ? it->wide : std::uint16_t{0x085};  // unknown: the pattern of '-'
}

}  // namespace

// The switch has no default, so a compiler can warn about a style without a band; a value outside
// the enumeration ends at the final return.
double style_inset_mm(RegMarkStyle style, bool marks_on) {
  if (!marks_on) return 1.0;
  switch (style) {
    case RegMarkStyle::Crosshair: return 8.0;
    case RegMarkStyle::Graphtec: return 10.0;
    case RegMarkStyle::Summa: return 8.0;
    case RegMarkStyle::Roland: return 13.0;
    case RegMarkStyle::MimakiType1: return 14.0;
    case RegMarkStyle::MimakiType2: return 16.0;
    case RegMarkStyle::Icut: return 10.0;
    case RegMarkStyle::Crop: return 7.0;
    case RegMarkStyle::Silhouette: return 16.0;
    case RegMarkStyle::Cricut: return 5.0;
  }
  return 1.0;
}

Code39Bars encode_code39(std::string_view text) {
  std::vector<char32_t> chars{U'*'};
  for (char32_t c : utf8_characters(text)) chars.push_back(c);
  chars.push_back(U'*');

  Code39Bars out;
  std::uint32_t x = 0;
  // Each character has three wide and six narrow elements, so it takes 3 * 3 + 6 = 15 modules,
  // plus one gap between neighbours. A text of three characters becomes five with the stars: 5 *
  // 15 + 4 = 79 modules.
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (k > 0) x += 1;  // the gap between characters
    const std::uint16_t pattern = code39_pattern(chars[k]);
    for (int element = 0; element < 9; ++element) {
      const std::uint32_t width = (pattern >> (8 - element)) & 1 ? 3 : 1;
      // Even elements are bars and odd ones spaces; x advances over both, but only bars are
      // stored.
      if (element % 2 == 0) out.bars.emplace_back(x, width);
      x += width;
    }
  }
  out.total = x;
  return out;
}

std::optional<QrMatrix> qr_matrix(std::string_view payload) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    std::vector<QrSegment> segments;
    // makeSegments takes a C string and would stop at the first zero byte, so such a payload is
    // encoded in byte mode over its whole length.
    if (payload.find('\0') != std::string_view::npos) {
      segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(payload.begin(), payload.end())));
    } else {
      segments = QrSegment::makeSegments(std::string(payload).c_str());
    }
    // Mask -1 lets the library choose. With boostEcl off the level stays at M even if a higher one
    // would fit the same version.
    const QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                               QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
    QrMatrix matrix;
    matrix.n = static_cast<std::uint32_t>(code.getSize());
    matrix.modules.resize(static_cast<std::size_t>(matrix.n) * matrix.n);
    for (std::uint32_t row = 0; row < matrix.n; ++row) {
      for (std::uint32_t column = 0; column < matrix.n; ++column) {
        // getModule takes x before y, hence the column first.
        matrix.modules[row * matrix.n + column] =
            code.getModule(static_cast<int>(column), static_cast<int>(row)) ? 1 : 0;
      }
    }
    return matrix;
  } catch (const std::length_error&) {  // qrcodegen::data_too_long: no version holds the payload
    return std::nullopt;
  }
}

}  // namespace tq::output
