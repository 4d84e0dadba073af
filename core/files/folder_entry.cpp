#include "core/files/folder_entry.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tq::files {
namespace {

namespace fs = std::filesystem;

/// The folder a path's entry is in, and its name there.
std::pair<fs::path, std::string> split(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  return {parent, path.filename().string()};
}

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a folder";
}

}  // namespace

std::expected<Fd, std::string> open_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(error_text(errno));
  return fd;
}

std::expected<Fd, std::string> make_real_folder(const fs::path& folder, const RealFolderRules& rules) {
  const auto [parent, name] = split(folder);
  if (name.empty() || name == "." || name == "..") return std::unexpected(fmt::format("\"{}\" is no folder's name", folder.string()));
  auto in = open_folder(parent);
  if (!in) return std::unexpected(fmt::format("\"{}\": {}", parent.string(), in.error()));
  if (::mkdirat(in->get(), name.c_str(), rules.mode) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("\"{}\": {}", folder.string(), error_text(errno)));
  }
  struct stat st{};
  if (::fstatat(in->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(fmt::format("\"{}\": {}", folder.string(), error_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("\"{}\" is a link, not a folder", folder.string()));
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("\"{}\" is not a folder ({})", folder.string(), kind_of(st.st_mode)));
  }
  Fd fd(::openat(in->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("\"{}\": {}", folder.string(), error_text(errno)));
  // Judged by the folder opened, not by the name looked at before.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("\"{}\": {}", folder.string(), error_text(errno)));
  if (rules.owner && st.st_uid != *rules.owner) {
    return std::unexpected(fmt::format("\"{}\" belongs to another user (uid {})", folder.string(),
                                       static_cast<unsigned long>(st.st_uid)));
  }
  return fd;
}

int rename_no_replace_at(int fromDir, const std::string& fromName, int toDir, const std::string& toName) {
  if (::renameat2(fromDir, fromName.c_str(), toDir, toName.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without that rename: a second name, which is never made over a file, then the
  // first one goes. Two names left would be one file in two places: a failed removal takes the
  // second name back, but only while that name is still the file linked (a share may give each
  // name an inode number of its own: told by size and modification time) and the file has another
  // name. An old name that went meanwhile (a cut-off move's leftover cleared, a delete) leaves the
  // new name the file's only one: taken back, the file would be lost, so it stays, moved.
  struct stat before{};
  const bool known = ::fstatat(fromDir, fromName.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  if (::linkat(fromDir, fromName.c_str(), toDir, toName.c_str(), 0) == 0) {
    if (::unlinkat(fromDir, fromName.c_str(), 0) == 0) return 0;
    const int error = errno == 0 ? EIO : errno;
    struct stat now{};
    if (::fstatat(toDir, toName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return error;
    if (error == ENOENT && now.st_nlink == 1) return 0;
    const bool linked = known && now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                        now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (linked) (void)::unlinkat(toDir, toName.c_str(), 0);
    return error;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Nor links (a folder, some shares): looked at first, which leaves a short window.
  struct stat st{};
  if (::fstatat(toDir, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, fromName.c_str(), toDir, toName.c_str()) == 0 ? 0 : errno;
}

int rename_into_own_folder_at(int fromDir, const std::string& fromName, int ownDir, const std::string& toName) {
  if (::renameat2(fromDir, fromName.c_str(), ownDir, toName.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // Nothing but the caller makes names there, so the name looked at stays free until its rename.
  struct stat st{};
  if (::fstatat(ownDir, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(fromDir, fromName.c_str(), ownDir, toName.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  const auto [fromParent, fromName] = split(from);
  const auto [toParent, toName] = split(to);
  const Fd fromDir(::open(fromParent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fromDir) return errno;
  const Fd toDir(::open(toParent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!toDir) return errno;
  return rename_no_replace_at(fromDir.get(), fromName, toDir.get(), toName);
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

std::expected<void, std::string> create_folders(const fs::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error_text(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(error_text(errno));
  const fs::path parent = folder.parent_path();
  if (parent != folder && !parent.empty()) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  return {};
}

std::expected<void, std::string> sync_folder(int folderFd) {
  if (::fsync(folderFd) == 0) return {};
  if (errno == EINVAL || errno == EOPNOTSUPP) return {};
  return std::unexpected(error_text(errno));
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(error_text(errno));
  return sync_folder(fd.get());
}

}  // namespace tq::files
