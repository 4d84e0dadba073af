/*
 * Replaces a file through a temporary one, and creates folders. write_file_atomically opens the
 * temporary file, lets the caller's writer fill it, then syncs, closes and renames it and syncs
 * the folder; that order is what makes the replacement survive a crash. Failures travel as text
 * taken from errno, so each is read before another system call can change it.
 */
#include "core/job/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tq::job {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// Holds a plain descriptor with no destructor: whoever receives it must close it.
struct OpenedTemp {
  std::filesystem::path path;
  int fd = -1;
};

std::expected<OpenedTemp, std::string> open_temp(const std::filesystem::path& target,
                                                 const AtomicWriteOptions& options) {
  const mode_t createMode = options.mode.value_or(0666);
  if (!options.tempPath.empty()) {
    // A named temporary file is reused, not required to be new, so two writers must not share the
    // name at once. It has to be on the target's file system, or the rename fails.
    const int fd = ::open(options.tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
    if (fd < 0) return std::unexpected(error_text(errno));
    return OpenedTemp{options.tempPath, fd};
  }
  std::random_device random;
  const std::uint64_t seed = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    // The step is odd, so modulo 2^64 all 100 attempts give different names; attempt 0 uses the
    // seed itself.
    candidate += fmt::format(".{:016x}.tmp", seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    // O_EXCL makes the open fail if the name exists, so another writer's file is never truncated.
    // Only that failure is worth another name; a missing folder or a full disk would fail again.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd >= 0) return OpenedTemp{std::move(candidate), fd};
    if (errno != EEXIST) return std::unexpected(error_text(errno));
  }
  return std::unexpected(error_text(EEXIST));
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  // A target such as "job.json" has an empty parent path, which means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_text(errno));
  const int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(error_text(error));
  return {};
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // Each call asks for at most 1 GiB, so 2.5 GiB takes at least three; a short write just moves
    // the pointer on.
    const ssize_t n = ::write(fd, p, std::min<std::size_t>(left, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       const FileContentWriter& write,
                                                       const AtomicWriteOptions& options) {
  auto temp = open_temp(target, options);
  if (!temp) return std::unexpected(std::move(temp.error()));
  const bool removeOnFailure = options.tempPath.empty();
  int fd = temp->fd;
  // The error text is built as the argument, before close and remove run and can change errno.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    if (removeOnFailure) std::remove(temp->path.c_str());
    return std::unexpected(std::move(text));
  };
  // A temporary file left by an earlier run keeps its old mode through O_CREAT: set it.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail(error_text(errno));
  // The mode is already set here, before the first byte is written. The writer must leave the
  // descriptor open, as it is synced and closed below.
  if (auto written = write(fd); !written) return fail(std::move(written.error()));
  // Must come before the rename; otherwise a crash could leave the target's name on content that
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(error_text(errno));
  // Clearing fd first keeps fail from closing the same descriptor a second time when close reports
  // an error.
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0) return fail(error_text(errno));
  if (std::rename(temp->path.c_str(), target.c_str()) != 0) return fail(error_text(errno));
  // The target is already replaced at this point, so an error from here means only that the rename
  // may not survive a crash.
  return sync_folder(target.parent_path());
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options) {
  return write_file_atomically(target, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error_text(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(error_text(errno));
  const std::filesystem::path parent = folder.parent_path();
  // The root is its own parent, and this test ends the recursion there; a relative path ends it at
  // the empty path instead.
  if (parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  // EEXIST is accepted because another process may create the folder after the stat, and because
  // "a/b/" has the parent "a/b", which the recursion has just made.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  return {};
}

}  // namespace tq::job
