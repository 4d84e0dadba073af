#include "core/files/staged_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files/detail/stale_part_files.hpp"
#include "core/files/fd.hpp"
#include "core/files/writer_name.hpp"
#include "core/text/file_name.hpp"

namespace tq::files {
namespace {

constexpr std::string_view kPartEnd = ".part";
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kHexDigits = 16;

std::uint64_t random_tag() {
  std::random_device random;
  return (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

/// Takes "-{tag}" off the end of the name; the tag, none when the name does not end so.
std::optional<std::uint64_t> take_tag(std::string_view& name) {
  if (name.size() < kHexDigits + 1 || name[name.size() - kHexDigits - 1] != '-') return std::nullopt;
  const auto tag = read_hex_digits(name.substr(name.size() - kHexDigits));
  if (tag) name.remove_suffix(kHexDigits + 1);
  return tag;
}

std::vector<std::pair<std::string, PartFileWriter>> part_files_in(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, PartFileWriter>> found;
  for (std::string& name : names_in(folder)) {
    if (auto writer = part_file_writer(name)) found.emplace_back(std::move(name), *writer);
  }
  return found;
}

}  // namespace

std::optional<PartFileWriter> part_file_writer(std::string_view name) {
  // ".{name}.{pid}-{host}-{tag}.part", or the older ".{name}.{pid}-{tag}.part", with a name of one
  // character at least.
  if (!name.starts_with('.') || !name.ends_with(kPartEnd)) return std::nullopt;
  name.remove_suffix(kPartEnd.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const auto field = read_tagged_writer_field(name.substr(dot + 1));
  if (!field) return std::nullopt;
  return field->writer;
}

std::optional<pid_t> part_file_pid(std::string_view name) {
  if (const auto writer = part_file_writer(name)) return writer->pid;
  return std::nullopt;
}

std::string part_file_name(std::string_view name, const WriterIdentity& writer, std::uint64_t tag) {
  const std::string fields = fmt::format(".{}{}", writer_field(writer, tag), kPartEnd);
  const std::size_t room = kNameMax - 1 - fields.size();  // the leading "."
  return fmt::format(".{}{}", output::utf8_head(name, room), fields);
}

bool part_file_writer_gone(const PartFileWriter& writer, const struct stat& st) {
  return writer_gone(writer, LockState::Free, st.st_mtim, this_writer());
}

bool is_part_file_for(std::string_view temp, std::string_view name, const WriterIdentity& writer) {
  // The tag is the last field; the rest of the name follows from the final name and the writer.
  if (!temp.ends_with(kPartEnd)) return false;
  std::string_view fields = temp.substr(0, temp.size() - kPartEnd.size());
  const auto tag = take_tag(fields);
  return tag && temp == part_file_name(name, writer, *tag);
}

std::filesystem::path staging_path_for(const std::filesystem::path& target) {
  return target.parent_path() / part_file_name(target.filename().string(), this_writer(), random_tag());
}

void detail::remove_stale_part_files(const std::filesystem::path& folder, const std::set<std::string>& keep) {
  const auto dir = open_folder(folder);
  if (!dir) return;
  for (const auto& [name, writer] : part_files_in(folder)) {
    if (keep.contains(name)) continue;
    // This process's own live files are held locked like everyone else's.
    const auto taken = take_if_abandoned_at(dir->get(), name, writer, EntryKind::File);
    // Removed while still locked, and only while the name is still the file judged.
    if (taken && still_there_at(dir->get(), name, *taken)) ::unlinkat(dir->get(), name.c_str(), 0);
  }
}

void remove_own_part_files(const std::filesystem::path& folder, const std::set<std::string>& keep) {
  const WriterIdentity self = this_writer();
  for (const auto& [name, writer] : part_files_in(folder)) {
    if (keep.contains(name)) continue;
    if (writer.host == self.host && writer.pid == self.pid) ::unlink((folder / name).c_str());
  }
}

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& target, mode_t mode) {
  const std::string name = target.filename().string();
  if (name.empty()) return std::unexpected(error_text(EISDIR));
  const WriterIdentity self = this_writer();
  const std::uint64_t seed = random_tag();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t tag = seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
    std::filesystem::path temp = target.parent_path() / part_file_name(name, self, tag);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) {
      // A file system without locks still has the writer's identity in the name to keep it.
      (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
      return StagedFile(target, std::move(temp), std::move(fd));
    }
    if (errno != EEXIST) return std::unexpected(error_text(errno));
  }
  return std::unexpected(error_text(EEXIST));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::move(other.fd_)),
      staged_(std::exchange(other.staged_, false)), sealed_(std::exchange(other.sealed_, false)), written_(std::exchange(other.written_, 0)),
      sent_(std::exchange(other.sent_, 0)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    abandon();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::move(other.fd_);
    staged_ = std::exchange(other.staged_, false);
    sealed_ = std::exchange(other.sealed_, false);
    written_ = std::exchange(other.written_, 0);
    sent_ = std::exchange(other.sent_, 0);
  }
  return *this;
}

StagedFile::~StagedFile() { abandon(); }

void StagedFile::abandon() {
  if (!staged_) return;
  staged_ = false;
  // Removed before its descriptor closes: while the lock is held no cleanup takes the name.
  ::unlink(temp_.c_str());
  fd_.reset();
}

void StagedFile::release() {
  staged_ = false;
  fd_.reset();
}

std::expected<void, std::string> StagedFile::fail(int error) {
  abandon();
  return std::unexpected(error_text(error));
}

std::expected<void, std::string> StagedFile::write(std::span<const std::uint8_t> bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  if (!fd_ || sealed_) return std::unexpected(error_text(EBADF));
  auto written = write_all(fd_.get(), bytes);
  if (!written) {
    abandon();
    return written;
  }
  written_ += bytes.size();
#if defined(SYNC_FILE_RANGE_WRITE)
  // Whole pages only: a page under way to the disk is held there, and the next write, which goes
  // on in the last page, would wait for it. Only a start: the sync waits and reports failures.
  constexpr std::uint64_t kPage = 4096, kBatch = std::uint64_t{1} << 20;
  if (const std::uint64_t whole = written_ / kPage * kPage; whole >= sent_ + kBatch) {
    ::sync_file_range(fd_.get(), static_cast<off_t>(sent_), static_cast<off_t>(whole - sent_), SYNC_FILE_RANGE_WRITE);
    sent_ = whole;
  }
#endif
  return {};
}

std::expected<void, std::string> StagedFile::sync() {
  if (!fd_) return std::unexpected(error_text(EBADF));
  if (::fsync(fd_.get()) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> StagedFile::seal(bool keepLocked) {
  if (!sealed_) {
    if (auto synced = sync(); !synced) return synced;
    sealed_ = true;
  }
  if (!keepLocked && fd_) {
    if (const int error = fd_.close(); error != 0) return fail(error);
  }
  return {};
}

std::expected<void, std::string> StagedFile::commit() {
  if (!staged_) return std::unexpected(error_text(EBADF));
  if (fd_ && !sealed_) {
    if (auto synced = sync(); !synced) return synced;
  }
  // Renamed while the lock is still held; the content is on the disk, so the close has nothing
  // left to report.
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  staged_ = false;
  fd_.reset();
  // The rename is done: the file is there whole under its name. A folder that cannot be synced
  // (some network shares) leaves the rename to the file system's own time.
  (void)sync_folder(target_.parent_path());
  return {};
}

}  // namespace tq::files
