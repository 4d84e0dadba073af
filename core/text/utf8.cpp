/*
 * Walks UTF-8 text with ICU's macros, one character or ill-formed sequence at a time, to decode,
 * replace or count. The replacing functions share one loop, and kept text is copied from the
 * input, not encoded again.
 */
#include "core/text/utf8.hpp"

#include <cstdint>
#include <string>

#include <unicode/utf8.h>

namespace tq::output {

std::vector<char32_t> utf8_characters(std::string_view text) {
  std::vector<char32_t> out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves i past what it read, even when ill-formed, so the loop ends; c is then negative.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c >= 0 ? static_cast<char32_t>(c) : char32_t{0xFFFD});
  }
  return out;
}

std::string utf8_replace_characters(std::string_view text, const std::function<bool(char32_t)>& keep,
                                    std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // `keep` is asked only about characters that decoded.
    if (c >= 0 && keep(static_cast<char32_t>(c))) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out += replacement;
    }
  }
  return out;
}

std::string utf8_replacing_invalid(std::string_view text) {
  // The bytes are U+FFFD in UTF-8; accepting every character leaves only ill-formed sequences to
  // replace.
  return utf8_replace_characters(text, [](char32_t) { return true; }, "\xEF\xBF\xBD");
}

std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t k = 0; k < n && i < length; ++k) U8_FWD_1(bytes, i, length);
  return text.substr(0, static_cast<std::size_t>(i));
}

}  // namespace tq::output
