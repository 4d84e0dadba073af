/*
 * Converts UTF-8 to one byte per character by decoding it first and then looking up each code,
 * counting the characters that have none.
 */
#include "core/text/win_ansi.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "core/text/utf8.hpp"

namespace tq::output {
namespace {

// The characters of codes 0x80 to 0x9F; 0 where the encoding defines none.
constexpr std::array<char32_t, 32> kHighCodes = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Codes outside 0x80 to 0x9F equal the character's number; the others come from the place in the
// table: U+2022 stands at index 21 and gives 0x95. The control characters U+0080 to U+009F are not
// in the table and get no code.
std::optional<std::uint8_t> win_ansi_code(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < kHighCodes.size(); ++i) {
    if (kHighCodes[i] != 0 && kHighCodes[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

WinAnsiText to_win_ansi(std::string_view utf8) {
  WinAnsiText out;
  out.bytes.reserve(utf8.size());
  for (const char32_t c : utf8_characters(utf8)) {
    if (const auto code = win_ansi_code(c)) {
      out.bytes.push_back(static_cast<char>(*code));
    } else {
      out.bytes.push_back('?');
      ++out.unmapped;
    }
  }
  return out;
}

}  // namespace tq::output
