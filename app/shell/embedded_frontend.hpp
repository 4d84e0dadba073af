#pragma once
// The front end built into the executable: the files of the built page (index.html, scripts,
// style sheet, images, workers, codecs), looked up by the path the page requests. The table is
// generated at build time from the front end's build output (cmake/EmbedFrontend.cmake), which
// stores each file that compresses well in Brotli and gzip form, compressed once when it is
// built; such a file is decompressed once, the first time it is asked for as it is. This header
// knows nothing of how the files are served.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tq::app {

struct EmbeddedFile {
  std::string_view mime;  // e.g. "text/html", from the file's extension
  /// The file as it is; lives as long as the program. A file stored only compressed is
  /// decompressed here, the first time anyone asks, so a client that takes a compressed form never
  /// waits for it.
  std::function<std::span<const std::uint8_t>()> bytes;
  std::span<const std::uint8_t> brotli{};  // the same compressed with Brotli; empty when not stored
  std::span<const std::uint8_t> gzip{};    // the same compressed with gzip; empty when not stored
  /// Its name carries a hash of its content (the build's hashed assets below "/assets/"): the
  /// same name always has the same bytes.
  bool immutable = false;
};

/// The file for a requested path ("/index.html", "/assets/x.js"); "/" and "" give "/index.html",
/// a path without its leading "/" is looked up with it. Query and fragment must be stripped by
/// the caller. Nothing for a path outside the table.
std::optional<EmbeddedFile> find_embedded_file(std::string_view path);

/// Decompresses now every file stored only compressed, the smallest (the page's own scripts and
/// styles) first, so that a transport that serves the files as they are does not wait for it when
/// they are asked for (each is decompressed once, by whoever comes first). Tens of milliseconds of
/// work: meant for a thread of its own at start-up.
void decompress_embedded_files();

/// Every path of the table, in byte order (for tools and tests).
std::vector<std::string_view> embedded_file_paths();

/// The path names a file of the build's hashed assets: below "/assets/", a name that ends in
/// "-" and eight characters of the hash alphabet (letters, digits, "_", "-") before its extension,
/// as in "/assets/index-Cwgkk734.js".
bool has_content_hash(std::string_view path);

}  // namespace tq::app
