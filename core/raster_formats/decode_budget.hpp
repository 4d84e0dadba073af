#pragma once
// The refusal of an image whose samples would take more than the decoding budget
// (core/image/decode_limits.hpp): the one text every decoder of this module gives for it.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tq::import {

/// "image of {w}x{h} px exceeds the decoder's memory limit"
inline std::string over_budget_text(std::uint32_t w, std::uint32_t h) {
  return fmt::format("image of {}x{} px exceeds the decoder's memory limit", w, h);
}

}  // namespace tq::import
