#pragma once
// Reading and publishing the text files the user names: preset exchange files, the history CSV and
// the CSV cost report. Errors are the operating system's texts (reads go through
// core/files/user_file.hpp, which refuses what is not a regular file).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tq::stores {

/// The file read as text: its bytes when they are UTF-8, else the system's text for invalid data.
std::expected<std::string, std::string> read_file_utf8(const std::filesystem::path& path);
/// Publishes the bytes under the path (core/files/atomic_file.hpp: a temporary file renamed once
/// complete), after removing what crashed runs left of such files in its folder.
std::expected<void, std::string> write_file_text(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tq::stores
