#include "core/files/scratch_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tq::files {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHostDigits = 16;

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

/// Whether the entry opened as `fd` may go: a regular file or folder of this user whose lock is
/// free and whose maker is gone.
bool abandoned(int fd, const ScratchWriter& writer, const WriterIdentity& self, struct stat& st) {
  if (::fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) || st.st_uid != ::geteuid()) return false;
  // Held: its maker runs, whatever its namespace. A file system without locks leaves the name to tell.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  return writer_gone(writer.pid, writer.host, st.st_mtim, self);
}

}  // namespace

std::string scratch_name(std::string_view prefix, const WriterIdentity& writer, std::string_view detail) {
  return fmt::format("{}{}-{:016x}-{}", prefix, static_cast<long>(writer.pid), writer.host, detail);
}

std::optional<ScratchWriter> scratch_writer(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  ScratchWriter writer;
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
    return writer;  // no maker to tell
  }
  writer.pid = static_cast<pid_t>(pid);
  name.remove_prefix(static_cast<std::size_t>(end - name.data()) + 1);
  if (name.size() > kHostDigits && name[kHostDigits] == '-' && is_lower_hex(name.substr(0, kHostDigits))) {
    std::uint64_t host = 0;
    std::from_chars(name.data(), name.data() + kHostDigits, host, 16);
    writer.host = host;
  }
  return writer;
}

std::expected<ScratchFolder, std::string> ScratchFolder::create(const fs::path& parent, std::string_view prefix,
                                                                std::string_view detail) {
  std::string name = (parent / (scratch_name(prefix, this_writer(), detail) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(error_text(errno));
  Fd lock(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock) {
    const int error = errno;
    ::rmdir(name.c_str());
    return std::unexpected(error_text(error));
  }
  // Until the lock is held, the name keeps the folder from every cleanup: ours sees a live pid,
  // one of another namespace or machine a folder changed just now. A cleanup may hold it for the
  // moment it takes to judge the folder live; a file system without locks leaves the name to tell.
  while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return ScratchFolder(fs::path(name), std::move(lock));
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

ScratchFolder::~ScratchFolder() { remove(); }

void ScratchFolder::remove() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);  // removed while still locked: no cleanup meanwhile takes it for abandoned
    path_.clear();
  }
  lock_.reset();
}

std::vector<std::string> remove_abandoned_scratch(const fs::path& parent, std::string_view prefix) {
  std::vector<std::string> names = names_in(parent, [prefix](std::string_view name) { return name.starts_with(prefix); });
  const WriterIdentity self = this_writer();
  std::vector<std::string> kept;
  for (std::string& name : names) {
    const fs::path path = parent / name;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    struct stat now{};
    // Removed only while it is still the entry judged (held locked), never one made under the name since.
    if (fd && abandoned(fd.get(), *scratch_writer(name, prefix), self, st) && ::lstat(path.c_str(), &now) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      std::error_code ec;
      fs::remove_all(path, ec);
      if (!ec) continue;
    }
    if (fd || errno != ENOENT) kept.push_back(std::move(name));
  }
  return kept;
}

}  // namespace tq::files
