/*
 * Records what the system says of a file and decides whether two such records mean the same one.
 * The `identity` functions all end in `statx_identity`; they differ in how the file is reached and
 * in whether a status-change time may stand in for a missing birth time. The comparisons build on
 * device and inode, then add size, modification time and making. Where inode numbers are not kept,
 * which the caller passes as `inodesKept`, the inode is left out, and two names are compared by
 * their bytes as well.
 */
#include "core/files/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/files/fd.hpp"

namespace tq::files {
namespace {

// The nanoseconds count forward even before 1970: -1 s and 500,000,000 ns give -500,000,000.
std::int64_t ns(const statx_timestamp& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// With `AT_EMPTY_PATH` and an empty path, `dirfd` itself is examined. Any failure gives none, not
// only a missing file.
std::optional<FileIdentity> statx_identity(int dirfd, const char* path, int flags, bool statusAsMaking = true) {
  struct statx sx{};
  if (::statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
              STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  FileIdentity id;
  // The same number as st_dev, which the journals of earlier versions recorded.
  id.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  id.inode = sx.stx_ino;
  id.size = sx.stx_size;
  id.modifiedNs = ns(sx.stx_mtime);
  // `statx` succeeds even where a field is not available, so the mask decides. With neither time
  // usable, `bornNs` stays 0, which `same_making` reads as unknown.
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    id.bornNs = ns(sx.stx_btime);
  } else if (statusAsMaking && (sx.stx_mask & STATX_CTIME) != 0) {
    id.bornNs = ns(sx.stx_ctime);
  }
  return id;
}

/// The same making, where both know it.
bool same_making(const FileIdentity& recorded, const FileIdentity& now) {
  // A making of 0 rules nothing out: 0 and 500 agree, while 400 and 500 do not.
  return recorded.bornNs == 0 || now.bornNs == 0 || recorded.bornNs == now.bornNs;
}

/// Whether a file system of this kind keeps inode numbers (`f_type` of statfs).
bool kind_keeps_inode_numbers(const struct statfs& st) {
  // Constants and `f_type` are both brought to `long`, so values with the top bit set still
  // compare equal where `long` has 32 bits.
  constexpr long kFuse = 0x65735546, kCifs = static_cast<long>(0xFF534D42), kSmb2 = static_cast<long>(0xFE534D42);
  const long kind = static_cast<long>(st.f_type);
  return kind != kFuse && kind != kCifs && kind != kSmb2;
}

/// Whether the two files held open hold the same bytes (both of `size` bytes).
bool same_bytes(int a, int b, std::uint64_t size) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<char> left(kChunk), right(kChunk);
  for (std::uint64_t at = 0; at < size;) {
    // The last piece is only what is left: 150,000 bytes are compared as 65,536, 65,536 and
    // 18,928. A size of 0 is equal without a read.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    // A read that fails or ends early counts as a difference, so true means that every byte was
    // compared.
    if (!read_all_at(a, left.data(), want, at) || !read_all_at(b, right.data(), want, at) ||
        std::memcmp(left.data(), right.data(), want) != 0) {
      return false;
    }
    at += want;
  }
  return true;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  // An empty path stands for the current folder; given as it is, `statx` would refuse it.
  return statx_identity(AT_FDCWD, path.empty() ? "." : path.c_str(), 0);
}

std::optional<FileIdentity> identity_of(int fd) { return statx_identity(fd, "", AT_EMPTY_PATH); }

std::optional<FileIdentity> identity_at(int folderFd, const char* name) { return statx_identity(folderFd, name, 0); }

std::optional<FileIdentity> moved_identity_of(const std::filesystem::path& path) {
  // The last argument keeps the status-change time out, so `bornNs` is 0 without a birth time and
  // later comparisons rest on the other fields.
  return statx_identity(AT_FDCWD, path.empty() ? "." : path.c_str(), 0, false);
}

std::optional<FileIdentity> moved_identity_of(int fd) { return statx_identity(fd, "", AT_EMPTY_PATH, false); }

std::optional<FileIdentity> moved_identity_at(int folderFd, const char* name) {
  return statx_identity(folderFd, name, 0, false);
}

std::optional<FileIdentity> found_identity_of(const std::filesystem::path& path) {
  const Fd fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // Taken from the descriptor, so it describes the file opened even if the name passes to another
  // file meanwhile.
  if (fd) return identity_of(fd.get());
  // Not there; anything else that cannot be opened (a link, a file not to be read) is judged by
  // what it is.
  return errno == ENOENT || errno == ENOTDIR ? std::nullopt : identity_of(path);
}

FolderKey folder_key(const std::filesystem::path& folder) {
  struct stat st{};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The text stays empty: it is part of the key's comparison, and two paths to one folder must
    // give equal keys.
    return FolderKey{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
  }
  // Normalising is purely textual: "a/./b/../c" becomes "a/c". A relative and an absolute path to
  // the same missing folder remain different keys.
  return FolderKey{false, 0, 0, folder.lexically_normal().string()};
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const FolderKey key = folder_key(a);
  // Without `reached`, two equal paths to a missing folder would pass as one folder, as their text
  // keys are equal.
  return key.reached && key == folder_key(b);
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_entry(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.inode == b.inode; }

bool same_file(const FileIdentity& recorded, const FileIdentity& now) {
  // Size and modification time are part of the test, so a file rewritten in place no longer
  // matches its record, though its entry is the same.
  return same_entry(recorded, now) && recorded.size == now.size && recorded.modifiedNs == now.modifiedNs &&
         same_making(recorded, now);
}

bool keeps_inode_numbers(int fd) {
  struct statfs st{};
  // A failed query counts as keeping them, which leads callers to the stricter comparison by
  // inode.
  return ::fstatfs(fd, &st) != 0 || kind_keeps_inode_numbers(st);
}

bool keeps_inode_numbers(const std::filesystem::path& path) {
  struct statfs st{};
  return ::statfs(path.empty() ? "." : path.c_str(), &st) != 0 || kind_keeps_inode_numbers(st);
}

bool same_file_at_path(const FileIdentity& recorded, const FileIdentity& now, bool inodesKept) {
  if (inodesKept) return same_file(recorded, now);
  // The device still has to match; only the inode number is disregarded.
  return recorded.device == now.device && recorded.size == now.size && recorded.modifiedNs == now.modifiedNs &&
         same_making(recorded, now);
}

bool two_names_of_one_file(int dirA, const char* a, int dirB, const char* b, bool inodesKept) {
  struct stat l{}, r{};
  // Links are not followed, so a symbolic link to the other file is not a second name of it and
  // gives false here.
  if (::fstatat(dirA, a, &l, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat(dirB, b, &r, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(l.st_mode) || !S_ISREG(r.st_mode)) {
    return false;
  }
  if (inodesKept) return same_entry(l, r);
  const auto same_looks = [](const struct stat& x, const struct stat& y) {
    return x.st_dev == y.st_dev && x.st_size == y.st_size && x.st_mtim.tv_sec == y.st_mtim.tv_sec &&
           x.st_mtim.tv_nsec == y.st_mtim.tv_nsec;
  };
  // Differing metadata settles it before either file is opened or read.
  if (!same_looks(l, r)) return false;
  // The bytes of the files opened, which must still look as the names did.
  const Fd left(::openat(dirA, a, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const Fd right(::openat(dirB, b, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat lo{}, ro{};
  // Both opened files are checked against `l`, which `r` already matched, so a name that passed to
  // a file of other looks before the open gives false. The one size then holds for both files in
  // `same_bytes`.
  return left && right && ::fstat(left.get(), &lo) == 0 && ::fstat(right.get(), &ro) == 0 && S_ISREG(lo.st_mode) &&
         S_ISREG(ro.st_mode) && same_looks(lo, l) && same_looks(ro, l) &&
         same_bytes(left.get(), right.get(), static_cast<std::uint64_t>(l.st_size));
}

}  // namespace tq::files
