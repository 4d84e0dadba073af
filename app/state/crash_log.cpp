/*
 * Appends panics to the crash log and routes uncaught exceptions and fatal signals there too. The
 * installed hook writes an entry and then calls the hook it replaced. The terminate handler runs
 * the panic hook for an exception in flight, then hands over to the earlier terminate handler.
 */
#include "app/state/crash_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "app/state/fatal_signal.hpp"
#include "app/state/signal_safe_text.hpp"

namespace tq::app {
namespace fs = std::filesystem;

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
  write_whole(fd, entry.data(), entry.size());
  ::close(fd);
}

namespace {

std::terminate_handler previous_terminate = nullptr;

void terminate_with_hook() {
  if (const std::exception_ptr e = std::current_exception()) {
    bool hooked = false;
    const PanicInfo info = panic_of(e, std::source_location::current(), hooked);
    if (!hooked) run_panic_hook(info);
    // Must come before the abort, whose SIGABRT would otherwise add a second entry for the same
    // end.
    end_entry_written();
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void install_crash_log_hook() {
  // Passing an empty hook takes the current one out, so that the new hook can chain to it.
  PanicHook previous = set_panic_hook({});
  if (!previous) previous = print_panic_report;
  set_panic_hook([previous](const PanicInfo& info) {
    append_crash_log(info);
    previous(info);
  });
  std::terminate_handler old = std::set_terminate(terminate_with_hook);
  // On a second install the old handler is this one; saving it would make terminate_with_hook call
  // itself without end.
  if (old != terminate_with_hook) previous_terminate = old;
  const char* home = std::getenv("HOME");
  install_fatal_signal_handlers(home != nullptr ? crash_log_path(home) : fs::path());
}

}  // namespace tq::app
