#pragma once
// The handlers of the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): each appends the
// crash-log entry of the signal (its place the interrupted instruction, code_place.hpp) and the
// standard report on standard error, then ends the process by the signal's default action. They
// may run anywhere (inside malloc, holding any lock), so they use calls that are safe in a signal
// handler only: the paths are made at installation, the entry is put together on the stack, and
// mkdir, open, write and close do the rest.

#include <filesystem>

namespace tq::app {

/// Installs the handlers, on a stack of their own for the installing thread (so that a fault of
/// an overflowing stack is logged too); their entries go to `log_file`, none when it is empty or
/// its path is too long.
void install_fatal_signal_handlers(const std::filesystem::path& log_file);

/// The entry for the end of the process has been written (by the terminate handler, for an
/// exception nobody caught): the fatal signal that follows (its abort) adds none. One entry is
/// written for the end of the process, also when a second thread faults.
void end_entry_written();

}  // namespace tq::app
