#pragma once
// Decoding user text (UTF-8) into Unicode characters for the marks renderers and encoders.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tq::output {

/// The characters of a UTF-8 text in order; an ill-formed sequence gives one U+FFFD.
std::vector<char32_t> utf8_characters(std::string_view text);

/// The first n characters of a UTF-8 text, byte for byte (the whole text when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t n);

}  // namespace tq::output
