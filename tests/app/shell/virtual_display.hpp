#pragma once
// A private desktop session for the window's tests: Xvfb on a free display number (it picks one
// and tells it through -displayfd) and a session bus of its own (else the desktop libraries
// start one tied to the display, which ends the test's process when the display goes). Both
// stop when the object goes. Fails loudly when Xvfb or dbus-daemon is missing.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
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

/// Starts GTK on the display with what WebKit needs under a bare X server in CI (no GPU, and no
/// sandbox when run as root: its namespaces are not available in a container), the desktop
/// folders in `home` (made, 0700) and the display's own bus. False, with a line on stderr, when
/// GTK cannot open the display.
inline bool start_gtk_for_webkit(const VirtualDisplay& display, const std::filesystem::path& home) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);  // no settings daemon on the private bus
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("GTK_USE_PORTAL");
  if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  std::filesystem::create_directories(home);
  chmod(home.c_str(), 0700);
  for (const char* var : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    setenv(var, home.c_str(), 1);
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", display.bus_address().c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "GTK cannot open the display %s\n", display.name().c_str());
    return false;
  }
  // The shared bus connection ends the process when its bus goes; ours goes before we do.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  return true;
}

}  // namespace tq::testing
