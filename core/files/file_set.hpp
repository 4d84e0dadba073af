#pragma once
// Files published together, as one set: each is written whole under its temporary name in the
// set's folder (a `StagedFile` sealed, not committed), and once every one of them is complete a
// journal in that folder names them (temporary name and final name) and the moves to be made after
// them; then the files are renamed to their final names, the moves made, and the journal removed.
// So the folder shows either none of the set's files under a final name or all of them: a set
// dropped before `commit` leaves the earlier files of those names untouched, and one whose renames
// a crash cut off is finished by the next `roll_forward_file_sets` of its folder.
//
// The journal is the staging file of the name "tessaran-set" (".tessaran-set.{pid}-{host}-{tag}.part",
// so the stale rule of staging files decides whose it is): the line "tessaran file set 1", then the entries, each
// field ended by a NUL byte: "file" {temporary name} {final name} (both in the folder), "move"
// {path} {new path}, and last "end". A journal without its "end" is one still being written, or
// whose writer died before the set was complete: it is not a publication, and goes with the
// writer's other temporary files.
//
// Knows nothing of what the files hold.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {

/// A rename made once the set's files are published (e.g. a job's input into its "done" folder);
/// the new path's folder is created when missing.
struct FileMove {
  std::filesystem::path from;
  std::filesystem::path to;
};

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

/// Finishes every set in the folder whose journal is complete: the renames whose temporary file
/// is still there, then the moves whose source is, then the journal goes. Runs before anything
/// removes stale temporary files of the folder. A set that cannot be finished now keeps its
/// journal for a later roll-forward. The moves it made.
std::vector<FileMove> roll_forward_file_sets(const std::filesystem::path& folder);

/// The moves that the folder's complete journals have still to make (their source is still
/// there): a set published whose moves could not be made yet, e.g. a printed input whose "done"
/// folder cannot be written. Such a journal stays until its moves are made.
std::vector<FileMove> pending_file_set_moves(const std::filesystem::path& folder);

/// Removes the stale temporary files of the folder (remove_stale_part_files) but the complete
/// journals: those are publications whose moves are still to be made.
void remove_stale_unpublished_files(const std::filesystem::path& folder);

/// For a process that ends while publications are under way: finishes the sets of the folder
/// whose journal is complete, then removes this process's other temporary files there.
void remove_own_unpublished_files(const std::filesystem::path& folder);

}  // namespace tq::files
