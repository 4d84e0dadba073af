#pragma once
// Entries of folders made and moved without following a link or replacing a file: the folder held
// open by its descriptor (no link as its last step), the real folder made or checked, the one
// rename that never replaces a file, and the sync of a folder's entries. Below the staging files,
// the atomic replace and the sets of files (docs/folders.md tells the rules they keep). Knows
// nothing of what the files hold.

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/files/fd.hpp"

namespace tq::files {

/// Opens the folder for its entries (read-only, O_DIRECTORY, O_NOFOLLOW): the system's text when
/// it is a link ("Too many levels of symbolic links"), not a folder, or not there.
std::expected<Fd, std::string> open_folder(const std::filesystem::path& folder);

/// What a folder made or checked by `make_real_folder` must be.
struct RealFolderRules {
  /// The permission bits a new folder gets (less the umask).
  mode_t mode = 0777;
  /// The owner it must have: this process's user by default; none takes any owner (a share that
  /// maps every file to one user).
  std::optional<uid_t> owner = ::geteuid();
};

/// Makes the folder in its parent, or takes the one there, and checks that it is a real folder:
/// not a link, not another kind of file, owned as `rules` say. The folder held open, or a text for
/// the log that names the folder and what is wrong with it ("\"/w/processing\" is a link, not a
/// folder", "... is not a folder", "... belongs to another user (uid 1001)") or the system's text.
std::expected<Fd, std::string> make_real_folder(const std::filesystem::path& folder, const RealFolderRules& rules = {});

/// Renames the entry `fromName` of the folder held open as `fromDir` to `toName` in `toDir`, only
/// while nothing has that name, never over it, and never through a link in the destination's
/// folder (both are descriptors of folders): 0, EEXIST when the name is taken, else the error
/// number. Where the file system has no such rename, a hard link and the removal of the first name
/// stand in (a removal that fails takes the new link back and is the error); where it has no links
/// either, a look at the name before a plain rename (which leaves a short window).
int rename_no_replace_at(int fromDir, const std::string& fromName, int toDir, const std::string& toName);

/// The same into a folder that no one but the caller makes names in (a station's own folder: other
/// stations only rename out of it), the caller serializing its own renames into it: never a link
/// and a removal where the file system has no rename without replace, but a look at the name
/// (EEXIST when something has it) and a plain rename, one step on the file system's side. So the
/// file never has two names, and of two such renames of one entry into two folders exactly one
/// wins (the other finds no entry: ENOENT).
int rename_into_own_folder_at(int fromDir, const std::string& fromName, int ownDir, const std::string& toName);

/// The same for two paths: both folders are opened first (`open_folder`, so ELOOP or ENOTDIR when
/// the last step of either is a link or not a folder).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Renames the complete file `from` to the first of `candidate(1)`, `candidate(2)`, ... (names in
/// its folder) that nothing has yet, never over a file; the path it took. On failure the system's
/// text, and the file stays at `from`.
std::expected<std::filesystem::path, std::string> rename_to_free_name(
    const std::filesystem::path& from, const std::function<std::filesystem::path(int n)>& candidate);

/// Creates the folder and every missing ancestor, each new one with `mode` (less the umask); an
/// existing folder is left as it is (also one a link leads to: a path the user gave). Fails with
/// the system's text, e.g. when a file is in the way. Folders that others may plant names in are
/// made with `make_real_folder`.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

/// Waits until the folder's entries (names made, renamed or removed) are on the disk; the
/// system's text on failure. A folder whose file system refuses to sync folders (EINVAL or
/// ENOTSUP, as some network shares and FUSE mounts answer) counts as synced: its entries reach the
/// disk in the file system's own time.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);
/// The same for a folder held open.
std::expected<void, std::string> sync_folder(int folderFd);

}  // namespace tq::files
