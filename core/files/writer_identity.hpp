#pragma once
// Who writes a temporary file or makes a scratch folder: the machine, its boot, the PID namespace
// and the process. Two processes that share a folder (over a network share, or as containers of
// one machine with their own PID namespaces) can have equal process ids; only the whole identity
// tells whose a file is. Here too the one rule of when such a writer is gone, so that what it left
// may be removed by another process (`writer_gone`). Knows nothing of files' content or names.

#include <sys/types.h>

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq::files {

struct WriterIdentity {
  /// The machine ("/etc/machine-id", else the D-Bus machine id, else the host name), its boot
  /// ("/proc/sys/kernel/random/boot_id") and the PID namespace (the inode of "/proc/self/ns/pid"),
  /// folded into 64 bits; equal for every process of one namespace of one boot of one machine.
  std::uint64_t host = 0;
  pid_t pid = 0;

  bool operator==(const WriterIdentity&) const = default;
};

/// The identity of the calling process, read afresh (a forked child gets its own).
WriterIdentity this_writer();

/// How long something of another machine, boot or PID namespace (or of an unknown one) must have
/// stayed unchanged, with nobody holding its lock, before it counts as abandoned: its writer's
/// process cannot be asked about.
inline constexpr std::int64_t kForeignWriterAbandonedSeconds = 24 * 60 * 60;

/// Whether the writer `pid` of `host` (none: not known, as in older names), of something last
/// changed at `changed` and whose lock nobody holds, has gone from the view of `self`, so that what
/// it left may be removed. The rule, for every kind of thing a writer leaves:
/// - `self`'s own: never (it removes its own things itself);
/// - of `self`'s machine, boot and PID namespace: when no process has the pid, or the one that has
///   it started after the thing last changed (the pid was used again); the start time completes
///   the identity, so none is written into names;
/// - of another machine, boot or namespace, or an unknown one: only when it has stayed unchanged
///   for `kForeignWriterAbandonedSeconds`, since its process cannot be seen from here.
bool writer_gone(pid_t pid, std::optional<std::uint64_t> host, const timespec& changed, const WriterIdentity& self);

/// The fold used for `host`, of the three texts (exposed for tests that make another identity).
std::uint64_t host_key(std::string_view machine, std::string_view boot, std::string_view pid_namespace);

}  // namespace tq::files
