#pragma once
// Panics and the crash log. A panic is a fault the program cannot answer with an error value: an
// exception that escapes a command body, a thread or start-up, or an explicit `panic(...)`. The
// process-wide panic hook describes it, appends one entry to "Library/Logs/Tessaran/crash.log"
// under $HOME and then runs the hook installed before it (by default: the report on standard
// error). Installed once at start-up; also reached from std::terminate. A fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) appends an entry of the same form, its place the instruction
// the signal interrupted ("{file}+0x{offset}", the executable or library and the offset from its
// load address, for addr2line) and its text "fatal signal {name} ({number})" (with the faulting
// address when the processor raised it), and then ends the process by the signal's default action.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tq::app {

/// What one panic tells: where it happened and, when it carries one, its text.
struct PanicInfo {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> message;

  static PanicInfo at(std::source_location where, std::optional<std::string> message);
};

/// The exception a panic unwinds with; the hook has already run for it.
class Panic : public std::exception {
 public:
  explicit Panic(PanicInfo info);
  const PanicInfo& info() const { return info_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  PanicInfo info_;
  std::string text_;
};

using PanicHook = std::function<void(const PanicInfo&)>;

/// "panicked at file:line:column", then ":", a line break and the text when there is one.
std::string describe_panic(const PanicInfo& info);
/// "{seconds} panic: {description}" and a line break.
std::string crash_log_entry(std::int64_t unix_seconds, const PanicInfo& info);
/// The log file below `home`: home/Library/Logs/Tessaran/crash.log.
std::filesystem::path crash_log_path(const std::filesystem::path& home);

/// Appends one entry for `info` to the crash log under $HOME (nothing when HOME is unset; every
/// failure swallowed).
void append_crash_log(const PanicInfo& info);

/// The standard report on standard error ("thread panicked at ...").
void print_panic_report(const PanicInfo& info);

/// Takes the installed hook (the standard report when none) and installs the crash-log hook in
/// its place: every later panic appends its entry, then runs the taken hook. Also installs a
/// std::terminate handler that runs the hook for an exception no one caught and then the previous
/// terminate handler, and the handlers of the fatal signals, whose log file is the one below
/// HOME as it is now. One entry is written for the end of the process: the abort after an
/// uncaught exception, or a second thread's fault, adds none.
void install_crash_log_hook();

/// Replaces the process-wide hook and gives back the one it replaces (tests restore it).
PanicHook set_panic_hook(PanicHook hook);

/// Runs the process-wide hook for `info` (the standard report when none is installed).
void run_panic_hook(const PanicInfo& info);

/// Runs the hook and unwinds with Panic.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

/// The panic an exception stands for: a Panic's own, else one at `where` with the exception's
/// text (no text for something that is not a std::exception). `hooked` tells whether the hook has
/// already run for it.
PanicInfo panic_of(const std::exception_ptr& e, std::source_location where, bool& hooked);

}  // namespace tq::app
