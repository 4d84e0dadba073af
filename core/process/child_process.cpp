#include "core/process/child_process.hpp"

#include "core/process/child_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/fd.hpp"

extern char** environ;

namespace tq::process {
namespace {

using Clock = std::chrono::steady_clock;

using files::Fd;

/// A pipe from the child: the child writes, this process reads.
struct Pipe {
  Fd read;
  Fd write;
};

/// A pipe for a captured stream, none for the others; the error is errno.
std::expected<Pipe, int> pipe_for(Stream stream) {
  if (stream != Stream::Capture) return Pipe{};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

/// What the child does between its start and the program: everything it reads is made ready
/// by the parent beforehand, since the child shares the parent's memory until it runs the program.
struct Launch {
  std::vector<std::string> programs;  // the paths tried in turn
  char** argv = nullptr;
  int streams[3] = {-1, -1, -1};      // per descriptor: the pipe to put there, or -1
  bool null[3] = {false, false, false};  // per descriptor: /dev/null there
  pid_t parent = 0;
  int error = 0;  // written by the child when it cannot run the program
};

/// The child's side, until the program runs: default handling of every signal this process
/// catches, a process group of its own, killed when the thread that started it ends (which is
/// when the whole process ends: that thread waits for the child), the streams, no blocked signal.
int launch(void* data) {
  auto& l = *static_cast<Launch*>(data);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL) continue;
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    (void)::sigaction(s, &fresh, nullptr);
  }
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    l.error = errno;
    ::_exit(127);
  }
  // The parent may have ended before the death signal was asked for.
  if (::getppid() != l.parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    int fd = l.streams[target];
    if (l.null[target]) {
      fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) {
        l.error = errno;
        ::_exit(127);
      }
    }
    if (fd < 0) continue;
    if (fd == target ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(fd, target) < 0) {
      l.error = errno;
      ::_exit(127);
    }
    if (l.null[target] && fd != target) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = ENOENT;
  bool denied = false;
  for (const std::string& program : l.programs) {
    ::execve(program.c_str(), l.argv, environ);
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      error = errno;
      break;
    }
  }
  l.error = denied && error == ENOENT ? EACCES : error;
  ::_exit(127);
}

/// The paths `program` is tried at: itself when it holds a '/' or PATH is not searched, else each
/// folder of PATH (an empty entry: the working folder), as a shell looks it up.
std::vector<std::string> program_paths(const std::string& program, bool search_path) {
  if (!search_path || program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string_view dir = folders.substr(at, end - at);
    out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    at = end + 1;
  }
  return out;
}

/// Starts the child as `launch` says, sharing this memory until it runs the program (no copy of
/// a large process is made): its pid, or errno.
std::expected<pid_t, int> start(Launch& l) {
  constexpr std::size_t kStack = 64 * 1024;
  const auto stack = std::make_unique<std::max_align_t[]>(kStack / sizeof(std::max_align_t));
  l.parent = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);  // no handler of this process runs in the child
  const pid_t pid = ::clone(launch, reinterpret_cast<char*>(stack.get()) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &l);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return std::unexpected(clone_error);
  if (l.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(l.error);
  }
  return pid;
}

/// Sleeps until the child ends or `wait` passes, whichever is first.
void nap(int pidfd, std::chrono::milliseconds wait) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 1))) >= 0) return;
  }
  std::this_thread::sleep_for(wait);
}

/// Reads the pipe to its end, keeping at most `limit` bytes of it.
void read_to_end(Fd fd, std::size_t limit, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::size_t room = limit - std::min(limit, into.size());
    into.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

/// Waits until the child has ended, leaving it unreaped so that its process group id cannot be
/// taken by another process yet: true once it ended, false when the limit passed first; the
/// error is errno.
std::expected<bool, int> wait_for_end(pid_t pid, const ChildOptions& options) {
  const Fd pidfd(options.limit ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
  const auto deadline = options.limit ? Clock::now() + *options.limit : Clock::time_point::max();
  for (;;) {
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (options.limit ? WNOHANG : 0);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (info.si_pid == pid) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    nap(pidfd.get(), std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(options.poll, deadline - now)));
  }
}

/// Reaps the child: its wait status, or errno.
std::expected<int, int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

}  // namespace

std::expected<ChildEnd, ChildError> run_child(std::span<const std::string> argv, const ChildOptions& options) {
  using Stage = ChildError::Stage;
  if (argv.empty()) return std::unexpected(ChildError{Stage::Start, EINVAL});
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto out = pipe_for(options.output);
  if (!out) return std::unexpected(ChildError{Stage::Start, out.error()});
  auto err = pipe_for(options.errors);
  if (!err) return std::unexpected(ChildError{Stage::Start, err.error()});

  Launch launch_data;
  launch_data.programs = program_paths(argv[0], options.search_path);
  launch_data.argv = args.data();
  const Stream streams[3] = {options.input, options.output, options.errors};
  const int pipes[3] = {-1, out->write.get(), err->write.get()};
  for (int target = 0; target < 3; ++target) {
    launch_data.null[target] = streams[target] == Stream::Discard || (target == 0 && streams[0] == Stream::Capture);
    launch_data.streams[target] = streams[target] == Stream::Capture && target != 0 ? pipes[target] : -1;
  }
  ChildRegistry* const registry = options.registry;
  const std::optional<std::uint64_t> slot = registry ? registry->open_slot() : std::optional<std::uint64_t>(0);
  if (!slot) return std::unexpected(ChildError{Stage::Start, ECANCELED});
  const auto started = start(launch_data);
  out->write.reset();  // the child holds its own copies; the readers see the end once it is gone
  err->write.reset();
  if (!started) {
    if (registry) registry->close_slot(*slot);
    return std::unexpected(ChildError{Stage::Start, started.error()});
  }
  const pid_t pid = *started;
  // Stopping meanwhile: the group is ended at once, and the child's end is reported as it comes.
  if (registry && !registry->started(*slot, pid)) (void)::kill(-pid, SIGKILL);

  ChildEnd end;
  std::vector<std::thread> readers;
  std::optional<int> reader_failure;
  try {
    if (out->read.get() >= 0) {
      readers.emplace_back(read_to_end, std::move(out->read), options.capture_limit, std::ref(end.output));
    }
    if (err->read.get() >= 0) {
      readers.emplace_back(read_to_end, std::move(err->read), options.capture_limit, std::ref(end.errors));
    }
  } catch (const std::system_error& e) {
    reader_failure = e.code().value();
  }

  const auto ended = reader_failure ? std::expected<bool, int>(false) : wait_for_end(pid, options);
  // Killing the group while the child is unreaped reaches every process it started and nothing
  // else: leftovers holding a pipe would keep a reader waiting.
  if (reader_failure || !ended || !*ended || !options.leave_group) (void)::kill(-pid, SIGKILL);
  if (registry) registry->close_slot(*slot);
  const auto status = reap(pid);
  for (std::thread& t : readers) t.join();

  if (reader_failure) return std::unexpected(ChildError{Stage::Start, *reader_failure});
  if (!ended) return std::unexpected(ChildError{Stage::Wait, ended.error()});
  if (!status) return std::unexpected(ChildError{Stage::Wait, status.error()});
  end.timed_out = !*ended;
  end.exited = WIFEXITED(*status);
  end.code = end.exited ? WEXITSTATUS(*status) : WTERMSIG(*status);
  return end;
}

}  // namespace tq::process
