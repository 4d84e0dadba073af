#include "core/files/scratch_folder.hpp"

#include "core/files/folder_entry.hpp"
#include "core/files/writer_name.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tq::files {
namespace fs = std::filesystem;

std::string scratch_name(std::string_view prefix, const WriterIdentity& writer, std::string_view detail) {
  return fmt::format("{}{}-{}", prefix, writer_field(writer), detail);
}

std::optional<ScratchWriter> scratch_writer(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto field = read_writer_field(name.substr(prefix.size()));
  // "{pid}-" at least; no maker to tell otherwise.
  if (!field || !field->rest.starts_with('-')) return ScratchWriter{};
  return field->writer;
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
  // Until the lock is held, the grace of the owner rule keeps the new folder from every cleanup.
  // A file system without locks leaves the name to tell.
  (void)lock_entry(lock.get());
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
  std::vector<std::string> kept;
  const auto dir = open_folder(parent);
  if (!dir) return names;
  for (std::string& name : names) {
    const auto taken = take_if_abandoned_at(dir->get(), name, *scratch_writer(name, prefix), EntryKind::FileOrFolder);
    // Removed only while it is still the entry judged (held locked), never one made under the name since.
    if (taken && still_there_at(dir->get(), name, *taken)) {
      std::error_code ec;
      fs::remove_all(parent / name, ec);
      if (!ec) continue;
    }
    struct stat st{};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) kept.push_back(std::move(name));
  }
  return kept;
}

}  // namespace tq::files
