#include "app/shell/opener.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "core/files/fd.hpp"
#include "core/process/child_process.hpp"

namespace tq::app {

std::string file_uri(const std::filesystem::path& absolute_path) {
  std::string out = "file://";
  for (const char ch : absolute_path.string()) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

namespace {

bool has_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (std::isalpha(static_cast<unsigned char>(uri[0])) == 0) return false;
  for (const char c : uri.substr(0, colon)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

/// Runs argv (looked up on PATH, with this process's standard streams) and waits for it: its
/// exit status (128 + the signal for one ended by a signal), or the errno of the start. What it
/// opens lives on after it.
std::expected<int, int> run_and_wait(const std::vector<std::string>& argv) {
  process::ChildOptions options;
  options.input = options.output = options.errors = process::Stream::Inherit;
  options.search_path = true;
  options.leave_group = true;
  auto end = process::run_child(argv, options);
  if (!end) return std::unexpected(end.error().error);
  return end->exited ? end->code : 128 + end->code;
}

}  // namespace

std::expected<void, std::string> open_uri(std::string_view uri) {
  if (!has_scheme(uri)) return std::unexpected(fmt::format("not a URI: {}", uri));
  const std::string u(uri);
  // "--" ends the options of gio, so the URI is never read as one.
  auto status = run_and_wait({"gio", "open", "--", u});
  if (!status && status.error() == ENOENT) status = run_and_wait({"xdg-open", u});
  if (!status) return std::unexpected(files::error_text(status.error()));
  if (*status != 0) return std::unexpected(fmt::format("the opener failed with exit status {}", *status));
  return {};
}

}  // namespace tq::app
