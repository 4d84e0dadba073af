#include "app/commands/ghostscript.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

extern char** environ;

namespace tq::app {
namespace fs = std::filesystem;

namespace {

/// How a child ended: its exit code, or the signal that ended it.
struct ChildEnd {
  bool exited = false;
  int code = 0;  // exit code, or the signal number
  bool timed_out = false;
  std::string error_output;  // captured standard error
};

/// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

/// Starts `argv[0]` (an absolute path) with the arguments, standard input and output from and to
/// /dev/null, standard error captured when `capture` is set (else discarded), and waits for it;
/// after `limit` (when given) it is killed. The error is the errno of a failed start.
std::expected<ChildEnd, int> run_child(const std::vector<std::string>& argv, bool capture,
                                       std::optional<std::chrono::milliseconds> limit) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd read_end{pipe_fds[0]}, write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  if (write_end.fd >= 0) {
    ::close(write_end.fd);
    write_end.fd = -1;
  }

  ChildEnd end;
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  auto wait_ms = [&]() -> int {
    if (!limit) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
  };
  // Drain standard error until it closes (the child ended or closed it), within the limit.
  while (read_end.fd >= 0) {
    pollfd p{read_end.fd, POLLIN, 0};
    const int n = ::poll(&p, 1, wait_ms());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      if (limit && std::chrono::steady_clock::now() >= deadline) break;
      continue;
    }
    char buf[4096];
    const ssize_t got = ::read(read_end.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (end.error_output.size() < (1u << 20)) end.error_output.append(buf, static_cast<std::size_t>(got));
  }
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, limit ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      end.timed_out = true;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(5000);
  }
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

/// "exit code: 1", "exit code: 0x80000001" for a code with the highest bit set, "signal: 9".
std::string exit_text(const ChildEnd& end) {
  if (!end.exited) return fmt::format("signal: {}", end.code);
  const auto code = static_cast<std::uint32_t>(end.code);
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", end.code);
}

std::string errno_text(int e) { return std::strerror(e); }

/// A fresh private folder (0700) "tq-gs-{pid}-{n}-XXXXXX" below the system's temporary folder;
/// never one that already exists.
std::expected<fs::path, std::string> make_conversion_folder() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1);
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  std::string name = (base / fmt::format("tq-gs-{}-{}-XXXXXX", ::getpid(), n)).string();
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(errno_text(errno));
  return fs::path(name);
}

/// Removes the folder when it goes; a failure is ignored.
struct FolderGuard {
  fs::path dir;
  ~FolderGuard() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  Fd guard{fd};
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    guard.fd = -1;
    return std::unexpected(errno_text(errno));
  }
  guard.fd = -1;
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  Fd guard{fd};
  std::vector<std::uint8_t> out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve_executable(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(name), ec);
    if (ec || !is_executable_file(p)) return std::nullopt;
    return p.string();
  }
  std::size_t at = 0;
  while (at <= search_path.size()) {
    const std::size_t end = std::min(search_path.find(':', at), search_path.size());
    const std::string_view dir = search_path.substr(at, end - at);
    // An empty entry would mean the working folder: never searched.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate)) return candidate.string();
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> find_ghostscript(std::span<const std::string_view> candidates, std::string_view search_path,
                                            std::chrono::milliseconds limit) {
  for (const std::string_view c : candidates) {
    const auto exe = resolve_executable(c, search_path);
    if (!exe) continue;
    auto end = run_child({*exe, "--version"}, false, limit);
    if (end && end->exited && end->code == 0 && !end->timed_out) return exe;
  }
  return std::nullopt;
}

GhostscriptLocator::GhostscriptLocator() {
  for (const auto c : kGhostscriptCandidates) candidates_.emplace_back(c);
  const char* path = std::getenv("PATH");
  search_path_ = path ? path : "";
}

GhostscriptLocator::GhostscriptLocator(std::vector<std::string> candidates, std::string search_path)
    : candidates_(std::move(candidates)), search_path_(std::move(search_path)) {}

std::optional<std::string> GhostscriptLocator::path() {
  std::call_once(once_, [this] {
    std::vector<std::string_view> views(candidates_.begin(), candidates_.end());
    path_ = find_ghostscript(views, search_path_);
  });
  return path_;
}

std::optional<std::string> ghostscript_path(App& app) {
  if (auto own = app.state<GhostscriptLocator>()) return own->path();
  static GhostscriptLocator process_locator;
  return process_locator.path();
}

bool gs_available(App& app) { return ghostscript_path(app).has_value(); }

std::expected<std::vector<std::uint8_t>, std::string> convert_pdf_colors(const std::string& gs,
                                                                          std::span<const std::uint8_t> pdf,
                                                                          std::string_view mode) {
  std::string_view strategy, model;
  if (mode == "rgb") {
    strategy = "RGB";
    model = "/DeviceRGB";
  } else if (mode == "cmyk") {
    strategy = "CMYK";
    model = "/DeviceCMYK";
  } else {
    return std::unexpected(fmt::format("unknown color mode: {}", mode));
  }
  auto dir = make_conversion_folder();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const FolderGuard guard{*dir};
  const fs::path in = *dir / "in.pdf";
  const fs::path out = *dir / "out.pdf";
  if (auto written = write_file(in, pdf); !written) return std::unexpected(std::move(written.error()));
  const std::vector<std::string> argv = {gs,
                                         "-dNOPAUSE",
                                         "-dBATCH",
                                         "-dSAFER",
                                         "-sDEVICE=pdfwrite",
                                         "-dCompatibilityLevel=1.4",
                                         fmt::format("-sColorConversionStrategy={}", strategy),
                                         fmt::format("-dProcessColorModel={}", model),
                                         "-dOverrideICC",
                                         "-o",
                                         out.string(),
                                         in.string()};
  auto end = run_child(argv, true, std::nullopt);
  if (!end) return std::unexpected(fmt::format("ghostscript: {}", errno_text(end.error())));
  if (!end->exited || end->code != 0) {
    const std::string text = output::utf8_replacing_invalid(end->error_output);
    return std::unexpected(
        fmt::format("ghostscript exited {}: {}", exit_text(*end), output::utf8_prefix(text, 500)));
  }
  auto bytes = read_file(out);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->empty()) return std::unexpected(std::string("ghostscript produced an empty file"));
  return std::move(*bytes);
}

}  // namespace tq::app
