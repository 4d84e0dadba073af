#include "core/files/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/files/file_identity.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Locked { Yes, Busy, Unsupported };

/// Takes the exclusive lock of the open entry, waiting until `until` when given, else for as long
/// as it takes.
Locked take(int fd, std::optional<Clock::time_point> until) {
  for (;;) {
    if (::flock(fd, until ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) return Locked::Yes;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Locked::Unsupported;
    if (Clock::now() >= *until) return Locked::Busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

FolderLock::FolderLock(const fs::path& folder, std::optional<std::chrono::milliseconds> patience) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  std::optional<Clock::time_point> until;
  if (patience) until = Clock::now() + *patience;
  // The folder the user named, also through a link: the lock is the real folder's.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    error_ = fmt::format("the folder \"{}\" cannot be locked: {}", dir.string(), error_text(errno));
    return;
  }
  switch (take(fd.get(), until)) {
    case Locked::Yes:
      fd_ = std::move(fd);
      return;
    case Locked::Busy:
      busy_ = true;
      return;
    case Locked::Unsupported:
      // ENOLCK: a file system without any locks (a share mounted without them), where a lock
      // file could not be locked either; none is made, which a station killed meanwhile would
      // leave behind. A name planted there is still no lock silently not held.
      if (errno == ENOLCK) {
        struct stat there{};
        const fs::path path = dir / kFolderLockName;
        if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
          error_ = fmt::format("the folder's lock \"{}\" is not a file", path.string());
        }
        return;
      }
      lock_file(dir, until);
      return;
  }
}

void FolderLock::lock_file(const fs::path& folder, std::optional<Clock::time_point> until) {
  const fs::path path = folder / kFolderLockName;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Whoever may write into the folder may lock it: a lock file made by another user is locked
    // through a descriptor for reading.
    // Made here or found: only a file made here is removed again when it cannot be locked.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    const bool made = static_cast<bool>(fd);
    int why = errno;
    if (!fd && why == EEXIST) {
      fd.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd) fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      why = errno;
      if (!fd && why == ENOENT) continue;  // removed by its holder meanwhile
    }
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      struct stat there{};
      if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
        error_ = fmt::format("the folder's lock \"{}\" is not a file", path.string());
      } else if (!fd && why != EACCES && why != EROFS) {
        error_ = fmt::format("the folder's lock \"{}\": {}", path.string(), error_text(why));
      }
      return;  // a folder without write access: no commit can be made there either
    }
    switch (take(fd.get(), until)) {
      case Locked::Yes:
        break;
      case Locked::Busy:
        busy_ = true;
        return;
      case Locked::Unsupported: {
        // No locks at all here: the file made for one goes again, never to be left behind.
        struct stat now{};
        fd.reset();  // closed first: some shares keep an open file's name under another one
        if (made && ::lstat(path.c_str(), &now) == 0 && same_entry(now, st)) ::unlink(path.c_str());
        return;
      }
    }
    // The holder before removes the file as it gives the lock up: the lock is the one of the
    // file that has the name now.
    struct stat now{};
    if (::lstat(path.c_str(), &now) == 0 && same_entry(now, st)) {
      lockFile_ = path;
      fd_ = std::move(fd);
      return;
    }
  }
}

FolderLock::~FolderLock() {
  if (!fd_) return;
  // Removed while still locked: a waiter that locks the removed file sees that and takes the
  // name's new file.
  if (!lockFile_.empty()) ::unlink(lockFile_.c_str());
  fd_.reset();
}

}  // namespace tq::files
