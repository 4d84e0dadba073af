#pragma once
// Who writes a temporary file or makes a scratch or station folder: the kernel it runs on (the
// machine's boot), the PID namespace and the process; and the one rule of when such a writer is
// gone, so that what it left may be removed or taken over by another process: probe the entry's
// lock, then judge (`take_if_abandoned`). Two processes that share a folder (over a network share,
// or as containers of one machine with their own PID namespaces) can have equal process ids, and
// a container started again can have the very namespace inode and pid of the one that died: on one
// kernel only the lock tells. docs/folders.md tells the rules as a whole. Knows nothing of files'
// content or names.

#include <sys/stat.h>
#include <sys/types.h>

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/fd.hpp"

namespace tq::files {

struct WriterIdentity {
  /// 16 hex digits in names: the high 48 bits tell the kernel (the boot id
  /// "/proc/sys/kernel/random/boot_id", which every container of one boot shares and no other
  /// boot has; else the machine id), the low 16 bits the PID namespace (the inode of
  /// "/proc/self/ns/pid").
  std::uint64_t host = 0;
  pid_t pid = 0;

  bool operator==(const WriterIdentity&) const = default;
};

/// The identity of the calling process, read afresh (a forked child gets its own).
WriterIdentity this_writer();

/// Whether two `host` values are of one kernel (one boot of one machine), whatever their namespaces.
bool same_kernel(std::uint64_t a, std::uint64_t b);

/// The fold used for `host`, of the three texts (exposed for tests that make another identity).
std::uint64_t host_key(std::string_view machine, std::string_view boot, std::string_view pid_namespace);

/// The writer an entry's name tells: its pid (0 when the name holds none) and its `host` (none in
/// the older names that carry no host).
struct NamedWriter {
  pid_t pid = 0;
  std::optional<std::uint64_t> host;
};

/// How long something of another kernel (another machine or boot) or of an unknown one must have
/// stayed unchanged, with nobody holding its lock, before it counts as abandoned.
inline constexpr std::int64_t kForeignWriterAbandonedSeconds = 24 * 60 * 60;
/// How long an unlocked entry of this kernel must have stayed unchanged before it counts as
/// abandoned: the moment between its making and its locking.
inline constexpr std::int64_t kLockGraceSeconds = 2;

/// What a probe of an entry's lock found.
enum class LockState {
  Held,     // another open of it holds the lock (its writer lives, in whichever namespace)
  Free,     // the probe took it: the descriptor probed holds it now
  Unknown,  // the file system gave no answer (no locks there)
};

/// Whether the process `pid` of the caller's PID namespace is gone since `changed`: no process has
/// the pid, or the one that has it started after `changed` (the pid given out again).
bool process_gone_since(pid_t pid, const timespec& changed);

/// Tries to take the exclusive lock (flock) of the open entry without waiting.
LockState probe_lock(int fd);

/// Takes the exclusive lock of the open entry, waiting for it: 0, or the error number (a file
/// system without locks) for the caller to report.
int lock_entry(int fd);

/// The rule, for every kind of thing a writer leaves (temporary files, scratch folders, station
/// folders), of `writer`'s entry last changed at `changed` whose lock is `lock`:
/// - held: never gone;
/// - free, of another PID namespace of this kernel: gone once unchanged for `kLockGraceSeconds`,
///   whatever its pid says;
/// - free, of this very namespace (the same `host`): gone when no process has the pid, or the one
///   that has it started after the change, also when that is `self` (a namespace made again with
///   the dead one's inode hands out its pids again);
/// - free, of another kernel or an unknown one: gone once unchanged for
///   `kForeignWriterAbandonedSeconds`;
/// - unknown, of `self`'s namespace: as free; of another namespace or kernel, the 24 hours.
bool writer_gone(const NamedWriter& writer, LockState lock, const timespec& changed, const WriterIdentity& self);

/// The kind of entry a writer leaves.
enum class EntryKind { File, Folder, FileOrFolder };

/// An entry whose writer is gone, held open with its lock taken.
struct Abandoned {
  Fd fd;
  struct stat st{};
};

/// Probes the lock, then judges: opens the entry `name` of the folder held open as `folderFd`
/// (no link followed, never waiting on a named pipe), checks that it is of `kind` and of this
/// user, probes its lock and judges its writer by `writer_gone`. The entry, held locked, when its
/// writer is gone (keep it while acting on it: nobody else takes it meanwhile); none when it lives,
/// is not of this user or of that kind, or is not there.
std::optional<Abandoned> take_if_abandoned_at(int folderFd, const std::string& name, const NamedWriter& writer,
                                              EntryKind kind);
/// The same for a path.
std::optional<Abandoned> take_if_abandoned(const std::filesystem::path& entry, const NamedWriter& writer, EntryKind kind);

/// Whether the name is still the entry taken (not another one made under the name since).
bool still_there_at(int folderFd, const std::string& name, const Abandoned& taken);
bool still_there(const std::filesystem::path& entry, const Abandoned& taken);

}  // namespace tq::files
