#pragma once
// Taking an input of a hot folder so that only one station prints it, when several stations
// (processes of this machine in their own PID namespaces, or other machines on a network share)
// watch one folder.
//
// A station takes an input by renaming it into a folder of its own below the watch folder,
// "processing/.station.{pid}-{host}-{tag}.part/{name}" (the writer identity of core/files in the
// station folder's name, in the form of a temporary file's name). A rename is atomic: on a local
// file system, and on an NFS or SMB share, whose server carries the rename out as one step, two
// stations renaming the same input race on the one directory entry; the first takes it, the
// second finds the source gone (ENOENT) and leaves the input to the winner. No lock is needed, so
// nothing depends on locks reaching the server. The input keeps its file (inode, size and time),
// and its own name inside the station folder; logs and outputs name it as it was dropped.
//
// A station keeps a lease in its folder (core/files/station_lease.hpp) that it renews every few
// seconds for as long as it runs, and holds a lock (flock) on the folder as a fast proof on one
// machine. The inputs in the folder of a station that is gone are given back to the watch folder
// (taken again like a new drop). Gone: its lock is not held through this mount, and either it is
// of this very PID namespace and its pid says so at once, or its lease has not changed for the
// lease time on this station's own clock (files::leased_folder_gone). A lock alone never proves a
// station dead: through another mount of a share, or on a share without locks, a living station's
// lock is free. An input that a published set still has to move into "done" is never given back:
// that set's journal moves it. So before it hands anything back, a station settles the output
// folders in the same step (a dead station's set is finished then, and its input goes into "done"
// with it) and asks those folders' journals afresh which files they still move; no list kept from
// an earlier pass decides. A station that was slow (stopped, or its share stalled) past its lease
// finds its input gone from its folder before it publishes (the export's move of the input is
// fenced on it, core/files/file_set.hpp) and publishes nothing.
//
// Nothing steers through a planted name: "processing", "done", "failed" and the station folders
// are made and checked as real folders of this user (no link, no other kind of file, no other
// user's), and every move into them is the one rename of core/files that never replaces a file and
// never follows a link. A watch folder where one of them is not such a folder is not printed from
// at all (the watcher says so once). A claim never replaces an input already in the station's
// folder (one printed whose move into "done" is still to come): the new drop of its name waits.
//
// A watch folder in which nothing can be made or renamed (read-only, full) cannot be taken from:
// nothing is printed from it until a claim can be made.

#include <cerrno>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/files/fd.hpp"
#include "core/files/file_identity.hpp"
#include "core/files/move_rules.hpp"
#include "core/files/station_lease.hpp"

namespace tq::automation {

/// The name of the folder below the watch folder that holds the stations' taken inputs.
inline constexpr const char* kProcessingFolder = "processing";

/// Why an input was not taken.
enum class ClaimRefusal {
  Gone,          // another station took it first (it lies in a station's folder, "done" or "failed")
  Missing,       // it went away, and no station has it
  NotClaimable,  // the watch folder cannot be written (read-only, full, unreachable): not printed now
  Planted,       // "processing" or the station's folder is not a real folder of this user: nothing is printed
  Occupied,      // the station's folder holds an input of that name still: the new one waits
};

/// A folder of the watch folder ("processing", "done", "failed") that could not be had: `planted`
/// when something else has its name (a file, a link, another user's folder), with the text for
/// the log; else the system's text of a folder that cannot be made.
struct WatchFolderError {
  bool planted = false;
  std::string text;
};

/// The folder `name` of the watch folder, made when missing and checked as a real folder of this
/// user, held open.
std::expected<files::Fd, WatchFolderError> watch_subfolder(const std::filesystem::path& watchDir, const char* name);

/// The first of "processing", "done" and "failed" that is there but is not a real folder of this
/// user, with the text for the log; none when each is one or is missing.
std::optional<std::string> planted_watch_subfolder(const std::filesystem::path& watchDir);

/// The watch folder held open, as the hot folder names it (links in that path are the operator's
/// and followed); the system's text when it cannot be opened.
std::expected<files::Fd, std::string> open_watch_folder(const std::filesystem::path& watchDir);

/// This process's station folders, one per watch folder, made at its first claim there.
class InputClaims {
 public:
  InputClaims() = default;
  /// The lease time other stations are judged by and the period this one renews its leases at.
  void set_lease_timing(files::LeaseTiming timing);
  /// The monotonic clock other stations' leases are watched on (tests drive one of their own).
  void set_clock(files::MonotonicClock clock);
  /// Removes the station folders that are empty (the others stay for the next start).
  ~InputClaims();
  InputClaims(const InputClaims&) = delete;
  InputClaims& operator=(const InputClaims&) = delete;

