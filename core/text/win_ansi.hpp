#pragma once
// Text for the standard PDF fonts: UTF-8 written in the WinAnsiEncoding that a font dictionary's
// /Encoding /WinAnsiEncoding names (Windows code page 1252 as PDF defines it).

#include <cstddef>
#include <string>
#include <string_view>

namespace tq::output {

/// A text in WinAnsiEncoding and the number of its characters that the encoding has no code for.
struct WinAnsiText {
  std::string bytes;
  std::size_t unmapped = 0;
  bool operator==(const WinAnsiText&) const = default;
};

/// The text's characters as WinAnsiEncoding bytes: ASCII keeps its bytes, Latin-1 letters and the
/// code page's own characters (€, the typographic quotes and dashes, Š, Œ, ™ …) take their codes,
/// and every other character, an ill-formed UTF-8 sequence included, becomes one "?" and is counted.
WinAnsiText to_win_ansi(std::string_view utf8);

}  // namespace tq::output
