#include "core/files/move_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "core/files/fd.hpp"
#include "core/files/folder_entry.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kWatchSubfolders = {"done", "failed", "processing"};
constexpr std::string_view kProcessing = "processing";

bool is_watch_subfolder(std::string_view name) {
  for (const std::string_view sub : kWatchSubfolders) {
    if (name == sub) return true;
  }
  return false;
}

/// Whether the entry `name` of the folder `parent` is the folder `child` itself (a real entry, not
/// a link to it).
bool is_entry(int parent, const std::string& name, int child) {
  struct stat entry{}, folder{};
  return ::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode) &&
         ::fstat(child, &folder) == 0 && same_entry(entry, folder);
}

Fd open_followed(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Fd();
  return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd parent_of(int folder) { return Fd(::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

/// Whether the path is absolute, without "." or ".." and with a name.
bool plain_path(const fs::path& file) {
  if (!file.is_absolute() || file != file.lexically_normal()) return false;
  const std::string name = file.filename().string();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

WatchAreas::WatchAreas(const std::vector<fs::path>& watchFolders) {
  for (const fs::path& folder : watchFolders) {
    struct stat st{};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folders_.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    }
  }
}

namespace {

/// Which of `folders` the open folder is, none when it is none of them.
template <class Folders>
std::optional<std::size_t> index_of(const Folders& folders, int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].device == static_cast<std::uint64_t>(st.st_dev) && folders[i].inode == static_cast<std::uint64_t>(st.st_ino)) {
      return i;
    }
  }
  return std::nullopt;
}

/// The watch folder whose area the open folder `dir` (named `name` in its parent) is: the watch
/// folder itself, its "done", "failed" or "processing", or a station's folder in "processing".
/// Judged by the folders' identities, climbing by "..", never by the text of a path.
template <class Folders>
std::optional<std::size_t> area_in(const Folders& folders, int dir, const std::string& name) {
  if (auto i = index_of(folders, dir)) return i;
  const Fd up = parent_of(dir);
  if (!up || !is_entry(up.get(), name, dir)) return std::nullopt;
  if (is_watch_subfolder(name)) return index_of(folders, up.get());
  if (!part_file_writer(name)) return std::nullopt;
  const Fd watch = parent_of(up.get());
  if (!watch || !is_entry(watch.get(), std::string(kProcessing), up.get())) return std::nullopt;
  return index_of(folders, watch.get());
}

/// Opens the folder a move's file goes to, making it when it is a missing "done" or "failed" of a
/// folder that is there.
std::expected<Fd, std::string> open_destination(const fs::path& folder) {
  auto opened = open_folder(folder);
  if (opened || errno != ENOENT) return opened;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) return opened;
  // Another user's "done" serves as well: only a link or a file in its place is refused.
  return make_real_folder(folder, RealFolderRules{0777, std::nullopt});
}

}  // namespace