  /// Takes the input lying in `watchDir`: its new path, or why not (with the text of a folder
  /// that could not be made or was planted, for the log).
  struct Refused {
    ClaimRefusal why;
    std::string text;
  };
  std::expected<std::filesystem::path, Refused> claim(const std::filesystem::path& watchDir,
                                                      const std::filesystem::path& input);

  /// Gives a taken input back to the watch folder under its name (it is then taken again like a
  /// new drop); false when it cannot (e.g. a new file of that name came meanwhile), and it stays.
  static bool give_back(const std::filesystem::path& watchDir, const std::filesystem::path& claimed);

  /// Says that the job of an input claimed at `claimedAt` is over (whatever became of it): an
  /// input still in the station's folder after that, or anything else there that this station is
  /// not working on, goes back to the watch folder at the next `release_abandoned`.
  void finished(const std::filesystem::path& claimedAt);

  /// Whether the input is still in this station's folder, as the file `claimed` (what it was when
  /// it was claimed): not taken back by another station, not replaced or rewritten meanwhile, not
  /// renamed inside the station's folder (the customer's change: it goes back under its new name);
  /// or whether the share itself can no longer be reached where it was (unmounted or gone: the
  /// station's "processing" folder is not there), so that nobody can be said to have taken it.
  enum class Hold { Ours, Taken, Changed, Renamed, Unreachable };
  static Hold still_held(const std::filesystem::path& claimedAt, const files::FileIdentity& claimed);

  /// The station's leases (its folders', and the names it reserves in output folders) and its
  /// watch over other stations' leases.
  files::LeaseKeeper& keeper() { return keeper_; }
  files::LeaseObserver& observer() { return observer_; }

  /// What the station has to tell the operator since it was last asked, each once.
  std::vector<std::string> take_notices();

  /// Whether an input of this name lies in a station's folder, in "done" or in "failed".
  static bool taken_elsewhere(const std::filesystem::path& watchDir, const std::filesystem::path& name);

  /// Settles the output folders that the watch folder's inputs are printed into, now, and answers
  /// the moves that their journals still have to make (the file at a move's path, or the file it
  /// records: such a file is not given back).
  using SettleOutputs = std::function<std::vector<files::FileMove>()>;

  /// Gives back the inputs of the stations below `watchDir` that are gone, except those that a
  /// published set still moves: `settle` is called first, once, when a gone station holds
  /// anything. Then removes their empty folders. This station's own folder is settled the same
  /// way: what it holds that no job of this station works on (an input stranded while the share
  /// was read-only, a file renamed into it by someone else) goes back.
  void release_abandoned(const std::filesystem::path& watchDir, const SettleOutputs& settle);

 private:
  struct Station {
    std::filesystem::path folder;
    files::Fd fd;  // the folder held open, and locked while the station runs
    std::uint64_t lease = 0;  // the tag of its lease in `keeper_`
  };
  std::expected<const Station*, Refused> station_for(const std::filesystem::path& watchDir);

  /// The key of a watch folder: what it is on the disk (files::folder_key).
  static files::FolderKey watch_key(const std::filesystem::path& watchDir);
  bool own_station(const std::string& name) const;

  std::mutex mutex_;
  std::map<files::FolderKey, Station> stations_;  // by watch_key
  std::vector<std::string> notices_;
  // The claimed inputs whose jobs are under way: by the path they were claimed at, with what they
  // are (device and inode), by which they are known also under a name given to them meanwhile.
  std::map<std::string, std::optional<files::FileIdentity>> working_;
  files::LeaseKeeper keeper_;
  files::LeaseObserver observer_;
};

}  // namespace tq::automation
