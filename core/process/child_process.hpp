#pragma once
// Running an outside program: `run_child` starts it from an argument vector (never through a
// shell, so nothing in an argument can change what runs) in a process group of its own, feeds
// its standard streams as asked, and waits for it within a time limit. On every way out the child
// is reaped, the rest of its group is ended (unless it is meant to outlive it) and the threads
// reading its output are joined, so no zombie, stray helper or thread is left behind. The child
// dies with this process, also when this process is killed: it asks for SIGKILL on its parent's
// death before the program runs (the parent is the thread that waits for it, so that thread ends
// only with the process). A child run under a registry (child_registry.hpp) is also ended with
// its whole group when the process stops. Knows nothing of the programs it runs; their callers
// turn the end into their own texts.

#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace tq::process {

class ChildRegistry;

/// What one of the child's standard streams is connected to.
enum class Stream {
  Inherit,  // this process's own stream
  Discard,  // /dev/null
  Capture,  // a pipe read into `ChildEnd` (output streams only; standard input reads /dev/null)
};

struct ChildOptions {
  Stream input = Stream::Discard;
  Stream output = Stream::Discard;
  Stream errors = Stream::Discard;
  /// `argv[0]` is looked up on PATH (as a shell would) when it holds no '/'; otherwise it is the
  /// program's path.
  bool search_path = false;
  /// Past this the whole group is killed and the end says `timed_out`; none: no limit.
  std::optional<std::chrono::milliseconds> limit;
  /// How often, at the latest, the limit is looked at while the child runs (its end is seen at once).
  std::chrono::milliseconds poll{5};
  /// Whether what the child started may live on after the child has ended (a handler that
  /// starts a program and leaves it running). The limit ends the group either way. A captured
  /// stream is read until everything holding it has closed it, so what lives on should not hold
  /// one.
  bool leave_group = false;
  /// The bytes kept of each captured stream; the rest is read and dropped.
  std::size_t capture_limit = std::numeric_limits<std::size_t>::max();
  /// Where the child is registered while it runs, so that a stop ends its group; none: not
  /// registered. Once the registry stops, no child starts (the error is ECANCELED).
  ChildRegistry* registry = nullptr;
};

/// How a child ended.
struct ChildEnd {
  bool exited = false;  // by exit(), else by a signal
  int code = 0;         // the exit status, or the signal's number
  bool timed_out = false;
  std::string output;  // the captured standard output
  std::string errors;  // the captured standard error

  /// Exited with status 0 within the limit.
  bool succeeded() const { return exited && code == 0 && !timed_out; }
};

/// Why a child could not be run: at its start (the program missing, not executable, no pipe...)
/// or while waiting for it. `error` is the errno value.
struct ChildError {
  enum class Stage { Start, Wait };
  Stage stage = Stage::Start;
  int error = 0;
};

/// Runs `argv` (at least the program) as above and waits for its end.
std::expected<ChildEnd, ChildError> run_child(std::span<const std::string> argv, const ChildOptions& options = {});

}  // namespace tq::process
