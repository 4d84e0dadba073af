#pragma once
// Files published together, as one set: each is written whole under its temporary name in the
// set's folder (a `StagedFile` sealed, not committed), and once every one of them is complete a
// journal in that folder names them (temporary name and final name) and the moves to be made after
// them; then the files are renamed to their final names, the moves made, and the journal removed.
// So the folder shows either none of the set's files under a final name or all of them: a set
// dropped before `commit` leaves the earlier files of those names untouched, and one whose renames
// a crash cut off is finished by the next `settle_folder` of its folder.
//
// The journal is the staging file of the name "tessaran-set" (".tessaran-set.{pid}-{host}-{tag}.part",
// so the stale rule of staging files decides whose it is while it is incomplete): the line
// "tessaran file set 2", then the entries, each field ended by a NUL byte: "file" {temporary name}
// {final name} (both in the folder), "move" {path} {new path} {device} {inode} {size} {modified,
// ns since 1970} (the numbers decimal: what the file to be moved was when the set was made), and
// last "end". A journal without its "end" is one still being written, or whose writer died before
// the set was complete: it is not a publication, and goes with the writer's other temporary files.
// (The earlier "tessaran file set 1" has moves without the numbers.)
//
// Who may act on a complete journal that is not its own (`settle_folder`): a journal directs only
// its own writer's files. It counts only when it is a file of this process's user; every "file"
// entry must rename a temporary file of the writer that the journal's name tells (that writer's
// name for that final name) to a plain name of the folder; every "move" must stay within the watch
// folder of a hot folder that the caller names (the folder itself and its "done", "failed" and
// "processing", and a station's folder in "processing") and carry the moved file's identity. A
// journal that breaks a rule is left as it is, whole (nothing of it is done), and reported; so is
// one of the earlier form with moves. A move
// whose file is no longer the one recorded is not made: the file there now is another one.
//
// Two commits in one folder never interleave: each holds the folder's lock (`FolderLock`, a lock
// file in the folder) from before its journal is written until the journal is removed, and the
// roll-forward of the folder's sets and the forced end of a process take it too.
//
// Knows nothing of what the files hold.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {

/// What tells a file from another one that takes its name later.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // since 1970

  bool operator==(const FileIdentity&) const = default;
};

/// The identity of what is at the path (a link itself, not followed); none when nothing is.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

/// A rename made once the set's files are published (e.g. a job's input into its "done" folder);
/// the new path's folder is created when missing. It is made only while the file at `from` is the
/// one of `identity` (none: the file there at the commit).
struct FileMove {
  std::filesystem::path from;
  std::filesystem::path to;
  std::optional<FileIdentity> identity;
};

/// The lock of one folder's commits, held for as long as the object lives (see above): the lock
/// (flock) of the lock file in the folder, made when taken and removed when given up. Taken by
/// waiting; where no lock file can be made or locked (a folder without write access, a file system
/// without locks) it holds nothing, and the sets' other rules still hold.
class FolderLock {
 public:
  /// Waits for the lock, at most `patience` when given: past that the lock is `busy` and holds
  /// nothing.
  explicit FolderLock(const std::filesystem::path& folder,
                      std::optional<std::chrono::milliseconds> patience = std::nullopt);
  FolderLock(FolderLock&&) = default;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  /// Whether another holder kept the lock for all of the patience given.
  bool busy() const { return busy_; }

 private:
  std::filesystem::path path_;
  Fd fd_;
  bool busy_ = false;
};

/// The lock file's name in a folder (hidden; there only while the lock is held).
inline constexpr std::string_view kFolderLockName = ".tessaran-folder.lock";

/// One set of files published together in one folder. The methods may be called from several
/// threads at once.
class FileSet {
 public:
  explicit FileSet(std::filesystem::path folder) : folder_(std::move(folder)) {}
  /// Removes the files of a set that was not committed (each staging file with its object).
  ~FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  /// Takes a file of the set, written whole, whose final name is in the set's folder: it is synced,
  /// closed and kept under its temporary name until the commit. On failure the system's text (the
  /// file is gone; the set is still whole without it, and is not to be committed).
  std::expected<void, std::string> add(StagedFile file);
  /// Writes the bytes as the file `target` of the set.
  std::expected<void, std::string> add(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
  /// A move made after the renames, in the same journal.
  void then_move(FileMove move);

  /// Publishes the set: the journal, synced with the folder; the renames; the moves; the journal
  /// removed. A failure before the journal is on the disk publishes nothing (the set's files are
  /// removed); a rename that fails after it leaves the journal for the next roll-forward, which
  /// finishes the set, and so does a move that fails (the set is published then: no failure). The
  /// failure is the system's text.
  std::expected<void, std::string> commit();

 private:
  std::filesystem::path folder_;
  std::mutex lock_;
  std::vector<StagedFile> staged_;
  std::vector<FileMove> moves_;
  bool committed_ = false;
};

/// Whether the name is a set's journal, complete or not.
bool is_file_set_journal(std::string_view name);

/// What a caller allows a journal of the folder beyond its own files: the watch folders of the
/// hot folders, within which its moves may go.
struct SettleRules {
  std::vector<std::filesystem::path> watchFolders;
};

/// A complete journal that was left as it is, and why.
struct RefusedJournal {
  std::filesystem::path journal;
  std::string reason;
};

/// What settling a folder did: the moves made, and the journals left alone.
struct FolderSettled {
  std::vector<FileMove> moved;
  std::vector<RefusedJournal> refused;
};

/// The one door into a folder, for every writer before it writes there: holding the folder's lock,
/// finishes every set whose journal is complete and may be acted on (see above; the renames whose
/// temporary file is still there, then the moves whose file is still the one recorded, then the
/// journal goes), then removes the stale temporary files (staged_file.hpp) and the temporary files
/// of earlier versions of this program ("*.json.tmp", "*.tssjob.*.tmp" of this user) unchanged
/// for a day. A set that cannot be finished now keeps its journal and its files for a later
/// settling, and so does a journal refused.
FolderSettled settle_folder(const std::filesystem::path& folder, const SettleRules& rules = {});

/// For a process that ends while publications are under way: holding the folder's lock (so after
/// any commit under way), finishes the sets of the folder as `settle_folder` does, then removes
/// this process's other temporary files there. A folder whose lock stays held for `patience` (a
/// commit hanging on a share) is left as it is, for the next settling.
void remove_own_unpublished_files(const std::filesystem::path& folder, const SettleRules& rules = {},
                                  std::chrono::milliseconds patience = std::chrono::seconds(5));

/// The moves that the folder's complete journals, of this user and within `rules`, have still to
/// make: those whose file is still the one recorded. A set published whose moves could not be
/// made yet (a printed input whose "done" folder cannot be written) keeps its journal until then.
std::vector<FileMove> pending_file_set_moves(const std::filesystem::path& folder, const SettleRules& rules);

}  // namespace tq::files
