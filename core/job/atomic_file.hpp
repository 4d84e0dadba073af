#pragma once
// Replacing a file whole: the new content is written to a temporary file in the target's folder,
// synced, renamed over the target, and the folder is synced, so that the target is always either
// the old file or the complete new one, also after a crash. Used by the job file and the JSON
// stores. Knows nothing of what the bytes are.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tq::job {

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

/// Creates the folder and every missing ancestor, each new one with `mode` (less the umask); an
/// existing folder is left as it is. Fails with the system's text, e.g. when a file is in the way.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

}  // namespace tq::job
