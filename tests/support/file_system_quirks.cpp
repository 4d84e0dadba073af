// A file system as some shares are, for tests that run a process under it (LD_PRELOAD):
// - TQ_QUIRK_FOLDER_SYNC=einval: fsync and fdatasync of a folder answer EINVAL;
// - TQ_QUIRK_NO_RENAMEAT2=1: renameat2 answers EINVAL (a file system without that rename);
// - TQ_QUIRK_UNLINK_FAILS={name}: unlinkat and unlink of an entry of that name answer EACCES.
// - TQ_QUIRK_RENAME_FAILS={name}: renameat and renameat2 of an entry to that name answer EIO.
// - TQ_QUIRK_FLOCK=enolck-fuse: flock of a file or folder on a FUSE file system answers ENOLCK (a
//   share mounted without locks); on every other file system it locks as ever.
// - TQ_QUIRK_FLOCK=enolck: flock answers ENOLCK on every file system.
// - TQ_QUIRK_LINK_PAUSE_MS={ms}: a linkat that made a second name on a FUSE file system returns
//   only after that pause (a share slow between the two steps of a move made as a link and a
//   removal, so that a test can stop the process between them).
// - TQ_QUIRK_LINK_DROPS_SOURCE={name}: right after a linkat of an entry of that name, its old name
//   is removed (another party clearing it between the two steps of a move).
// - TQ_QUIRK_LINK_MOVES_SOURCE={name}: right after a linkat of an entry of that name, its old name
//   is moved to "{name}.elsewhere" in its folder (another party taking it between the two steps).
// Everything else goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool quirk(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::strcmp(set, value) == 0;
}

bool is_folder(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool on_fuse(int fd) {
  constexpr long kFuseMagic = 0x65735546;
  struct statfs fs{};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == kFuseMagic;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  if (quirk("TQ_QUIRK_FOLDER_SYNC", "einval") && is_folder(fd)) {
    errno = EINVAL;
    return -1;
  }
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (quirk("TQ_QUIRK_FOLDER_SYNC", "einval") && is_folder(fd)) {
    errno = EINVAL;
    return -1;
  }
  static const auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

bool rename_fails(const char* newpath) {
  const char* name = std::getenv("TQ_QUIRK_RENAME_FAILS");
  return name != nullptr && newpath != nullptr && std::strcmp(newpath, name) == 0;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (quirk("TQ_QUIRK_NO_RENAMEAT2", "1")) {
    errno = EINVAL;
    return -1;
  }
  if (rename_fails(newpath)) {
    errno = EIO;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

bool unlink_fails(const char* path) {
  const char* name = std::getenv("TQ_QUIRK_UNLINK_FAILS");
  if (name == nullptr || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (unlink_fails(path)) {
    errno = EACCES;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (rename_fails(newpath)) {
    errno = EIO;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(olddirfd, oldpath, newdirfd, newpath);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int made = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (made == 0) {
    const char* slash = std::strrchr(oldpath, '/');
    const char* name = slash != nullptr ? slash + 1 : oldpath;
    const char* drops = std::getenv("TQ_QUIRK_LINK_DROPS_SOURCE");
    const char* moves = std::getenv("TQ_QUIRK_LINK_MOVES_SOURCE");
    if (drops != nullptr && std::strcmp(name, drops) == 0) {
      static const auto unlink_real = next<int (*)(int, const char*, int)>("unlinkat");
      (void)unlink_real(olddirfd, oldpath, 0);
    } else if (moves != nullptr && std::strcmp(name, moves) == 0) {
      static const auto rename_real = next<int (*)(int, const char*, int, const char*)>("renameat");
      const std::string elsewhere = std::string(oldpath) + ".elsewhere";
      (void)rename_real(olddirfd, oldpath, olddirfd, elsewhere.c_str());
    }
  }
  const char* pause = std::getenv("TQ_QUIRK_LINK_PAUSE_MS");
  if (made == 0 && pause != nullptr && newdirfd >= 0 && on_fuse(newdirfd)) {
    const long ms = std::atol(pause);
    timespec left{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = 0;
  }
  return made;
}

int flock(int fd, int operation) {
  if ((quirk("TQ_QUIRK_FLOCK", "enolck-fuse") && on_fuse(fd)) || quirk("TQ_QUIRK_FLOCK", "enolck")) {
    errno = ENOLCK;
    return -1;
  }
  static const auto real = next<int (*)(int, int)>("flock");
  return real(fd, operation);
}

int unlink(const char* path) {
  if (unlink_fails(path)) {
    errno = EACCES;
    return -1;
  }
  static const auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

}  // extern "C"
