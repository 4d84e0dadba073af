#pragma once
// An input of a hot folder after its job, and the inputs that stay where they are: the move into
// "done" or "failed" below the watch folder, the inputs that will not move (remembered, and told
// of once), an input still being written that is left for a later pass, and the printed inputs
// whose move a published set still owes. Taking an input (the station folders) is
// hotfolder_claim.hpp; the output folders the jobs print into are hotfolder_outputs.hpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/automation/hotfolder/report_once.hpp"
#include "app/payloads/hotfolder.hpp"
#include "core/files/file_identity.hpp"

namespace tq::automation {

struct HotfolderServices;

/// What a file's metadata says: enough to tell that it changed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The metadata of the file at `path`, links followed; none when it cannot be queried.
struct FileInfo {
  FileStamp stamp;
  bool regular = false;
  bool directory = false;
};
std::optional<FileInfo> query_file(const std::filesystem::path& path);

/// The inputs that could not be moved out of their watch folder, with what they looked like then,
/// and the printed inputs (and journals left alone) that have been reported in this run. Each is
/// known by its folder (by what the folder is on the disk, files::folder_key) and its name, so
/// that two paths to one folder name one input.
class StuckInputs {
 public:
  void remember(const std::string& path, FileStamp stamp);
  /// True while the input at `path` is remembered with this very stamp; a changed input is
  /// forgotten (and taken again).
  bool holds(const std::string& path, const FileStamp& now);
  /// Forgets the inputs that are gone.
  void forget_missing();
  /// True the first time it is asked about the file at `path` (so that it is logged once a run).
  bool first_report(const std::filesystem::path& path);
  /// How many files have been reported so far.
  std::size_t reports();

 private:
  struct Key {
    files::FolderKey folder;
    std::string name;
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of(const std::filesystem::path& path);

  std::mutex mutex_;
  std::map<Key, std::pair<std::string, FileStamp>> stuck_;  // the path remembered, and its stamp
  ReportOnce<Key> reported_;
};

/// An input as a job sees it: where it was dropped (its name in log lines, the job's name and its
/// copies, and its name in "done" or "failed"), and where it lies now: in this station's folder
/// once taken (hotfolder_claim.hpp), or still where it was dropped when the watch folder cannot be
/// written.
struct HotfolderInput {
  std::filesystem::path dropped;
  std::filesystem::path at;
  /// What the input was right after this station claimed it: the one file it prints, and only
  /// while that file is still where it claimed it (none: not claimed, taken as read).
  std::optional<files::FileIdentity> claimed;
  HotfolderInput(std::filesystem::path path) : dropped(path), at(std::move(path)) {}  // NOLINT: not taken
  HotfolderInput(std::filesystem::path d, std::filesystem::path a) : dropped(std::move(d)), at(std::move(a)) {}
};

/// Where an input goes after its job: "done" (success) or "failed" below the watch folder, under its
/// own name.
std::filesystem::path processed_input_path(const std::filesystem::path& watchDir, const std::filesystem::path& input,
                                           bool success);

/// Moves the input into "done" (success) or "failed" below the watch folder, under the name it was
/// dropped with, replacing a file of that name there: into that folder as it is (made when missing,
/// a real folder of this user, never through a link), by the rename that never replaces (an
/// earlier file of the name is removed from that folder first). The failure text when it stays
/// where it is: the error of the step that failed (making or checking the folder, or the rename).
std::expected<void, std::string> move_processed_input(const std::filesystem::path& watchDir,
                                                      const HotfolderInput& input, bool success);

/// Moves the input after its job; an input that will not move is logged once and remembered. After
/// a success, an input that no longer looks as it did when it was `taken` is another file under
/// its name: it stays, to be taken as a new input.
void settle_hotfolder_input(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                            bool success, std::optional<FileStamp> taken = std::nullopt);

/// Logs "[{name}] ERROR {path}: {message}" and moves the input into "failed".
void log_hotfolder_failure(HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                           std::string_view message);

/// Whether an input whose job failed is still being written: its stamp differs from the one it
/// had when taken, or its last write is within `changingGrace`. Such an input is given back to
/// the watch folder (when taken) and neither logged nor failed.
bool still_being_written(const HotfolderServices& s, const std::filesystem::path& at, const FileStamp& taken);
/// When the input is still being written: gives it back (when taken) and says so.
bool leave_for_later(const HotfolderServices& s, const payloads::Hotfolder& folder, const HotfolderInput& input,
                     const FileStamp& taken);

/// The printed inputs of this folder that a published set in its output folder has still to move
/// into "done" (their journal stays until then): each move is tried again, and one that still
/// cannot be made is logged once a run. Their paths (not to be printed or given back again).
std::vector<std::filesystem::path> settle_printed_inputs(HotfolderServices& s, const payloads::Hotfolder& folder);

}  // namespace tq::automation
