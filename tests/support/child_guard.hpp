#pragma once
// Every process a test starts, started one way so that it ends with the test on every path:
// `spawn_child` runs the program in a process group of its own that the returned `Child` ends
// (SIGKILL to the whole group, then reaped) when it goes, so also on a failed ASSERT or an
// exception. The child asks for SIGKILL at its parent's death before the program runs, so a test
// that crashes or that ctest kills at its time-out takes it along; std::terminate kills every
// group still open first. The child's standard streams are /dev/null, a file or pipes the test
// owns, never the test's own, so nothing it leaves holds ctest's output pipe. Its environment
// carries TQ_TEST (this process's pid and its --gtest_filter), by which .ci/ctest-watch names the
// test a leftover came from. A thread that talks to a child is a `ChildThread`: on its way out
// it ends the child before it joins, so a request waiting for an answer never keeps it waiting.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tq::testing {

/// What the child is started as: ChildCommand({program, args...}).with_output() and so on.
struct ChildCommand {
  explicit ChildCommand(std::vector<std::string> program_and_args) : argv(std::move(program_and_args)) {}
  /// Only these "NAME=value" entries as its environment (else this process's environment).
  ChildCommand& with_env(std::vector<std::string> entries) {
    env = std::move(entries);
    return *this;
  }
  /// Standard input a pipe the test writes to (`Child::say`).
  ChildCommand& with_input() {
    input = true;
    return *this;
  }
  /// Standard output a pipe the test reads (`Child::line`).
  ChildCommand& with_output() {
    output = true;
    return *this;
  }
  /// Standard error into `file` (created or truncated); an empty path: /dev/null.
  ChildCommand& with_errors(std::filesystem::path file) {
    errors = std::move(file);
    return *this;
  }

  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no '/'
  std::optional<std::vector<std::string>> env;
  bool input = false;   // else /dev/null
  bool output = false;  // else /dev/null
  std::filesystem::path errors;  // empty: /dev/null
};

namespace child_guard_detail {

/// The groups of the children that run now, for the terminate handler (lock-free, so that a
/// handler running in any state can read it).
inline std::array<std::atomic<pid_t>, 128> open_groups{};

inline void kill_open_groups() {
  for (auto& group : open_groups) {
    const pid_t g = group.exchange(0);
    if (g > 0) ::kill(-g, SIGKILL);
  }
}

inline std::terminate_handler previous_terminate = nullptr;

inline void on_terminate() {
  kill_open_groups();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

inline void add_group(pid_t group) {
  static const bool installed = [] {
    previous_terminate = std::set_terminate(on_terminate);
    return true;
  }();
  (void)installed;
  for (auto& slot : open_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return;
  }
}

inline void remove_group(pid_t group) {
  for (auto& slot : open_groups) {
    pid_t g = group;
    if (slot.compare_exchange_strong(g, 0)) return;
  }
}

/// "TQ_TEST=<pid> <test>": this process and the test it runs (its --gtest_filter, else its name).
inline std::string test_marker() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg, name;
  while (std::getline(in, arg, '\0')) {
    if (name.empty()) name = std::filesystem::path(arg).filename().string();
    if (arg.starts_with("--gtest_filter=")) name = arg.substr(15);
  }
  return "TQ_TEST=" + std::to_string(::getpid()) + " " + name;
}

}  // namespace child_guard_detail

