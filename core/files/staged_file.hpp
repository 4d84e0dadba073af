#pragma once
// Files staged beside their final name: the bytes go to a private temporary file in the final
// name's folder (so in its file system), which is synced and renamed to the final name only once
// complete. Every file this code makes appear whole goes through here: published output files, the
// atomic replace of the stores and job files. The one place that knows the temporary names and
// which of them may be removed. Knows nothing of what the bytes are.
//
// The temporary name: ".{name}.{pid}-{host}-{tag}.part" (hidden, and no watcher takes a ".part"
// for a print file): {name} is the final name, cut at a whole character where the temporary name
// would pass 255 bytes; {pid}-{host} the writer's field (writer_name.hpp: its process id, and 16
// hex digits of its machine, boot and PID namespace); {tag} 16 random hex digits.
//
// Who may remove a temporary file that is not its own (the cleanup that settling a folder makes,
// settle.hpp): its writer holds an exclusive lock (flock) on it from its creation until it is
// renamed or removed, also while it is sealed; the cleanup probes that lock and judges by the one
// rule of writer_identity.hpp (`take_if_abandoned`), and takes only files of this user.
// docs/folders.md tells the rules as a whole.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/files/fd.hpp"
#include "core/files/folder_entry.hpp"
#include "core/files/writer_identity.hpp"

namespace tq::files {

/// How long a temporary file of another machine, boot or PID namespace must have stayed unchanged
/// before it counts as abandoned.
inline constexpr std::int64_t kForeignPartFileAbandonedSeconds = kForeignWriterAbandonedSeconds;

/// A private staging file for one final name. Write it, then `commit` renames it to the final
/// name; a file not committed is removed when the object goes (or at `abandon`). `sync` and `seal`
/// make it durable ahead of the rename, for a caller that renames a whole set of files together.
class StagedFile {
 public:
  /// Creates the staging file for `target` (whose folder must exist), with `mode` less the umask,
  /// and takes its lock. Errors are the system's texts.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& target, mode_t mode = 0666);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  /// The open descriptor (for a writer of its own; -1 once sealed, committed or abandoned).
  int fd() const { return sealed_ ? -1 : fd_.get(); }
  /// Appends the bytes; on failure the system's text, and the staging file is gone. Once a
  /// megabyte or more has come since, the whole pages written so far start on their way to the
  /// disk, so that the sync, which waits until all of the file is there, has little left to wait
  /// for when the file was written over a while.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> write(std::string_view bytes);
  /// Waits until the content is on the disk; the file stays open and locked. On failure the
  /// system's text, and the staging file is gone.
  std::expected<void, std::string> sync();
  /// Syncs the file, which takes no more bytes from then on; it stays open and locked (the lock
  /// keeps it from every other process's cleanup) until `commit`, `abandon` or `release`; with
  /// `keepLocked` false it is closed instead (for a set of very many files, which would otherwise
  /// hold a descriptor each: the name then keeps it from cleanups of this PID namespace only while
  /// this process runs, others' only for the grace of writer_identity.hpp). On failure as `sync`.
  std::expected<void, std::string> seal(bool keepLocked = true);
  /// Syncs (unless sealed) and renames the staging file to the final name, replacing a file there.
  /// On failure the system's text, and the staging file is gone. Once the rename is done the file
  /// is published: the folder is synced too, but a failure of that sync is not a failure.
  std::expected<void, std::string> commit();
  /// Removes the staging file now (nothing when it is committed or gone).
  void abandon();
  /// Gives the staging file up without removing it (closing it if still open): it is the
  /// caller's from now on, e.g. a file that a set's journal names (file_set.hpp).
  void release();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, Fd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)), staged_(true) {}
  std::expected<void, std::string> fail(int error);
  std::filesystem::path target_;
  std::filesystem::path temp_;
  Fd fd_;
  bool staged_ = false;        // the staging file is there and ours to remove
  bool sealed_ = false;        // synced, and takes no more bytes
  std::uint64_t written_ = 0;  // bytes written so far
  std::uint64_t sent_ = 0;     // the bytes before this are on their way to the disk
};

/// Who wrote a temporary file, as its name tells (the host is none in the older form of the name).
using PartFileWriter = NamedWriter;

/// Whether a file name is one of the temporary names above; its writer when it is.
std::optional<PartFileWriter> part_file_writer(std::string_view name);
/// The writing process's id of a temporary name; none for other names.
std::optional<pid_t> part_file_pid(std::string_view name);

/// The temporary name for the final name `name` written by `writer`, with `tag`.
std::string part_file_name(std::string_view name, const WriterIdentity& writer, std::uint64_t tag);

/// Whether the writer of a temporary file (or folder) whose name gives `writer` and whose metadata
/// is `st` is gone, for a caller that has taken its lock (`writer_gone` with the lock free).
/// Prefer `take_if_abandoned`, which opens, probes and judges in one step.
bool part_file_writer_gone(const PartFileWriter& writer, const struct stat& st);

/// Whether `temp` is the temporary name that `writer` gives the final name `name` (with whichever
/// tag): a file that writer staged for that name, and no other.
bool is_part_file_for(std::string_view temp, std::string_view name, const WriterIdentity& writer);

/// A fresh temporary name of this process for the final name `target`, in its folder (nothing is
/// created): a file of that name left behind by a crash goes with the stale rule above.
std::filesystem::path staging_path_for(const std::filesystem::path& target);

/// Removes this process's own temporary files in `folder`: those with its whole identity, never a
/// file of another machine, boot or namespace whose pid equals ours (for a process that is ending
/// while publications are still under way). The names in `keep` stay (a set's files that a journal
/// left for a later roll-forward still names).
void remove_own_part_files(const std::filesystem::path& folder, const std::set<std::string>& keep = {});

}  // namespace tq::files
