#pragma once
// Writing one output file whole: created or replaced in place, no temporary name. A write that
// fails midway removes the file, so no truncated file is left under its final name.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tq::output {

/// Writes the bytes to the path; on failure the system's error text.
std::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tq::output
