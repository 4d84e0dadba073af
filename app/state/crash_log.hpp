#pragma once
// The crash log: one entry for each panic (panic.hpp), appended to
// "Library/Logs/Tessaran/crash.log" under $HOME by the hook that `install_crash_log_hook` puts in
// front of the one installed before it (by default: the report on standard error). Installed once
// at start-up; also reached from std::terminate. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) appends an entry of the same form (fatal_signal.hpp), its place the instruction the
// signal interrupted ("{file}+0x{offset}", the executable or library and the offset from its load
// address, for addr2line) and its text "fatal signal {name} ({number})" (with the faulting address
// when the processor raised it), and then ends the process by the signal's default action.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/state/panic.hpp"

namespace tq::app {

/// "{seconds} panic: {description}" and a line break.
std::string crash_log_entry(std::int64_t unix_seconds, const PanicInfo& info);
/// The log file below `home`: home/Library/Logs/Tessaran/crash.log.
std::filesystem::path crash_log_path(const std::filesystem::path& home);

/// Appends one entry for `info` to the crash log under $HOME (nothing when HOME is unset; every
/// failure swallowed).
void append_crash_log(const PanicInfo& info);

/// Takes the installed hook (the standard report when none) and installs the crash-log hook in
/// its place: every later panic appends its entry, then runs the taken hook. Also installs a
/// std::terminate handler that runs the hook for an exception no one caught and then the previous
/// terminate handler, and the handlers of the fatal signals, whose log file is the one below
/// HOME as it is now. One entry is written for the end of the process: the abort after an
/// uncaught exception, or a second thread's fault, adds none.
void install_crash_log_hook();

}  // namespace tq::app
