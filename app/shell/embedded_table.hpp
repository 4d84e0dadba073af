#pragma once
// The shape of the table that cmake/EmbedFrontend.cmake generates; read only by
// embedded_frontend.cpp.

#include <cstdint>
#include <span>
#include <string_view>

namespace tq::app::embedded {

struct Entry {
  std::string_view path;  // "/index.html"
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

/// Sorted by path.
extern const std::span<const Entry> kTable;

}  // namespace tq::app::embedded
