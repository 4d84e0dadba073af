/*
 * Helpers for serving over HTTP: finding a file under a root, naming its media type, making a
 * random token, reading a port from an address and choosing a content coding. They share no state
 * and need no set order. Unusable input gives an empty optional or a default, while a failing
 * random source ends in panic.
 */
#include "app/shell/http_checks.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <system_error>
#include <utility>

#include "app/shell/http/http_request.hpp"
#include "app/state/panic.hpp"
#include "core/files/fd.hpp"

namespace tq::app {
namespace fs = std::filesystem;

namespace {

// The quality value of one element "coding;q=0.5" (1 without one; 0 for a malformed one).
double quality_of(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    const auto param = http::trim_ows(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const auto value = param.substr(2);
    if (value.empty() || (value[0] != '0' && value[0] != '1')) return 0;
    // The caller only asks whether the value is above 0, so 0.25 may become 0.5, while 0.000 has
    // nothing but zeros and a dot and becomes 0.
    return value[0] == '1' ? 1 : (value.find_first_not_of("0.") == std::string_view::npos ? 0 : 0.5);
  }
  return 1;
}

}  // namespace

std::optional<fs::path> file_inside(const fs::path& root, const fs::path& requested, bool& outside) {
  outside = false;
  std::error_code ec;
  if (root.empty() || requested.empty()) return std::nullopt;
  // Both paths are resolved first, links and ".." included, so a link under the root that leads
  // elsewhere counts as outside. A path that does not exist gives nothing, with outside still
  // false.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::canonical(requested, ec);
  if (ec) return std::nullopt;
  auto r = real_root.begin();
  auto p = real.begin();
  // Whole components are compared, not characters: /srv/www2 begins with the text of /srv/www but
  // differs in its last component.
  for (; r != real_root.end(); ++r, ++p) {
    if (p == real.end() || *r != *p) {
      outside = true;
      return std::nullopt;
    }
  }
  // p at its end here means the request is the root itself.
  if (p == real.end() || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string_view mime_type(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".pdf", "application/pdf"},
  }};
  // Taken from the last dot and compared case-sensitively: app.js.map counts as .map.
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until all 16 are there.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      panic(fmt::format("no random source: {}", files::error_text(errno)));
    }
  }
  std::string out;
  // Two digits for each byte, 7 as "07", so the token is always 32 characters long.
  for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<std::uint16_t> loopback_port(std::string_view address) {
  constexpr std::string_view prefix = "127.0.0.1:";
  if (!address.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = address.substr(prefix.size());
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text, as in "80x", where parsing stops at the x. 65536 parses
  // but would not fit the cast below.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

ContentCoding choose_coding(std::string_view accept_encoding, bool stored_compressed) {
  if (!stored_compressed) return ContentCoding::Identity;
  bool br = false;
  bool gzip = false;
  std::optional<bool> any;  // "*", when given
  bool br_named = false;
  bool gzip_named = false;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const auto element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semi = element.find(';');
    const auto coding = http::trim_ows(element.substr(0, semi));
    const bool accepted = quality_of(semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1)) > 0;
    if (http::iequals(coding, "br")) {
      br = accepted;
      br_named = true;
    } else if (http::iequals(coding, "gzip") || http::iequals(coding, "x-gzip")) {
      gzip = accepted;
      gzip_named = true;
    } else if (coding == "*") {
      any = accepted;
    }
  }
  // Applied after the loop, so the place of "*" in the list does not matter, and only to codings
  // not named: "gzip;q=0, *" leaves gzip off and turns br on.
  if (any) {
    if (!br_named) br = *any;
    if (!gzip_named) gzip = *any;
  }
  // Brotli wins whenever it is accepted, whatever the quality values: "gzip, br;q=0.1" gives
  // Brotli.
  if (br) return ContentCoding::Brotli;
  if (gzip) return ContentCoding::Gzip;
  return ContentCoding::Identity;
}

}  // namespace tq::app
