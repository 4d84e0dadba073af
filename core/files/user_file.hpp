#pragma once
// Reading a file the user names (an artwork, a job file, an order list, a preset or colour
// profile, a hot-folder input): whatever the path leads to, the call answers at once. The file is
// opened without blocking (a named pipe with no writer, a device) and its open descriptor checked:
// anything but a regular file is refused "{path}: not a regular file (...)" before a byte is read,
// so a pipe never hangs a command and a link to /dev/zero never fills the memory. Errors are
// texts: the system's text of a failed call ("No such file or directory", "Permission denied"),
// or the refusal naming the path.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/fd.hpp"

namespace tq::files {

/// What a file that is not a regular one is, by its mode: "a folder", "a named pipe", "a character
/// device", "a block device", "a socket".
std::string_view kind_of(mode_t mode);

/// A user's regular file open for blocking reads, with its size when it was opened.
struct UserFile {
  Fd fd;
  std::uint64_t size = 0;
};

/// Opens the file for reading (O_NONBLOCK to open, then cleared); refuses what is not a regular
/// file, a socket and a directory included, naming the path.
std::expected<UserFile, std::string> open_user_file(const std::filesystem::path& path);

/// At most `bytes` are read; a file larger than that at its opening is refused with `refusal`, the
/// caller's own text, before a byte is read.
struct ReadLimit {
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
  std::string_view refusal;
};

/// The whole file, read once from its start into one buffer of the size it had at its opening. A
/// file that has more to read by then (it grew while read) is refused "{path}: the file grew while
/// it was read"; one that shrank gives what it still held. A file that states no size (as those of
/// /proc) is read to its end, and refused with `refusal` once it passes the limit.
std::expected<std::vector<std::uint8_t>, std::string> read_user_file(const std::filesystem::path& path, ReadLimit limit = {});
/// The same as text (its bytes unchanged, not checked as UTF-8).
std::expected<std::string, std::string> read_user_text(const std::filesystem::path& path, ReadLimit limit = {});

/// A failure of these reads with the path named once, for a caller that names the file in every
/// error: a refusal as it stands (it names the path), a system text after "{path}: ".
std::string naming_path(const std::filesystem::path& path, std::string_view error);

}  // namespace tq::files
