#pragma once
// Files published together, as one set: each is written whole under its temporary name in the
// set's folder (a `StagedFile` sealed, not committed), and once every one of them is complete a
// journal in that folder (journal.hpp) names them (temporary name and final name) and the moves to
// be made after them (move_rules.hpp); then the files are renamed to their final names, the moves
// made, and the journal removed. So the folder shows either none of the set's files under a final
// name or all of them: a set dropped before `commit` leaves the earlier files of those names
// untouched, and one whose renames a crash or a failure cut off is finished by the next
// `settle_folder` of its folder (settle.hpp). A set's files never replace a file of their final
// names (whoever made it, through whichever mount), unless its writer says they may: a set whose
// final name another file holds is not published, in whole or in part. Two commits in one folder never interleave: each
// holds the folder's lock (folder_lock.hpp) from before its journal is written until the journal
// is removed. docs/folders.md tells the rules as a whole. Knows nothing of what the files hold.

#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "core/files/file_identity.hpp"
#include "core/files/folder_lock.hpp"
#include "core/files/journal.hpp"
#include "core/files/move_rules.hpp"
#include "core/files/settle.hpp"
#include "core/files/staged_file.hpp"

namespace tq::files {

/// What a commit that did not fail did.
struct Published {
  /// The journal is on the disk, but a rename failed (`why`): the set appears, whole, at the next
  /// settling of its folder, with its moves. Counts as published.
  bool later = false;
  /// The files are out, but a move could not be made yet (`why`): the next settling makes it.
  bool movesPending = false;
  std::string why;
};

/// Whether a set's files may replace files of their final names.
enum class Replacing {
  Never,    // a final name another file holds stops the set (names reserved for it, a share)
  Allowed,  // earlier files of those names give way (an export the operator named knowing of them)
};

/// One set of files published together in one folder. The methods may be called from several
/// threads at once.
class FileSet {
 public:
  explicit FileSet(std::filesystem::path folder, Replacing replacing = Replacing::Never)
      : folder_(std::move(folder)), replacing_(replacing) {}
  /// Removes the files of a set that was not committed (each staging file with its object).
  ~FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  /// Takes a file of the set, written whole, whose final name is in the set's folder: it is synced
  /// and kept open, locked, under its temporary name until the commit (the first 256 of a set;
  /// the ones after closed, `StagedFile::seal`). On failure the system's text (the file is gone;
  /// the set is still whole without it, and is not to be committed).
  std::expected<void, std::string> add(StagedFile file);
  /// Writes the bytes as the file `target` of the set.
  std::expected<void, std::string> add(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
  /// A move made after the renames, in the same journal.
  void then_move(FileMove move);

  /// Publishes the set: the journal, synced with the folder; the renames; the moves; the journal
  /// removed. Fails before the journal is on the disk, and publishes nothing then (the set's
  /// files are removed): a final name taken by a folder (by any file, for a set that never
  /// replaces: `taken_name_text`), the folder's lock not to be had, the journal not written.
  /// From then on it fails only when a file took one of its final names in the meantime (a set
  /// that never replaces): its renames are taken back, its journal and files removed, nothing
  /// published. Otherwise a rename or a move that fails leaves the journal for the next settling,
  /// which finishes the set (`Published` tells). A folder that refuses to sync its entries (some
  /// shares) is no failure (folder_entry.hpp).
  std::expected<Published, std::string> commit();

 private:
  std::filesystem::path folder_;
  Replacing replacing_;
  std::mutex lock_;
  std::vector<StagedFile> staged_;
  std::vector<FileMove> moves_;
  bool committed_ = false;
};

}  // namespace tq::files
