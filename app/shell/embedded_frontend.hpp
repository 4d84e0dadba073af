#pragma once
// The front end built into the executable: the files of the built page (index.html, scripts,
// style sheet, images, workers, codecs), looked up by the path the page requests. The table is
// generated at build time from the front end's build output (cmake/EmbedFrontend.cmake); this
// header knows nothing of how the files are served.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tq::app {

struct EmbeddedFile {
  std::string_view mime;               // e.g. "text/html", from the file's extension
  std::span<const std::uint8_t> bytes; // lives as long as the program
};

/// The file for a requested path ("/index.html", "/assets/x.js"); "/" and "" give "/index.html",
/// a path without its leading "/" is looked up with it. Query and fragment must be stripped by
/// the caller. Nothing for a path outside the table.
std::optional<EmbeddedFile> find_embedded_file(std::string_view path);

/// Every path of the table, in byte order (for tools and tests).
std::vector<std::string_view> embedded_file_paths();

}  // namespace tq::app
