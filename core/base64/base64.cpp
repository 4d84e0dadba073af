/*
 * Converts bytes to padded base64 text and back through two compile-time tables, the alphabet and
 * its inverse. Encoding packs three bytes into a 24-bit word and cuts it into four six-bit
 * indexes; decoding reverses that. The decoder checks symbols, length and padding over the whole
 * text before it builds output, so its later loops look symbols up without testing them again.
 */
#include "core/base64/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace tq::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the six-bit values 0 to 63, so it cannot be mistaken for a symbol.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> v{};
  for (auto& x : v) x = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A missing byte stays zero in the word, which leaves the last symbol's spare bits zero, as
    // decode demands. The single byte 0x4D gives "TQ==".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  // The symbols run up to the first '='; everything after it must be padding.
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto c = static_cast<unsigned char>(text[symbols]);
    if (kValues[c] == kInvalid) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, symbols));
    ++symbols;
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '=') {
      // A symbol after padding: the padding itself is misplaced.
      if (kValues[c] == kInvalid) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
      // Reports the first '=' and not the symbol after it: "TQ==TQ==" yields symbol 61 at offset
      // 2.
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), symbols));
    }
  }
  const std::size_t remainder = symbols % 4;
  if (remainder == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
  const std::size_t padding = text.size() - symbols;
  // The outer modulo makes complete groups, and empty text, want no padding instead of four
  // characters; two leftover symbols want two, three want one.
  if (padding != (4 - remainder) % 4) return std::unexpected(std::string("Invalid padding"));

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t v = std::uint32_t{kValues[static_cast<unsigned char>(text[i])]} << 18 |
                            std::uint32_t{kValues[static_cast<unsigned char>(text[i + 1])]} << 12 |
                            std::uint32_t{kValues[static_cast<unsigned char>(text[i + 2])]} << 6 |
                            kValues[static_cast<unsigned char>(text[i + 3])];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (remainder != 0) {
    std::uint32_t v = 0;
    // Puts the symbols at the same bit positions as in a full group, so the bytes come off at
    // shifts 16 and 8.
    for (std::size_t k = 0; k < remainder; ++k) v |= std::uint32_t{kValues[static_cast<unsigned char>(text[i + k])]} << (18 - 6 * k);
    const std::size_t last = i + remainder - 1;
    // Two symbols give one byte (12 bits, 4 unused), three give two bytes (18 bits, 2 unused).
    const std::uint32_t unused = remainder == 2 ? (v & 0x00FFFF) : (v & 0x0000FF);
    // Keeps one accepted text per byte sequence: "TR==" would give the same byte as "TQ==", but R
    // (17) leaves 0x1000 set, so it is refused at offset 1.
    if (unused != 0) {
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (remainder == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace tq::base64
