#pragma once
// The one notion of "the same file": what tells a file from another one that takes its name (or
// its freed inode) later. Knows nothing of what the files hold, but for two names that a share
// cannot tell apart by their numbers (`two_names_of_one_file`).

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tq::files {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // since 1970
  /// When the file was made (its birth time) where the file system keeps one, else its last
  /// status change (which a rename, a link or a chmod changes too); ns since 1970, 0 when unknown.
  /// A new file that got a freed inode, with the same size and modification time, differs here.
  std::int64_t bornNs = 0;

  bool operator==(const FileIdentity&) const = default;
};

/// The identity of what is at the path (a link itself, not followed); none when nothing is.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
/// The identity of an open file.
std::optional<FileIdentity> identity_of(int fd);
/// The identity of the entry `name` of the folder held open as `folderFd` (not followed).
std::optional<FileIdentity> identity_at(int folderFd, const char* name);

/// The identity of a file just renamed (or linked and unlinked) to `path`, as that move cannot
/// change it: its making only where the file system keeps a birth time (the status-change time
/// that stands in for it is the move's own, and a share may answer it from a cache for a while).
std::optional<FileIdentity> moved_identity_of(const std::filesystem::path& path);
/// The same of an open file, and of the entry `name` of the folder held open as `folderFd`.
std::optional<FileIdentity> moved_identity_of(int fd);
std::optional<FileIdentity> moved_identity_at(int folderFd, const char* name);

/// The identity of the file at `path` as the file system itself finds that name now: the entry is
/// opened (a link not followed, a FIFO not waited on) rather than only looked at, so that a share
/// whose cache still answers for a name renamed away on the server says that it is gone.
std::optional<FileIdentity> found_identity_of(const std::filesystem::path& path);

/// Whether two entries' metadata are of one entry (its device and inode): the one check of "this
/// name is still that entry", for folders and files held open.
bool same_entry(const struct stat& a, const struct stat& b);
/// The same of two identities: one entry (a file also known under another name since), whatever
/// became of its content.
bool same_entry(const FileIdentity& a, const FileIdentity& b);

/// Whether `now` is the file recorded as `recorded`: the same device, inode, size and modification
/// time, and the same making where both know it.
bool same_file(const FileIdentity& recorded, const FileIdentity& now);

/// Whether the file system of the file or folder held open (or at the path, links followed) keeps
/// each file's inode number for as long as the file lives. A FUSE mount (sshfs, …) numbers its
/// nodes itself and may number a file anew once the kernel has forgotten it; an SMB mount may make
/// its numbers up too. True when it cannot be told.
bool keeps_inode_numbers(int fd);
bool keeps_inode_numbers(const std::filesystem::path& path);

/// Whether `now`, the file found at the very path where `recorded` was recorded, is that file:
/// `same_file` where the file system keeps inode numbers (`inodesKept`); where it does not, the same
/// device, size and modification time, and the same making where both know it, whatever its inode
/// number says. (Such a path is a name that only one file holds at a time, e.g. a claimed input in
/// its station's folder, which no claim renames another file over.)
bool same_file_at_path(const FileIdentity& recorded, const FileIdentity& now, bool inodesKept);

/// Whether the entry `a` of the folder held open as `dirA` and the entry `b` of `dirB` are two names
/// of one regular file: what a move made as a link and the removal of the old name leaves when it
/// is cut off between the two. One entry (device and inode) where the file system keeps inode
/// numbers (`inodesKept`); on a share that gives each name of a file a number of its own and counts
/// one link whatever there are (sshfs), the same device, size and modification time and the same
/// bytes.
bool two_names_of_one_file(int dirA, const char* a, int dirB, const char* b, bool inodesKept);

/// A folder as a registry of folders knows it: by what it is on the disk, the device and inode of
/// the folder the path reaches (links followed), so that two paths to one folder (a link, a bind
/// mount) are one key; by the path's lexical form only while no folder is reached there (not made
/// yet, or unreachable), which is then a key of its own.
struct FolderKey {
  bool reached = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string text;  // only when not reached

  auto operator<=>(const FolderKey&) const = default;
};
FolderKey folder_key(const std::filesystem::path& folder);

/// Whether both paths reach one folder (by its device and inode).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tq::files
