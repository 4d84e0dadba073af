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
// A station holds a lock (flock) on its folder for as long as it runs. The inputs in the folder
// of a station that is gone are given back to the watch folder (taken again like a new drop): a
// station of this machine, boot and PID namespace when its process has ended, another's only when
// nobody holds the folder's lock and it has not changed for 24 hours (the rule of temporary files,
// core/files/staged_file.hpp). An input that a published set still has to move into "done" is
// never given back: that set's journal moves it. So before it hands anything back, a station
// settles the output folders in the same step (a dead station's set is finished then, and its
// input goes into "done" with it) and asks those folders' journals afresh which files they still
// move; no list kept from an earlier pass decides.
//
// A watch folder in which nothing can be made or renamed (read-only, full) cannot be taken from:
// the input is then printed where it lies, by the one station that watches such a folder.

#include <cerrno>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/files/fd.hpp"
#include "core/files/file_set.hpp"

namespace tq::automation {

/// The name of the folder below the watch folder that holds the stations' taken inputs.
inline constexpr const char* kProcessingFolder = "processing";

/// Why an input was not taken.
enum class ClaimRefusal {
  Gone,          // another station took it first (it lies in a station's folder, "done" or "failed")
  Missing,       // it went away, and no station has it
  NotClaimable,  // the watch folder cannot be written: the caller prints it where it is
};

/// This process's station folders, one per watch folder, made at its first claim there.
class InputClaims {
 public:
  InputClaims() = default;
  /// Removes the station folders that are empty (the others stay for the next start).
  ~InputClaims();
  InputClaims(const InputClaims&) = delete;
  InputClaims& operator=(const InputClaims&) = delete;

  /// Takes the input lying in `watchDir`: its new path, or why not (with the error number of a
  /// folder that could not be written, for the log).
  struct Refused {
    ClaimRefusal why;
    int error = 0;
  };
  std::expected<std::filesystem::path, Refused> claim(const std::filesystem::path& watchDir,
                                                      const std::filesystem::path& input);

  /// Gives a taken input back to the watch folder under its name (it is then taken again like a
  /// new drop); false when it cannot (e.g. a new file of that name came meanwhile), and it stays.
  static bool give_back(const std::filesystem::path& watchDir, const std::filesystem::path& claimed);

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
    files::Fd lock;
  };
  std::expected<const Station*, int> station_for(const std::filesystem::path& watchDir);

  std::mutex mutex_;
  std::map<std::string, Station> stations_;
};

}  // namespace tq::automation
