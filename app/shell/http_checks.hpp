#pragma once
// The file and encoding rules of the loopback HTTP transport, apart from any server: which files
// the asset route may serve, the content types of the page's files and the coding answered. The
// Host, Origin and token checks are those of every loopback server (loopback_checks.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/http/loopback_checks.hpp"

namespace tq::app {

using http::token_matches;

/// The real path of `requested` when it is an existing regular file that lies inside the real
/// folder `root`; none otherwise. `outside` tells whether it exists but lies outside.
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& root, const std::filesystem::path& requested,
                                                 bool& outside);

/// The content type for a file name's extension ("application/octet-stream" when unknown).
std::string_view mime_type(const std::filesystem::path& file);

/// The content coding to answer an Accept-Encoding header with, of the forms a file is stored
/// in.
enum class ContentCoding { Identity, Gzip, Brotli };
/// Brotli when the header accepts "br", else gzip when it accepts "gzip" (or "x-gzip"), else the
/// file as it is; a coding given "q=0" is not accepted, "*" accepts both. Codings the file is not
/// stored in are not chosen.
ContentCoding choose_coding(std::string_view accept_encoding, bool stored_compressed);


/// 32 lower-case hexadecimal characters from the system's random source.
std::string random_token();

/// The port of "127.0.0.1:<port>"; none for any other host or a bad port.
std::optional<std::uint16_t> loopback_port(std::string_view address);

}  // namespace tq::app
