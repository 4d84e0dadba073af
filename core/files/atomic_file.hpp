#pragma once
// Replacing a file whole: the new content is written to a staging file in the target's folder
// (staged_file.hpp), synced and renamed over the target, so that the target is always either the
// old file or the complete new one, also after a crash. Used by the job file, the JSON stores and
// the published output files; also the scratch files handed to outside programs and the folders
// they go in. The renames and folders it leans on are folder_entry.hpp's. Knows nothing of what
// the bytes are.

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
#include "core/files/folder_entry.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {

struct AtomicWriteOptions {
  /// The permission bits the new file gets exactly (e.g. 0600 for a file holding secrets); none:
  /// 0666 less the process's umask.
  std::optional<mode_t> mode;
};

/// Writes the whole content to the open descriptor; the error is the failure's text.
using FileContentWriter = std::function<std::expected<void, std::string>(int fd)>;

/// Writes the target through a staging file as above, after settling its folder (settle.hpp: the
/// sets a crash cut off finished, what crashed writers left removed). The folder must exist. Errors are the operating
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

}  // namespace tq::files
