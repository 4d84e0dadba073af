#include "core/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

/// A posix_spawn object, initialised with it and destroyed when it goes.
template <class T, int (*init)(T*), int (*destroy)(T*)>
struct SpawnObject {
  T value;
  SpawnObject() { init(&value); }
  ~SpawnObject() { destroy(&value); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
};
using FileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

/// Connects the child's descriptor `target` as `stream` asks (standard input never captures).
void connect(FileActions& actions, int target, Stream stream, const Pipe& pipe) {
  if (stream == Stream::Inherit) return;
  if (stream == Stream::Capture && target != 0) {
    posix_spawn_file_actions_adddup2(&actions.value, pipe.write.get(), target);
  } else {
    posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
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
    std::this_thread::sleep_for(std::min<Clock::duration>(options.poll, deadline - now));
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

std::string error_text(int error) { return std::generic_category().message(error); }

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

  pid_t pid = -1;
  int started = 0;
  {
    FileActions actions;
    connect(actions, 0, options.input, Pipe{});
    connect(actions, 1, options.output, *out);
    connect(actions, 2, options.errors, *err);
    SpawnAttributes attributes;
    posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes.value, 0);
    started = options.search_path
                  ? ::posix_spawnp(&pid, args[0], &actions.value, &attributes.value, args.data(), environ)
                  : ::posix_spawn(&pid, args[0], &actions.value, &attributes.value, args.data(), environ);
  }
  out->write.reset();  // the child holds its own copies; the readers see the end once it is gone
  err->write.reset();
  if (started != 0) return std::unexpected(ChildError{Stage::Start, started});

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
