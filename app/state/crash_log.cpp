#include "app/state/crash_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace tq::app {
namespace fs = std::filesystem;

PanicInfo PanicInfo::at(std::source_location where, std::optional<std::string> message) {
  return {where.file_name(), where.line(), where.column(), std::move(message)};
}

Panic::Panic(PanicInfo info) : info_(std::move(info)), text_(describe_panic(info_)) {}

std::string describe_panic(const PanicInfo& info) {
  std::string out = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) out += ":\n" + *info.message;
  return out;
}

std::string crash_log_entry(std::int64_t unix_seconds, const PanicInfo& info) {
  return fmt::format("{} panic: {}\n", unix_seconds, describe_panic(info));
}

fs::path crash_log_path(const fs::path& home) { return home / "Library/Logs/Tessaran" / "crash.log"; }

void append_crash_log(const PanicInfo& info) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  const fs::path file = crash_log_path(home);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);  // a failure shows at the open
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string entry = crash_log_entry(seconds < 0 ? 0 : seconds, info);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < entry.size()) {
    const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void print_panic_report(const PanicInfo& info) {
  const std::string text = "thread " + describe_panic(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const PanicHook>& hook_slot() {
  static std::shared_ptr<const PanicHook> hook;
  return hook;
}

std::terminate_handler previous_terminate = nullptr;

void terminate_with_hook() {
  if (const std::exception_ptr e = std::current_exception()) {
    bool hooked = false;
    const PanicInfo info = panic_of(e, std::source_location::current(), hooked);
    if (!hooked) run_panic_hook(info);
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  auto previous = hook_slot();
  hook_slot() = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  return previous ? *previous : PanicHook{};
}

void run_panic_hook(const PanicInfo& info) {
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) {
    (*hook)(info);
  } else {
    print_panic_report(info);
  }
}

void install_crash_log_hook() {
  PanicHook previous = set_panic_hook({});
  if (!previous) previous = print_panic_report;
  set_panic_hook([previous](const PanicInfo& info) {
    append_crash_log(info);
    previous(info);
  });
  std::terminate_handler old = std::set_terminate(terminate_with_hook);
  if (old != terminate_with_hook) previous_terminate = old;
}

void panic(std::string message, std::source_location where) {
  PanicInfo info = PanicInfo::at(where, std::move(message));
  run_panic_hook(info);
  throw Panic(std::move(info));
}

PanicInfo panic_of(const std::exception_ptr& e, std::source_location where, bool& hooked) {
  hooked = false;
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    hooked = true;
    return p.info();
  } catch (const std::exception& x) {
    return PanicInfo::at(where, std::string(x.what()));
  } catch (...) {
    return PanicInfo::at(where, std::nullopt);
  }
}

}  // namespace tq::app
