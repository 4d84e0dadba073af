#pragma once
// What the page may read from disk besides its own files: thumbnails below the cache folder's
// "thumbs" folder, at any depth, asked for as "asset?path=<percent-encoded absolute path>".
// Also the small URL and file-type helpers the transports share. Nothing here knows a transport.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tq::app {

/// Decodes %XX escapes ('+' stays '+'); nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

/// The value of `key` in a query text "a=1&path=..." (without "?"), percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

enum class AssetRefusal {
  Outside,   // not an absolute path, or its real path lies outside the thumbs folder
  NotFound,  // inside, but no such regular file
};

/// The real path of the file `requested` names when it lies below `thumbs_dir` (symbolic links
/// resolved on both), else why not.
std::expected<std::filesystem::path, AssetRefusal> resolve_asset_path(
    std::string_view requested, const std::filesystem::path& thumbs_dir);

/// The MIME type for a file name's extension (case-insensitive); "application/octet-stream"
/// for one not known.
std::string_view mime_for_path(std::string_view path);

}  // namespace tq::app
