#include "core/text/utf8.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace tq::output {

std::vector<char32_t> utf8_characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c >= 0 ? static_cast<char32_t>(c) : char32_t{0xFFFD});
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t k = 0; k < n && i < length; ++k) U8_FWD_1(bytes, i, length);
  return text.substr(0, static_cast<std::size_t>(i));
}

}  // namespace tq::output
