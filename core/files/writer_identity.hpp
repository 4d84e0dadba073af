#pragma once
// Who writes a temporary file: the machine, its boot, the PID namespace and the process. Two
// processes that share a folder (over a network share, or as containers of one machine with their
// own PID namespaces) can have equal process ids; only the whole identity tells whose a file is.
// Knows nothing of files' content or names.

#include <sys/types.h>

#include <cstdint>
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

/// The fold used for `host`, of the three texts (exposed for tests that make another identity).
std::uint64_t host_key(std::string_view machine, std::string_view boot, std::string_view pid_namespace);

}  // namespace tq::files