std::optional<std::size_t> WatchAreas::area_of(const fs::path& file) const {
  if (!plain_path(file)) return std::nullopt;
  const fs::path parent = file.parent_path();
  const std::string parentName = parent.filename().string();
  if (const auto dir = open_folder(parent)) return area_in(folders_, dir->get(), parentName);
  // A watch folder the user named through a link: only as the watch folder itself.
  if (const auto dir = open_followed(parent)) return index_of(folders_, dir.get());
  // A "done" or "failed" still to be made, or one that is no folder now (the move waits until it
  // is one): the watch folder it is in. Never one that is a link.
  if (parentName == "done" || parentName == "failed") {
    struct stat st{};
    const bool missing = ::lstat(parent.c_str(), &st) != 0 && errno == ENOENT;
    if (missing || (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))) {
      if (const auto watch = open_folder(parent.parent_path())) return index_of(folders_, watch->get());
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> WatchAreas::area_of_folder(int dir, const std::string& name) const {
  return area_in(folders_, dir, name);
}

bool WatchAreas::allows(const FileMove& move) const {
  const auto from = area_of(move.from);
  const auto to = area_of(move.to);
  return from && to && *from == *to;
}

std::expected<MoveMade, std::string> make_move(const FileMove& move, const WatchAreas* within) {
  const std::string name = move.from.filename().string();
  const std::string newName = move.to.filename().string();
  if (name.empty() || newName.empty() || !move.identity) return MoveMade::Skipped;
  // Where the file lies may be a watch folder named through a link (its identity is checked
  // below, and the file's own); where it goes never.
  auto from = open_folder(move.from.parent_path());
  if (!from) {
    if (Fd followed = open_followed(move.from.parent_path())) from = std::move(followed);
  }
  if (!from) {
    struct stat st{};
    if (::lstat(move.from.parent_path().c_str(), &st) != 0 && errno == ENOENT) return MoveMade::Skipped;
    return std::unexpected(from.error());
  }
  auto to = open_destination(move.to.parent_path());
  if (!to) return std::unexpected(to.error());
  // The folders opened are the folders judged: a link swapped in after a look at the paths leads
  // nowhere else.
  if (within != nullptr) {
    const auto a = within->area_of_folder(from->get(), move.from.parent_path().filename().string());
    const auto b = within->area_of_folder(to->get(), move.to.parent_path().filename().string());
    if (!a || !b || *a != *b) return std::unexpected(std::string("the move leaves the hot folders' watch folders"));
  }
  // The file opened is the file judged and the file renamed (a named pipe planted under the name
  // does not hold the open up).
  const Fd file(::openat(from->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Judged as a move leaves a file (a true birth time compared, never the status change that a
  // claim's own link and a share's cache of it alter): a new file that got the freed inode with
  // the same size and time still differs where the file system keeps births. On a share that
  // numbers its files itself (sshfs), judged at the very path it was recorded at, whatever its
  // inode number, which may have changed since.
  const bool inodesKept = keeps_inode_numbers(from->get());
  const auto before = file ? moved_identity_of(file.get()) : moved_identity_at(from->get(), name.c_str());
  if (!before || !same_file_at_path(*move.identity, *before, inodesKept)) return MoveMade::Skipped;
  if (const int error = rename_no_replace_at(from->get(), name, to->get(), newName); error != 0) {
    if (error == ENOENT) return MoveMade::Skipped;
    // Where the share has no rename that refuses to replace, an earlier try's link was made and
    // its removal of the old name cut off (the process killed between the two): the file has its
    // new name already, and the move ends by removing the old one.
    if (error == EEXIST && two_names_of_one_file(from->get(), name.c_str(), to->get(), newName.c_str(), inodesKept)) {
      if (::unlinkat(from->get(), name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(error_text(errno));
      if (auto synced = sync_folder(from->get()); !synced) return std::unexpected(synced.error());
      return MoveMade::Moved;
    }
    return std::unexpected(error_text(error));
  }
  // Checked again as it lies now: a file changed between the look and the rename goes back.
  const auto moved = moved_identity_at(to->get(), newName.c_str());
  const auto after = file ? moved_identity_of(file.get()) : moved;
  // (Where inode numbers are not kept, the entry renamed is told by its device, size and time.)
  const bool sameEntry = moved && (inodesKept ? same_entry(*moved, *before) : same_file_at_path(*before, *moved, false));
  if (!sameEntry || !after || !same_file_at_path(*move.identity, *after, inodesKept)) {
    (void)rename_no_replace_at(to->get(), newName, from->get(), name);
    (void)sync_folder(to->get());
    return MoveMade::Skipped;
  }
  if (auto synced = sync_folder(to->get()); !synced) return std::unexpected(synced.error());
  if (auto synced = sync_folder(from->get()); !synced) return std::unexpected(synced.error());
  return MoveMade::Moved;
}

}  // namespace tq::files
