#pragma once
// Replacing a file whole: the new content is written to a staging file in the target's folder
// (staged_file.hpp), synced and renamed over the target, so that the target is always either the
// old file or the complete new one, also after a crash. Used by the job file, the JSON stores and
// the published output files; also the scratch files handed to outside programs and the folders
// they go in. Knows nothing of what the bytes are.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/files/fd.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {

struct AtomicWriteOptions {
  /// The permission bits the new file gets exactly (e.g. 0600 for a file holding secrets); none:
  /// 0666 less the process's umask.
  std::optional<mode_t> mode;
};

/// Writes the whole content to the open descriptor; the error is the failure's text.
using FileContentWriter = std::function<std::expected<void, std::string>(int fd)>;

/// Writes the target through a staging file as above, after settling its folder (file_set.hpp:
/// the sets a crash cut off finished, what crashed writers left removed). The folder must exist. Errors are the operating
/// system's texts (or the content writer's own); a failed write leaves no staging file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       const FileContentWriter& write,
                                                       const AtomicWriteOptions& options = {});

/// The same with the content in memory.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options = {});

/// Creates `target`, which must not exist yet, with `mode` less the umask and writes the bytes,
/// without a sync: a scratch file that a program reads at once. On failure the system's text and
/// nothing is left of the file.
std::expected<void, std::string> write_new_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                                mode_t mode = 0600);

/// Writes the bytes to `target` through a `StagedFile` (without the cleanup: a caller writing
/// many files into one folder clears it once).
std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                              mode_t mode = 0666);
std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode = 0666);

/// Renames `from` to `to` only while nothing has that name, never over it: 0, EEXIST when the name
/// is taken, else the error number. Where the file system has no such rename, a hard link and the
/// removal of `from` stand in, and where it has no links either, a look at `to` before a plain
/// rename (which leaves a short window).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Renames the complete file `from` to the first of `candidate(1)`, `candidate(2)`, ... (names in
/// its folder) that nothing has yet, never over a file; the path it took. On failure the system's
/// text, and the file stays at `from`.
std::expected<std::filesystem::path, std::string> rename_to_free_name(
    const std::filesystem::path& from, const std::function<std::filesystem::path(int n)>& candidate);

/// Creates the folder and every missing ancestor, each new one with `mode` (less the umask); an
/// existing folder is left as it is. Fails with the system's text, e.g. when a file is in the way.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

}  // namespace tq::files
