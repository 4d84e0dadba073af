#pragma once
// Decoding user text (UTF-8) into Unicode characters for the marks renderers and encoders.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::output {

/// The characters of a UTF-8 text in order; an ill-formed sequence gives one U+FFFD.
std::vector<char32_t> utf8_characters(std::string_view text);

/// The text with each character that `keep` refuses, and each ill-formed sequence, replaced by
/// `replacement`; kept characters keep their own bytes.
std::string utf8_replace_characters(std::string_view text, const std::function<bool(char32_t)>& keep,
                                    std::string_view replacement);

/// The text with every ill-formed sequence replaced by U+FFFD (paths shown as text).
std::string utf8_replacing_invalid(std::string_view text);

/// The first n characters of a UTF-8 text, byte for byte (the whole text when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t n);

}  // namespace tq::output
