#pragma once
// The lock of one folder's commits and settlings (file_set.hpp, settle.hpp): two commits in one
// folder never interleave, and a settling or a process's forced end waits for a commit under way.
// The lock is the folder's own (flock on the folder itself), which no name planted in the folder
// can take away; only where the file system cannot lock a folder (some network shares) is it the
// lock of a hidden file in the folder, and a name there that is no such file (a folder, a link, a
// named pipe) is a fault reported, never a lock silently not held. docs/folders.md tells the rules
// as a whole.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/fd.hpp"

namespace tq::files {

/// The lock file's name in a folder that cannot be locked itself (hidden; there only while held).
inline constexpr std::string_view kFolderLockName = ".tessaran-folder.lock";

/// The folder's lock, held for as long as the object lives. Taken by waiting.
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

  /// Whether the lock is held.
  bool held() const { return static_cast<bool>(fd_); }
  /// Whether another holder kept the lock for all of the patience given.
  bool busy() const { return busy_; }
  /// Why the lock is not held when it could not be taken (the folder cannot be opened, the lock
  /// file's name is taken by something else); none when held, busy, or where the file system has
  /// no locks at all (the sets' other rules still hold then).
  const std::optional<std::string>& error() const { return error_; }

 private:
  void lock_file(const std::filesystem::path& folder, std::optional<std::chrono::steady_clock::time_point> until);
  std::filesystem::path lockFile_;  // set while the lock file is what is held
  Fd fd_;
  bool busy_ = false;
  std::optional<std::string> error_;
};

}  // namespace tq::files
