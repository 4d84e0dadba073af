#pragma once
// Reading a source file whole, with the operating system's text on failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tq::import {

/// The file's bytes; on failure the system's description of the error ("No such file or
/// directory", "Is a directory" ...).
std::expected<std::vector<std::uint8_t>, std::string> read_source_file(const std::filesystem::path& path);

}  // namespace tq::import
