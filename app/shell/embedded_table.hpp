#pragma once
// The shape of the table that cmake/EmbedFrontend.cmake generates; read only by
// embedded_frontend.cpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tq::app::embedded {

/// Bytes pulled into the executable; both null when the form is not stored.
struct Bytes {
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
};

/// One file: either as it is (`identity`), or compressed with Brotli and with gzip (then
/// `identity` is empty and the file is decompressed from `brotli` when it is needed as it is).
struct Entry {
  std::string_view path;  // "/index.html"
  std::size_t size;       // the file's own length
  Bytes identity;
  Bytes brotli;
  Bytes gzip;
};

/// Sorted by path.
extern const std::span<const Entry> kTable;

}  // namespace tq::app::embedded
