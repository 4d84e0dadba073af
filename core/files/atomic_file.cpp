/*
 * Writes files whole, by two routes. Replacing a target goes through a `StagedFile` that is
 * committed only once its content is written, so an early return on error leaves the target as it
 * was. A scratch file is instead created directly under its own name and removed again if writing
 * fails.
 */
#include "core/files/atomic_file.hpp"
#include "core/files/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/files/settle.hpp"

namespace tq::files {
std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                              mode_t mode) {
  auto file = StagedFile::create(target, mode);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  return publish_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode);
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                                mode_t mode) {
  // `O_EXCL` makes the open fail when the name is taken, and that return comes before the removal
  // below, so a file that was already there is never deleted.
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(error_text(errno));
  auto written = write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Closing can report a write error late, so it counts as a failure too, but an earlier write
  // error keeps its own text.
  if (const int error = fd.close(); error != 0 && written) written = std::unexpected(error_text(error));
  if (!written) std::remove(target.c_str());
  return written;
}

// The outcome of settling the folder is ignored: a failed cleanup does not stop this write.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       const FileContentWriter& write,
                                                       const AtomicWriteOptions& options) {
  (void)settle_folder(target.parent_path());
  auto file = StagedFile::create(target, options.mode.value_or(0666));
  if (!file) return std::unexpected(std::move(file.error()));
  // The exact bits, whatever the umask took away.
  if (options.mode && ::fchmod(file->fd(), *options.mode) != 0) return std::unexpected(error_text(errno));
  if (auto written = write(file->fd()); !written) return written;
  return file->commit();
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options) {
  // The lambda's view of `bytes` stays valid because the writer is called before this returns.
  return write_file_atomically(target, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

}  // namespace tq::files
