#include "app/shell/opener.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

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

/// Runs argv (looked up on PATH) and waits: the exit status, or the errno of the start.
std::expected<int, int> run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::expected<void, std::string> open_uri(std::string_view uri) {
  if (!has_scheme(uri)) return std::unexpected(fmt::format("not a URI: {}", uri));
  const std::string u(uri);
  // "--" ends the options of gio, so the URI is never read as one.
  auto status = run_and_wait({"gio", "open", "--", u});
  if (!status && status.error() == ENOENT) status = run_and_wait({"xdg-open", u});
  if (!status) return std::unexpected(std::string(std::strerror(status.error())));
  if (*status != 0) return std::unexpected(fmt::format("the opener failed with exit status {}", *status));
  return {};
}

}  // namespace tq::app
