#pragma once
// The one door into a folder, for every writer before it writes there (`settle_folder`): the sets
// of files a crash cut off finished from their journals (journal.hpp), the journals that may not
// be acted on left whole and reported, then what crashed writers left removed (the stale rule of
// staged_file.hpp); and the forced end of a process that leaves its unpublished files behind.
// docs/folders.md tells the rules as a whole: who may act on a journal, where its moves may go.
// Knows nothing of what the files hold.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_identity.hpp"
#include "core/files/move_rules.hpp"

namespace tq::files {

/// A journal that was left as it is, and why; what it was on the disk (for a caller that reports
/// each one once, also across starts).
struct RefusedJournal {
  std::filesystem::path journal;
  std::string reason;
  FileIdentity identity = {};
  /// Left because its writer is still at work on it (a file it names is held), or because it is
  /// another PID namespace's or machine's whose moves lie beyond this caller's rules (another
  /// station's mount of a share): no fault; its writer or a later settling finishes it.
  bool waiting = false;
};

/// What a caller allows a journal of the folder beyond its own files, and who hears of a journal
/// left alone.
struct SettleRules {
  /// The watch folders of the hot folders, within which its moves may go (each judged by what it
  /// is on the disk: two paths of one folder are one folder).
  std::vector<std::filesystem::path> watchFolders;
  /// Called for each journal left alone, as the settling meets it (every time: the caller tells
  /// the ones it has reported already).
  std::function<void(const RefusedJournal&)> onRefused = {};
};

/// What settling a folder did: the moves made, the journals left alone, and why the folder could
/// not be settled at all when it could not be locked.
struct FolderSettled {
  std::vector<FileMove> moved;
  std::vector<RefusedJournal> refused;
  std::optional<std::string> lockError = {};
};

/// The door: holding the folder's lock (folder_lock.hpp), finishes every set whose journal is
/// complete and may be acted on (the renames whose temporary file is still there, then the moves
/// whose file is still the one recorded, then the journal goes), then removes the stale temporary
/// files (staged_file.hpp) and the temporary files of earlier versions of this program
/// ("*.json.tmp", "*.tssjob.*.tmp" of this user) unchanged for a day. A set that cannot be
/// finished now keeps its journal and its files for a later settling, and so does a journal
/// refused, and one that names a temporary file its writer still holds locked.
FolderSettled settle_folder(const std::filesystem::path& folder, const SettleRules& rules = {});

/// For a process that ends while publications are under way: holding the folder's lock (so after
/// any commit under way), finishes the sets of the folder as `settle_folder` does, then removes
/// this process's other temporary files there. A folder whose lock stays held for `patience` (a
/// commit hanging on a share) is left as it is, for the next settling.
void remove_own_unpublished_files(const std::filesystem::path& folder, const SettleRules& rules = {},
                                  std::chrono::milliseconds patience = std::chrono::seconds(5));
/// The same for many folders at once: each waited for side by side, so the whole end waits at
/// most about `patience`, however many folders are busy.
void remove_own_unpublished_files(const std::vector<std::filesystem::path>& folders, const SettleRules& rules = {},
                                  std::chrono::milliseconds patience = std::chrono::seconds(5));

/// The moves that the folder's complete journals, of this user and within `rules`, have still to
/// make: those whose file is still the one recorded (as `make_move` tells it). A set published
/// whose moves could not be made yet (a printed input whose "done" folder cannot be written) keeps
/// its journal until then.
std::vector<FileMove> pending_file_set_moves(const std::filesystem::path& folder, const SettleRules& rules);

}  // namespace tq::files
