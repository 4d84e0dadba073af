/*
 * Turns text from outside, such as page messages, drag data and link targets, into checked values
 * without touching the window's state. Input that does not fit gives an empty result or Refuse,
 * and the caller decides what to tell the page. The URI functions build on one scheme parser that
 * lower-cases its result, and external_target relies on classify_navigation for anything that is
 * not an absolute path, so both apply the same list of schemes.
 */
#include "app/shell/window_messages.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/shell/asset_scope.hpp"
#include "app/shell/opener.hpp"

namespace tq::app {
namespace {

// Only ASCII letters change, whatever the locale: 'A' (65) becomes 'a' (97).
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// The scheme of an absolute URI, lower-cased; nothing when the text has none.
std::optional<std::string> scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = uri.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower(scheme);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::ranges::find(list, s) != list.end();
}

}  // namespace

std::optional<DialogKind> dialog_kind(std::string_view name) {
  if (name == "message") return DialogKind::Message;
  if (name == "confirm") return DialogKind::Confirm;
  if (name == "open") return DialogKind::Open;
  if (name == "save") return DialogKind::Save;
  return std::nullopt;
}

std::vector<std::string> paths_of_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (scheme_of(line) != "file") continue;
    std::string_view rest = line.substr(5);  // after "file:"
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string host = lower(rest.substr(0, slash));
      if (!host.empty() && host != "localhost") continue;  // a file on another machine
      rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') continue;
    // The cut comes before decoding, so that an encoded "%23" stays part of the file name instead
    // of ending it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path = percent_decode(rest);
    if (!path || path->find('\0') != std::string::npos) continue;
    paths.push_back(std::move(*path));
  }
  return paths;
}

// One character outside the alphabet, even a line break, or a length that is no multiple of 4
// fails the whole text. "TWE=" has one pad: its values 19, 22, 4 and 0 form 0x4D6100, of which the
// bytes 4D and 61 are kept.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only at the end of the last group; an "=" elsewhere reaches `value` and is
    // refused.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = k >= 4 - static_cast<std::size_t>(pad) ? 0 : value(text[i + k]);
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

Navigation classify_navigation(std::string_view uri, const std::vector<std::string>& external_schemes) {
  const auto scheme = scheme_of(uri);
  if (!scheme) return Navigation::Refuse;
  if (*scheme == kAppScheme) {
    const std::string_view rest = uri.substr(scheme->size());  // "://app/..."
    if (!rest.starts_with("://app")) return Navigation::Refuse;
    const std::string_view after = rest.substr(6);
    // The host must end here: "://app/x" passes, while "://apple" leaves "le" and is refused.
    return after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#'
               ? Navigation::Allow
               : Navigation::Refuse;
  }
  return contains(external_schemes, *scheme) ? Navigation::External : Navigation::Refuse;
}

// An absolute path needs no listed scheme but must exist; other text must have a listed one. The
// application's own scheme is refused even if listed, since classify_navigation tests it first.
std::optional<std::string> external_target(std::string_view target,
                                           const std::vector<std::string>& external_schemes) {
  if (target.starts_with('/')) {
    std::error_code ec;
    if (target.find('\0') != std::string_view::npos || !std::filesystem::exists(target, ec)) return std::nullopt;
    return file_uri(std::filesystem::path(target));
  }
  if (classify_navigation(target, external_schemes) != Navigation::External) return std::nullopt;
  return std::string(target);
}

}  // namespace tq::app
