#pragma once
// Checking that a source's bytes are UTF-8 text. (Files are read with core/files/user_file.hpp.)

#include <cstdint>
#include <span>

namespace tq::import {

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tq::import
