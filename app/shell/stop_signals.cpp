/*
 * Turns SIGTERM and SIGINT into a byte in a pipe that can be polled. The first call of
 * stop_signal_fd makes the pipe and the handlers, and wait_for_stop_signal makes that call itself.
 */
#include "app/shell/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tq::app {
namespace {

int write_end = -1;  // read by the handler only once set

extern "C" void on_stop_signal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(write_end, &byte, 1);  // full pipe: a stop is there already
  errno = saved;
}

}  // namespace

int stop_signal_fd() {
  static int read_end = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end = fds[0];
    write_end = fds[1];
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  });
  return read_end;
}

bool wait_for_stop_signal(int wake) {
  pollfd fds[2] = {{stop_signal_fd(), POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The stop comes first when both are ready; its byte is left unread for other waiters.
    if ((fds[0].revents & POLLIN) != 0) return true;
    if (wake >= 0 && fds[1].revents != 0) return false;
  }
}

}  // namespace tq::app
