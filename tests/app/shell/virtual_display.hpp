#pragma once
// A private desktop session for the window's tests: Xvfb on a free display number (it picks one
// and tells it through -displayfd) and a session bus of its own (else the desktop libraries
// start one tied to the display, which ends the test's process when the display goes). Both
// stop when the object goes. Fails loudly when Xvfb or dbus-daemon is missing.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tq::testing {

// A child process that reports one line through a pipe (the display number, the bus address).
class Reporter {
 public:
  template <class... Args>
  explicit Reporter(const char* program, Args... args_before_fd) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test, even when it crashes
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execlp(program, program, args_before_fd..., fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line_.push_back(c);
    close(fds[0]);
    if (line_.empty()) {
      stop();
      throw std::runtime_error(std::string(program) + " did not start (is its package installed?)");
    }
  }
  ~Reporter() { stop(); }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  const std::string& line() const { return line_; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  std::string line_;
};

class VirtualDisplay {
 public:
  VirtualDisplay()
      : bus_("dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"),
        xvfb_("Xvfb", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset", "-displayfd") {
    display_ = ":" + xvfb_.line();
  }
  const std::string& name() const { return display_; }
  const std::string& bus_address() const { return bus_.line(); }

 private:
  Reporter bus_;
  Reporter xvfb_;
  std::string display_;
};

}  // namespace tq::testing