class Child {
 public:
  Child() = default;
  Child(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out >= 0 ? ::fdopen(out, "r") : nullptr) {
    if (pid_ > 0) child_guard_detail::add_group(pid_);
  }
  ~Child() {
    end();
    if (in_ >= 0) ::close(in_);
    if (out_ != nullptr) std::fclose(out_);
  }
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)),
        status_(other.status_),
        in_(std::exchange(other.in_, -1)),
        out_(std::exchange(other.out_, nullptr)) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      this->~Child();
      new (this) Child(std::move(other));
    }
    return *this;
  }

  /// The child's pid (also its group's id); 0 when it could not be started.
  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  /// One line of its standard output with its '\n' ("" once the output has ended).
  std::string line() {
    char buf[512];
    return out_ != nullptr && std::fgets(buf, sizeof buf, out_) != nullptr ? std::string(buf) : std::string();
  }
  /// Writes `text` to its standard input; whether all of it went.
  bool say(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(in_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  /// Closes its standard input (it reads the end).
  void close_input() {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
  }

  /// Waits for the child's end and ends what is left of its group; its exit status, or 128 plus
  /// the signal that ended it (also when asked again).
  int wait() {
    if (pid_ > 0) {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
      reap();
    }
    return status_;
  }
  /// Its standard output's pipe (`with_output`), for a reader that waits on it with poll and
  /// reads it itself (then not through `line`); -1 without one.
  int output_fd() const { return out_ != nullptr ? ::fileno(out_) : -1; }
  /// Whether it has ended by itself; then what is left of its group is ended and it is reaped.
  bool ended() {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
      return false;
    }
    wait();
    return true;
  }
  /// Sends `sig` to its whole group (SIGSTOP and SIGCONT hold it and let it go on).
  void signal(int sig) const {
    if (pid_ > 0) ::kill(-pid_, sig);
  }
  /// Ends the child's whole group now (SIGKILL) and reaps it; nothing when it has ended.
  void end() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    wait();
  }

 private:
  // The child is still a zombie here, so its group id cannot have been handed out again.
  void reap() {
    ::kill(-pid_, SIGKILL);
    child_guard_detail::remove_group(pid_);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }

  pid_t pid_ = 0;
  int status_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

/// Starts `command` as above; a Child that did not start (pid 0) when it could not. The child's
/// parent-death signal is tied to the thread that calls this: call it from the test's own thread
/// (or one that outlives the child).
inline Child spawn_child(ChildCommand command) {
  if (command.argv.empty()) return {};
  std::vector<std::string> env;
  if (command.env) {
    env = std::move(*command.env);
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::erase_if(env, [](const std::string& e) { return e.starts_with("TQ_TEST="); });
  env.push_back(child_guard_detail::test_marker());
  // Everything the child touches is made here: between fork and exec it may only make system calls.
  std::vector<char*> argv, envp;
  for (auto& a : command.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> programs;
  if (command.argv[0].find('/') != std::string::npos) {
    programs.push_back(command.argv[0]);
  } else {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
      const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
      programs.push_back(std::string(dirs.substr(at, colon - at)) + "/" + command.argv[0]);
      at = colon + 1;
    }
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if ((command.input && ::pipe2(in, O_CLOEXEC) != 0) || (command.output && ::pipe2(out, O_CLOEXEC) != 0)) return {};
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int errors = command.errors.empty() ? -1 : ::open(command.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test ended before the death signal was asked for
    ::dup2(command.input ? in[0] : null, 0);
    ::dup2(command.output ? out[1] : null, 1);
    ::dup2(errors >= 0 ? errors : null, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const std::string& program : programs) ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);  // also set here, so the group exists before anyone signals it
  for (const int fd : {in[0], out[1], null, errors}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid < 0) {
    for (const int fd : {in[1], out[0]}) {
      if (fd >= 0) ::close(fd);
    }
    return {};
  }
  return Child(pid, in[1], out[0]);
}

/// A thread that talks to `child` (a request it waits on, say): joined on every path, and when
/// it is still running as it goes, the child is ended first, so that the thread's wait ends too.
class ChildThread {
 public:
  template <class F>
  ChildThread(Child& child, F&& work) : child_(&child), thread_(std::forward<F>(work)) {}
  ~ChildThread() {
    if (!thread_.joinable()) return;
    child_->end();
    thread_.join();
  }
  ChildThread(ChildThread&&) = default;
  ChildThread& operator=(ChildThread&&) = delete;
  /// Waits for the thread's end (once the child has answered or ended).
  void join() { thread_.join(); }

 private:
  Child* child_;
  std::thread thread_;
};

}  // namespace tq::testing
