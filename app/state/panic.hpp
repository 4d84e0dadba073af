#pragma once
// Panics. A panic is a fault the program cannot answer with an error value: an exception that
// escapes a command body, a thread or start-up, or an explicit `panic(...)`. Every panic runs the
// process-wide panic hook (by default the report on standard error) and then unwinds with Panic.
// This header owns the hook and the description of a panic; what a hook does with it (the crash
// log, crash_log.hpp) is not known here.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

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

/// The standard report on standard error ("thread panicked at ...").
void print_panic_report(const PanicInfo& info);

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
