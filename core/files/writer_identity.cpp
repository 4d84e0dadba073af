#include "core/files/writer_identity.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/files/file_identity.hpp"

namespace tq::files {
namespace {

/// The first line of a small system file, without surrounding blanks; empty when it cannot be read.
std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const auto start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  return line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
}

std::string machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (std::string id = first_line(path); !id.empty()) return id;
  }
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) return fmt::format("host:{}", host.data());
  return {};
}

std::string pid_namespace() {
  struct stat st{};
  if (::stat("/proc/self/ns/pid", &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

/// When the process with this id started, in seconds since the epoch; none when unknown.
std::optional<double> process_start_time(pid_t pid) {
  static_assert(sizeof(pid_t) <= sizeof(long));
  std::ifstream stat_file(fmt::format("/proc/{}/stat", static_cast<long>(pid)));
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');  // the command's name before it may hold anything
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // After the command's name: the state is field 3; the start time, in clock ticks after boot, 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  const double ticks = std::strtod(field.c_str(), nullptr);
  std::ifstream system_stat("/proc/stat");
  while (std::getline(system_stat, line)) {
    if (line.starts_with("btime ")) {
      const long hz = ::sysconf(_SC_CLK_TCK);
      if (hz <= 0) return std::nullopt;
      return std::strtod(line.c_str() + 6, nullptr) + ticks / static_cast<double>(hz);
    }
  }
  return std::nullopt;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double unchanged_for(const timespec& changed) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return seconds(now) - seconds(changed);
}

/// FNV-1a, 64 bits: the same on every build and machine, which the names written by one version
/// and read by another need.
std::uint64_t fold(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

constexpr std::uint64_t kNamespaceBits = 0xffff;

}  // namespace

bool process_gone_since(pid_t pid, const timespec& changed) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
  const std::optional<double> started = process_start_time(pid);
  if (!started) return false;
  // The boot time is known to the second only: what the running process wrote is never older
  // than its start less that second.
  return seconds(changed) < *started - 1.0;
}

bool same_kernel(std::uint64_t a, std::uint64_t b) { return (a & ~kNamespaceBits) == (b & ~kNamespaceBits); }

std::uint64_t host_key(std::string_view machine, std::string_view boot, std::string_view pid_namespace) {
  // Every container of one boot reads the same boot id (and a cloned machine another one), so it
  // alone tells the kernel; the machine id only where there is no boot id.
  const std::uint64_t kernel = fold(boot.empty() ? fmt::format("machine:{}", machine) : fmt::format("boot:{}", boot));
  const std::uint64_t space = fold(pid_namespace);
  return (kernel & ~kNamespaceBits) | ((space ^ (space >> 16) ^ (space >> 32) ^ (space >> 48)) & kNamespaceBits);
}

WriterIdentity this_writer() {
  return WriterIdentity{host_key(machine_id(), first_line("/proc/sys/kernel/random/boot_id"), pid_namespace()),
                        ::getpid()};
}

LockState probe_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::Free;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockState::Held : LockState::Unknown;
  }
}

int lock_entry(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool writer_gone(const NamedWriter& writer, LockState lock, const timespec& changed, const WriterIdentity& self) {
  if (lock == LockState::Held) return false;
  const bool thisKernel = writer.host && same_kernel(*writer.host, self.host);
  if (lock == LockState::Free && thisKernel) {
    // Of this very namespace the pid and its start tell exactly (also a namespace that got the
    // dead one's inode: our own pid, started after the change, is not the writer); of another
    // namespace nothing but the lock, after the moment between the making and the locking.
    if (*writer.host == self.host) return process_gone_since(writer.pid, changed);
    return unchanged_for(changed) > static_cast<double>(kLockGraceSeconds);
  }
  if (lock == LockState::Unknown && writer.host && *writer.host == self.host) return process_gone_since(writer.pid, changed);
  return unchanged_for(changed) > static_cast<double>(kForeignWriterAbandonedSeconds);
}

std::optional<Abandoned> take_if_abandoned_at(int folderFd, const std::string& name, const NamedWriter& writer,
                                              EntryKind kind) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (kind == EntryKind::Folder ? O_DIRECTORY : 0);
  Abandoned taken{Fd(::openat(folderFd, name.c_str(), flags)), {}};
  if (!taken.fd || ::fstat(taken.fd.get(), &taken.st) != 0) return std::nullopt;
  const bool folder = S_ISDIR(taken.st.st_mode), file = S_ISREG(taken.st.st_mode);
  const bool rightKind = kind == EntryKind::Folder ? folder : kind == EntryKind::File ? file : folder || file;
  if (!rightKind || taken.st.st_uid != ::geteuid()) return std::nullopt;
  if (!writer_gone(writer, probe_lock(taken.fd.get()), taken.st.st_mtim, this_writer())) return std::nullopt;
  return taken;
}

std::optional<Abandoned> take_if_abandoned(const std::filesystem::path& entry, const NamedWriter& writer, EntryKind kind) {
  const std::filesystem::path parent = entry.parent_path().empty() ? std::filesystem::path(".") : entry.parent_path();
  const Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  return take_if_abandoned_at(folder.get(), entry.filename().string(), writer, kind);
}

bool still_there_at(int folderFd, const std::string& name, const Abandoned& taken) {
  struct stat now{};
  return ::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(now, taken.st);
}

bool still_there(const std::filesystem::path& entry, const Abandoned& taken) {
  struct stat now{};
  return ::lstat(entry.c_str(), &now) == 0 && same_entry(now, taken.st);
}

}  // namespace tq::files
