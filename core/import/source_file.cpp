/*
 * Reads an artwork file within a size limit and checks bytes for well-formed UTF-8.
 * read_artwork_source wraps read_artwork_file and replaces its error text only when the path names
 * nothing.
 */
#include "core/import/source_file.hpp"

#include <fmt/format.h>

#include "core/files/user_file.hpp"
#include "core/image/decode_limits.hpp"

namespace tq::import {

std::expected<std::vector<std::uint8_t>, std::string> read_artwork_file(const std::filesystem::path& path) {
  // The shift by 20 below drops any remainder; this check keeps the MiB figure in the message
  // exact.
  static_assert(image::kMaxArtworkFileBytes % (1 << 20) == 0);
  const std::string refusal = files::naming_path(
      path, fmt::format("larger than the {} MiB limit for artwork files", image::kMaxArtworkFileBytes >> 20));
  return files::read_user_file(path, {image::kMaxArtworkFileBytes, refusal});
}

std::expected<std::vector<std::uint8_t>, std::string> read_artwork_source(const std::filesystem::path& path) {
  auto bytes = read_artwork_file(path);
  if (!bytes) {
    // The status is asked only after a failed read, and the error_code form does not throw. Other
    // failures keep the reader's text.
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
      return std::unexpected(std::string("file not found"));
    }
  }
  return bytes;
}

bool is_valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // The mask keeps the payload bits of the lead byte: E2 82 AC starts with 2, then grows to 0x82
    // and 0x20AC.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // This must come before the loop, which would otherwise read past the end of a cut-off
    // sequence.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // C0 80 decodes to 0 in two bytes and is refused here, as 0 fits in one.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace tq::import
