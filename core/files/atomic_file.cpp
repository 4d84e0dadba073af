#include "core/files/atomic_file.hpp"
#include "core/files/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/files/file_set.hpp"

namespace tq::files {
namespace {

}  // namespace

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
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(error_text(errno));
  auto written = write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (const int error = fd.close(); error != 0 && written) written = std::unexpected(error_text(error));
  if (!written) std::remove(target.c_str());
  return written;
}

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
  return write_file_atomically(target, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a second name, which is never made over a file, then the
  // first one goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Nor links (a folder, some shares): looked at first, which leaves a short window.
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<std::filesystem::path, std::string> rename_to_free_name(
    const std::filesystem::path& from, const std::function<std::filesystem::path(int n)>& candidate) {
  constexpr int kTries = 100'000;
  for (int n = 1; n <= kTries; ++n) {
    const std::filesystem::path to = candidate(n);
    const int error = rename_no_replace(from, to);
    if (error == EEXIST) continue;
    if (error != 0) return std::unexpected(error_text(error));
    (void)sync_folder(to.parent_path());
    return to;
  }
  return std::unexpected(error_text(EEXIST));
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
  if (parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  return {};
}

}  // namespace tq::files
