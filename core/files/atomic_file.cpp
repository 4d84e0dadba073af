#include "core/files/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tq::files {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

struct OpenedTemp {
  std::filesystem::path path;
  int fd = -1;
};

std::expected<OpenedTemp, std::string> open_temp(const std::filesystem::path& target,
                                                 const AtomicWriteOptions& options) {
  const mode_t createMode = options.mode.value_or(0666);
  if (!options.tempPath.empty()) {
    const int fd = ::open(options.tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
    if (fd < 0) return std::unexpected(error_text(errno));
    return OpenedTemp{options.tempPath, fd};
  }
  std::random_device random;
  const std::uint64_t seed = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += fmt::format(".{:016x}.tmp", seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd >= 0) return OpenedTemp{std::move(candidate), fd};
    if (errno != EEXIST) return std::unexpected(error_text(errno));
  }
  return std::unexpected(error_text(EEXIST));
}

std::uint64_t random_tag() {
  std::random_device random;
  return (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

constexpr std::string_view kPartEnd = ".part";

/// When the process with this id started, in seconds since the epoch; none when unknown.
std::optional<double> process_start_time(pid_t pid) {
  static_assert(sizeof(pid_t) <= sizeof(long));
  std::ifstream stat_file(fmt::format("/proc/{}/stat", static_cast<long>(pid)));
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');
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

bool part_file_is_stale(const std::filesystem::path& file, pid_t pid) {
  if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::optional<double> started = process_start_time(pid);
  if (!started) return false;
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const double written = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
  // The boot time is known to the second only: a file of the running process is never older than
  // its start less that second.
  return written < *started - 1.0;
}

template <class Remove>
void for_each_part_file(const std::filesystem::path& folder, const Remove& remove) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::pair<std::string, pid_t>> found;
  while (const dirent* entry = ::readdir(dir)) {
    if (auto pid = part_file_pid(entry->d_name)) found.emplace_back(entry->d_name, *pid);
  }
  ::closedir(dir);
  for (const auto& [name, pid] : found) {
    const std::filesystem::path file = folder / name;
    if (remove(file, pid)) ::unlink(file.c_str());
  }
}

}  // namespace

namespace {

// The final name as the temporary name carries it: cut at a character's start when the whole
// temporary name would pass the file system's limit of a name (a final name that fits may be
// up to that limit itself).
std::string_view name_in_part(std::string_view name, std::size_t overhead) {
  constexpr std::size_t kNameMax = 255;
  if (name.size() + overhead <= kNameMax) return name;
  std::size_t cut = kNameMax > overhead ? kNameMax - overhead : 1;
  while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

std::expected<PublishedFile, std::string> PublishedFile::create(const std::filesystem::path& target, mode_t mode) {
  const std::string name = target.filename().string();
  if (name.empty()) return std::unexpected(error_text(EISDIR));
  const std::string pid = std::to_string(static_cast<long>(::getpid()));
  // ".", ".", the pid, "-", 16 hex digits and ".part" around the name
  const std::string_view shown = name_in_part(name, 3 + pid.size() + 16 + kPartEnd.size());
  const std::uint64_t seed = random_tag();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t tag = seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
    std::filesystem::path temp =
        target.parent_path() / fmt::format(".{}.{}-{:016x}{}", shown, pid, tag, kPartEnd);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return PublishedFile(target, std::move(temp), fd);
    if (errno != EEXIST) return std::unexpected(error_text(errno));
  }
  return std::unexpected(error_text(EEXIST));
}

PublishedFile::PublishedFile(PublishedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)),
      written_(std::exchange(other.written_, 0)), sent_(std::exchange(other.sent_, 0)) {}

PublishedFile& PublishedFile::operator=(PublishedFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
    written_ = std::exchange(other.written_, 0);
    sent_ = std::exchange(other.sent_, 0);
  }
  return *this;
}

PublishedFile::~PublishedFile() { discard(); }

void PublishedFile::discard() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlink(temp_.c_str());
}

std::expected<void, std::string> PublishedFile::fail(int error) {
  discard();
  return std::unexpected(error_text(error == 0 ? EIO : error));
}

std::expected<void, std::string> PublishedFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  auto written = write_all(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) {
    discard();
    return written;
  }
  written_ += bytes.size();
#if defined(SYNC_FILE_RANGE_WRITE)
  // Whole pages only: a page under way to the disk is held there, and the next write, which goes
  // on in the last page, would wait for it. Only a start: `publish` syncs and reports failures.
  constexpr std::uint64_t kPage = 4096, kBatch = std::uint64_t{1} << 20;
  if (const std::uint64_t whole = written_ / kPage * kPage; whole >= sent_ + kBatch) {
    ::sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(whole - sent_), SYNC_FILE_RANGE_WRITE);
    sent_ = whole;
  }
#endif
  return {};
}

std::expected<void, std::string> PublishedFile::publish() {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  if (::fsync(fd_) != 0) return fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(error_text(error));
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(error_text(error));
  }
  return sync_folder(target_.parent_path());
}

std::expected<std::filesystem::path, std::string> PublishedFile::keep() {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  if (::fsync(fd_) != 0) return std::unexpected(fail(errno).error());
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(error_text(error));
  }
  return temp_;
}

std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                              mode_t mode) {
  auto file = PublishedFile::create(target, mode);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->publish();
}

std::expected<void, std::string> publish_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  return publish_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode);
}

std::optional<pid_t> part_file_pid(std::string_view name) {
  // ".{name}.{pid}-{16 hex}.part"
  if (!name.starts_with('.') || !name.ends_with(kPartEnd)) return std::nullopt;
  name.remove_suffix(kPartEnd.size());
  if (name.size() < 17 || name[name.size() - 17] != '-') return std::nullopt;
  for (const char c : name.substr(name.size() - 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  name.remove_suffix(17);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;  // a name of one character at least
  const std::string_view digits = name.substr(dot + 1);
  long pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

void remove_stale_part_files(const std::filesystem::path& folder) {
  for_each_part_file(folder, [](const std::filesystem::path& file, pid_t pid) { return part_file_is_stale(file, pid); });
}

void remove_own_part_files(const std::filesystem::path& folder) {
  const pid_t self = ::getpid();
  for_each_part_file(folder, [self](const std::filesystem::path&, pid_t pid) { return pid == self; });
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, std::min<std::size_t>(left, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                                mode_t mode) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(error_text(errno));
  auto written = write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (::close(fd) != 0 && written) written = std::unexpected(error_text(errno));
  if (!written) std::remove(target.c_str());
  return written;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       const FileContentWriter& write,
                                                       const AtomicWriteOptions& options) {
  auto temp = open_temp(target, options);
  if (!temp) return std::unexpected(std::move(temp.error()));
  const bool removeOnFailure = options.tempPath.empty();
  int fd = temp->fd;
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    if (removeOnFailure) std::remove(temp->path.c_str());
    return std::unexpected(std::move(text));
  };
  // A temporary file left by an earlier run keeps its old mode through O_CREAT: set it.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail(error_text(errno));
  if (auto written = write(fd); !written) return fail(std::move(written.error()));
  if (::fsync(fd) != 0) return fail(error_text(errno));
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0) return fail(error_text(errno));
  if (std::rename(temp->path.c_str(), target.c_str()) != 0) return fail(error_text(errno));
  return sync_folder(target.parent_path());
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       const AtomicWriteOptions& options) {
  return write_file_atomically(target, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_text(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(error_text(error));
  return {};
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error_text(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(error_text(errno));
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  return {};
}

}  // namespace tq::files
