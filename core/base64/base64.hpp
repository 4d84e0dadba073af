#pragma once
// Base64 with the standard alphabet (A–Z, a–z, 0–9, '+', '/') and '=' padding: the one encoder and
// decoder of the program, for images and files that cross the command surface as text. Knows
// bytes and text only.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq::base64 {

/// The bytes as base64, padded with '=' to a multiple of four characters.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

/// Decodes padded base64 and refuses every other form. The error texts:
/// "Invalid symbol {byte}, offset {offset}." for a byte outside the alphabet (or an '=' before the
/// end), "Invalid input length: {n}" when the n symbols before the padding leave a lone six-bit
/// group, "Invalid padding" when the padding is missing, short or too long, and
/// "Invalid last symbol {byte}, offset {offset}." when the last symbol carries bits beyond the data.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace tq::base64
