#pragma once
// Reading a source file whole, with the operating system's text on failure, and checking that
// bytes are UTF-8 text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tq::import {

/// The file's bytes; on failure the system's description of the error ("No such file or
/// directory", "Is a directory" ...).
std::expected<std::vector<std::uint8_t>, std::string> read_source_file(const std::filesystem::path& path);

/// `read_source_file` for an artwork to import: a path that names nothing fails with "file not
/// found", which tells the operator more than the system's text.
std::expected<std::vector<std::uint8_t>, std::string> read_artwork_source(const std::filesystem::path& path);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tq::import
