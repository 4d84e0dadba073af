#pragma once
// Replacing a file whole: the new content is written to a temporary file in the target's folder,
// synced, renamed over the target, and the folder is synced, so that the target is always either
// the old file or the complete new one, also after a crash. Used by the job file and the JSON
// stores. Knows nothing of what the bytes are.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tq::files {

struct AtomicWriteOptions {
  /// The temporary file, created or truncated, and left behind when a step fails (the next write
  /// replaces it). Empty: a fresh name beside the target ("{target}.{16 hex}.tmp"), removed when a
  /// step fails.
  std::filesystem::path tempPath;
  /// The permission bits the new file gets exactly (e.g. 0600 for a file holding secrets); none:
  /// 0666 less the process's umask.
  std::optional<mode_t> mode;
};

/// Writes the whole content to the open descriptor; the error is the failure's text.
using FileContentWriter = std::function<std::expected<void, std::string>(int fd)>;

/// Writes the target through a temporary file as above. The folder must exist. Errors are the
/// operating system's texts (or the content writer's own).
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       const FileContentWriter& write,
                                                       const AtomicWriteOptions& options = {});

/// The same with the content in memory.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options = {});

/// Writes all of `bytes` to the descriptor, resuming after interrupted and partial writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

/// Creates `target`, which must not exist yet, with `mode` less the umask and writes the bytes,
/// without a sync: a scratch file that a program reads at once. On failure the system's text and
/// nothing is left of the file.
std::expected<void, std::string> write_new_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                                mode_t mode = 0600);

/// A file published whole under its final name: its bytes go to a temporary file beside it,
/// ".{name}.{pid}-{16 hex}.part" (hidden, and no watcher takes a ".part" for a print file), which is
/// synced, renamed to the final name only once complete, and the folder synced. A file dropped or
/// failed before `publish` is removed; one left by a crash is removed by `remove_stale_part_files`
/// at the next publication into its folder. The one place that knows the temporary name.
class PublishedFile {
 public:
  /// Creates the temporary file for `target` (whose folder must exist), with `mode` less the umask.
  static std::expected<PublishedFile, std::string> create(const std::filesystem::path& target, mode_t mode = 0666);
  PublishedFile(PublishedFile&& other) noexcept;
  PublishedFile& operator=(PublishedFile&& other) noexcept;
  PublishedFile(const PublishedFile&) = delete;
  PublishedFile& operator=(const PublishedFile&) = delete;
  ~PublishedFile();

  /// Appends the bytes; on failure the system's text, and the temporary file is gone. Once a
  /// megabyte or more has come since, the whole pages written so far start on their way to the
  /// disk, so that `publish`, which waits until all of the file is there, has little left to wait
  /// for when the file was written over a while.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  /// Syncs and closes the temporary file and renames it to the final name; on failure the
  /// system's text, and the temporary file is gone.
  std::expected<void, std::string> publish();
  /// Instead of `publish`, for a file published with others (core/files/file_set.hpp): syncs and
  /// closes the temporary file and leaves it under its temporary name, no longer this object's
  /// (the caller renames or removes it); on failure the system's text, and the file is gone.
  std::expected<std::filesystem::path, std::string> keep();

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }

 private:
  PublishedFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  std::expected<void, std::string> fail(int error);
  void discard();
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes written so far
  std::uint64_t sent_ = 0;     // the bytes before this are on their way to the disk
};

/// Writes the bytes to `target` through a `PublishedFile`.
std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                              mode_t mode = 0666);
std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode = 0666);

/// Whether a file name is one of the temporary names above; the writing process's id when it is.
std::optional<pid_t> part_file_pid(std::string_view name);

/// Removes the temporary files of publications in `folder` whose process has ended: its id runs no
/// process, or a process started after the file was last written (an id used again after a
/// restart). Files of running processes, this one's included, and every other file stay. Errors
/// are ignored: what cannot be removed now goes at a later publication.
void remove_stale_part_files(const std::filesystem::path& folder);

/// Removes this process's own temporary files in `folder` (for a process that is ending while
/// publications are still under way).
void remove_own_part_files(const std::filesystem::path& folder);

/// Syncs the folder's entries to the disk; the system's text when it fails.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

/// Creates the folder and every missing ancestor, each new one with `mode` (less the umask); an
/// existing folder is left as it is. Fails with the system's text, e.g. when a file is in the way.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

}  // namespace tq::files
