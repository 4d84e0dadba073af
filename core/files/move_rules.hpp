#pragma once
// The moves a set's journal makes after its files are published (a job's input into its "done"
// folder), and the rule of where such a move may go: only within a hot folder's watch folder (the
// folder itself, its "done", "failed" and "processing", and a station's folder in "processing"),
// each folder judged by what it is on the disk (device and inode), not by the text of its path,
// so that two mounts of one share are one folder; each made only while the file is still the one
// recorded, never over a file and never through a link. docs/folders.md tells the rules as a
// whole. Knows nothing of what the files hold.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_identity.hpp"

namespace tq::files {

/// A rename made once the set's files are published (e.g. a job's input into its "done" folder);
/// the new path's folder is made when missing (a real folder, as `make_real_folder` makes it). It
/// is made only while the file at `from` is the one of `identity` (none: the file there at the
/// commit).
struct FileMove {
  std::filesystem::path from;
  std::filesystem::path to;
  std::optional<FileIdentity> identity;
  /// The set is published only while the file at `from` is still the one of `identity`: checked
  /// holding the folder's lock, right before the journal is written (a hot-folder input that
  /// another station took back, or that changed, stops its set; `kFenceLostText`).
  bool fence = false;
};

/// The failure of a commit whose fenced move's file is no longer the one recorded.
inline constexpr const char* kFenceLostText = "the input is no longer the file this set was made from";

/// The watch folders of the hot folders as they are on the disk now: the folders a journal's
/// moves may stay within.
class WatchAreas {
 public:
  /// Each folder that is there now (its device and inode); the others are left out.
  explicit WatchAreas(const std::vector<std::filesystem::path>& watchFolders);

  /// Whether the path (absolute, without "." or "..") is an entry directly in one of the watch
  /// folders, in its "done", "failed" or "processing" (each a real folder, not a link) or in a
  /// station's folder in "processing"; the index of that watch folder.
  std::optional<std::size_t> area_of(const std::filesystem::path& file) const;
  /// The same for a folder held open, named `name` in its parent (climbing by "..").
  std::optional<std::size_t> area_of_folder(int dir, const std::string& name) const;
  /// Whether both ends of the move are in one watch folder's area.
  bool allows(const FileMove& move) const;

 private:
  struct Folder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::vector<Folder> folders_;
};

/// What became of one move.
enum class MoveMade {
  Moved,    // renamed, and it was still the file recorded
  Skipped,  // nothing to move: gone, or another file is there now (put back when it changed as it went)
};

/// Makes the move: opens both folders (no link as their last step), makes the new path's folder
/// when missing, checks that the file is still the one recorded (device, inode, size and
/// modification time: the status-change time that may stand in for its making moves with every
/// link, unlink or rename on the way, and a share that caches attributes may have had an earlier
/// one when the set was made), renames it without replacing a
/// file, and checks the file again as it lies at its new name (a file changed in between goes back
/// and counts as another file). The system's text when the move could not be made now (a later
/// settling makes it); a new name that is taken is such a failure too. With `within`, the folders
/// opened must be in one of its areas (else a failure).
std::expected<MoveMade, std::string> make_move(const FileMove& move, const WatchAreas* within = nullptr);

}  // namespace tq::files
