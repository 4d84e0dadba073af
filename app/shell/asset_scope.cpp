/*
 * Decodes query values, decides whether a requested file may be read, and derives a MIME type from
 * a name. A path is judged by where it really leads, not by its spelling: the folder and the
 * request are both resolved before they are compared. The functions keep no state between calls.
 */
#include "app/shell/asset_scope.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace tq::app {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `path` is `dir` itself or lies below it (both already canonical).
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  // Compares whole components, not characters, so "/c/thumbs2/a" isn't taken to lie below
  // "/c/thumbs".
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // the trailing "" of "dir/"
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist before they are read: in "a%4" the sign is at 1 and 1 + 2 reaches the
    // size 3, so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Steps past the pair before testing it, so that the continue below can't meet the same pair
    // again. The first match decides, even when its value turns out to be malformed.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != key) continue;
    if (eq == std::string_view::npos) return std::string{};
    return percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, AssetRefusal> resolve_asset_path(
    std::string_view requested, const std::filesystem::path& thumbs_dir) {
  namespace fs = std::filesystem;
  const fs::path asked(requested);
  // A zero byte would end the path early in the system calls, which would then act on a shorter
  // path than the one compared here.
  if (requested.empty() || !asked.is_absolute() || requested.find('\0') != std::string_view::npos) {
    return std::unexpected(AssetRefusal::Outside);
  }
  std::error_code ec;
  const fs::path root = fs::canonical(thumbs_dir, ec);
  if (ec) return std::unexpected(AssetRefusal::Outside);
  // Unlike canonical, this accepts a path whose last parts don't exist, so a missing thumbnail
  // gets as far as NotFound instead of being reported as Outside.
  const fs::path real = fs::weakly_canonical(asked, ec);
  if (ec || !lies_below(real, root) || real == root) return std::unexpected(AssetRefusal::Outside);
  if (!fs::is_regular_file(real, ec)) return std::unexpected(AssetRefusal::NotFound);
  return real;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"xml", "application/xml"},
  }};
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  for (const auto& [e, mime] : kTypes) {
    if (e == ext) return mime;
  }
  return "application/octet-stream";
}

}  // namespace tq::app
