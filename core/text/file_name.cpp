/*
 * Turns user text into name parts by replacing characters, cutting at a byte limit without
 * splitting a UTF-8 sequence, and numbering names already in use.
 */
#include "core/text/file_name.hpp"

#include <unicode/uchar.h>

#include <cstdint>

#include "core/text/utf8.hpp"

namespace tq::output {

std::string keep_letters_digits(std::string_view text, std::string_view alsoKept) {
  return utf8_replace_characters(
      text,
      [alsoKept](char32_t c) {
        // The range test must come before the cast: U+222E would otherwise be cut to 0x2E and pass
        // as a dot.
        if (c < 0x80 && alsoKept.find(static_cast<char>(c)) != std::string_view::npos) return true;
        return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
      },
      "_");
}

std::string sanitize_file_name(std::string_view text) { return keep_letters_digits(text, "-."); }

std::string sanitized_file_name(std::string_view text) { return sanitize_file_name(text); }

namespace {

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view utf8_head(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // If the first byte left out continues a character, the cut moves back to that character's
  // start: "aé" cut to 2 bytes gives "a".
  std::size_t end = bytes;
  while (end > 0 && continues_a_character(text[end])) --end;
  return text.substr(0, end);
}

std::string shorten_in_middle(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // An odd byte goes to the head: a limit of 7 allows 4 bytes there and 3 in the tail.
  const std::string_view head = utf8_head(text, bytes - bytes / 2);
  std::size_t tail = text.size() - bytes / 2;
  while (tail < text.size() && continues_a_character(text[tail])) ++tail;
  return std::string(head) + std::string(text.substr(tail));
}

std::string distinct_name(std::string_view name, const std::function<bool(std::string_view)>& taken) {
  std::string candidate(name);
  // Ends only once `taken` returns false.
  for (std::uint64_t n = 2; taken(candidate); ++n) candidate = std::string(name) + "-" + std::to_string(n);
  return candidate;
}

}  // namespace tq::output
