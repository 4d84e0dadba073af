#pragma once
// A process id that runs no process, for tests of what is left by a writer that has ended.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tq::testing {

/// The id of a child that has ended and been reaped (free until the system hands it out again).
inline pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace tq::testing
