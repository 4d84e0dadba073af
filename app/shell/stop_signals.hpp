#pragma once
// SIGTERM and SIGINT as a descriptor to wait on. A handler, not a blocked mask: libraries start
// threads of their own before main (JavaScriptCore does at load), whose masks cannot be set, and
// the kernel may hand a process-wide signal to any thread that does not block it, where the default
// action would end the process on the spot. With the handler any thread takes it, and the handler
// only writes a byte to a pipe. The signals' handling belongs to the whole process, so its pipe is
// the one process-wide value here.

namespace tq::app {

/// Catches SIGTERM and SIGINT from the first call on (later calls change nothing) and answers the
/// descriptor that turns readable once one has come. It stays readable: every waiter sees the stop.
int stop_signal_fd();

/// Waits until a stop signal has come (true) or `wake`, when not -1, turns readable (false).
bool wait_for_stop_signal(int wake = -1);

}  // namespace tq::app
