#pragma once
// The refusal of an image whose samples would take more than the decoding budget
// (core/image/decode_limits.hpp): the one text every decoder of this module gives for it.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tq::import {

/// "image of {w}x{h} px exceeds the decoder's memory limit of {limit}", the limit in MiB (in bytes
/// when it is no whole number of MiB).
inline std::string over_budget_text(std::uint32_t w, std::uint32_t h, std::uint64_t limit_bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (limit_bytes % kMiB == 0) {
    return fmt::format("image of {}x{} px exceeds the decoder's memory limit of {} MiB", w, h, limit_bytes / kMiB);
  }
  return fmt::format("image of {}x{} px exceeds the decoder's memory limit of {} bytes", w, h, limit_bytes);
}

}  // namespace tq::import
