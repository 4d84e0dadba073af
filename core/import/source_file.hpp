#pragma once
// Reading an artwork's source and checking that a source's bytes are UTF-8 text. (Files are read
// with core/files/user_file.hpp.)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tq::import {

/// An artwork's file read whole as a user's file (core/files/user_file.hpp) within
/// `image::kMaxArtworkFileBytes`: a larger one is refused at once, "{path}: larger than the 768 MiB
/// limit for artwork files"; else the reader's texts.
std::expected<std::vector<std::uint8_t>, std::string> read_artwork_file(const std::filesystem::path& path);

/// `read_artwork_file` for an import: a path that names nothing fails with "file not found", which
/// tells the operator more than the system's text.
std::expected<std::vector<std::uint8_t>, std::string> read_artwork_source(const std::filesystem::path& path);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tq::import
