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
// A station holds a lock (flock) on its folder for as long as it runs, taken (waiting) right after
// the folder is made. The inputs in the folder of a station that is gone are given back to the
// watch folder (taken again like a new drop): gone by the one rule of core/files
// (writer_identity.hpp, `take_if_abandoned`): on this machine's kernel, in whichever PID namespace,
// a station folder that nobody holds locked is gone, whatever its pid says (a station restarted
// in a container may have the dead one's very identity); another machine's only when nobody holds
// the lock and it has not changed for 24 hours. An input that a published set still has to move
// into "done" is never given back: that set's journal moves it. So before it hands anything back,
// a station settles the output folders in the same step (a dead station's set is finished then,
// and its input goes into "done" with it) and asks those folders' journals afresh which files they
// still move; no list kept from an earlier pass decides.
//
// Nothing steers through a planted name: "processing", "done", "failed" and the station folders
// are made and checked as real folders of this user (no link, no other kind of file, no other
// user's), and every move into them is the one rename of core/files that never replaces a file and
// never follows a link. A watch folder where one of them is not such a folder is not printed from
// at all (the watcher says so once). A claim never replaces an input already in the station's
// folder (one printed whose move into "done" is still to come): the new drop of its name waits.
//
// A watch folder in which nothing can be made or renamed (read-only, full) cannot be taken from:
// the input is then printed where it lies, by the one station that watches such a folder.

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

namespace tq::automation {

/// The name of the folder below the watch folder that holds the stations' taken inputs.
inline constexpr const char* kProcessingFolder = "processing";

/// Why an input was not taken.
enum class ClaimRefusal {
  Gone,          // another station took it first (it lies in a station's folder, "done" or "failed")
  Missing,       // it went away, and no station has it
  NotClaimable,  // the watch folder cannot be written: the caller prints it where it is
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

  /// What the station has to tell the operator since it was last asked (a station folder that
  /// could not be locked), each once.
  std::vector<std::string> take_notices();

  /// Whether an input of this name lies in a station's folder, in "done" or in "failed".
  static bool taken_elsewhere(const std::filesystem::path& watchDir, const std::filesystem::path& name);

  /// Settles the output folders that the watch folder's inputs are printed into, now, and answers
  /// the files that their journals still have to move (what they are: such a file is not given
  /// back).
  using SettleOutputs = std::function<std::vector<files::FileIdentity>()>;

  /// Gives back the inputs of the stations below `watchDir` that are gone, except those that a
  /// published set still moves: `settle` is called first, once, when a gone station holds
  /// anything. Then removes their empty folders.
  void release_abandoned(const std::filesystem::path& watchDir, const SettleOutputs& settle);

 private:
  struct Station {
    std::filesystem::path folder;
    files::Fd fd;  // the folder held open, and locked while the station runs
  };
  std::expected<const Station*, Refused> station_for(const std::filesystem::path& watchDir);

  std::mutex mutex_;
  std::map<std::string, Station> stations_;
  std::vector<std::string> notices_;
};

}  // namespace tq::automation
