#include "core/files/name_reservation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/files/fd.hpp"
#include "core/files/file_identity.hpp"
#include "core/text/file_name.hpp"

namespace tq::files {
namespace {

constexpr std::size_t kNameMax = 255;

enum class Holder { Gone, Lives, Undecided };

/// Whether the writer of a reservation whose text is `text` (file metadata `st`) is gone.
Holder reservation_holder(const std::optional<std::string>& text, const struct stat& st, const std::string& key,
                          const LeaseKeeper& keeper, LeaseObserver& observer) {
  const std::optional<LeaseHolder> holder = lease_holder(text.value_or(std::string()));
  const WriterIdentity self = this_writer();
  if (holder && holder->writer.host == self.host) {
    observer.forget(key);
    // This very identity: ours while this keeper renews it; else a dead container's, whose pid
    // this process has been given again.
    if (holder->writer.pid == self.pid) return holder->tag == keeper.tag() ? Holder::Lives : Holder::Gone;
    return process_gone_since(holder->writer.pid, st.st_mtim) ? Holder::Gone : Holder::Lives;
  }
  // Of another namespace or machine (or unreadable, as one being made is for a moment): found gone
  // by its station's folder, or by this lease.
  if (text && observer.known_gone(*text)) return Holder::Gone;
  if (observer.lapsed(key, text)) return Holder::Gone;
  return observer.seen_renewed(key) ? Holder::Lives : Holder::Undecided;
}

}  // namespace

std::string reservation_file_name(std::string_view part) {
  return fmt::format("{}{}", kReservationPrefix, output::utf8_head(part, kNameMax - kReservationPrefix.size()));
}

NameReservation::NameReservation(NameReservation&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)), id_(other.id_),
      keeper_(std::exchange(other.keeper_, nullptr)) {}

NameReservation& NameReservation::operator=(NameReservation&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    id_ = other.id_;
    keeper_ = std::exchange(other.keeper_, nullptr);
  }
  return *this;
}

NameReservation::~NameReservation() { release(); }

void NameReservation::release() {
  if (keeper_ == nullptr) return;
  keeper_->drop(id_);
  const std::uint64_t tag = keeper_->tag();
  keeper_ = nullptr;
  const Fd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  // Only while it is still this one's (a writer that judged it abandoned may have made its own).
  const auto text = read_lease(folder.get(), file_);
  const std::optional<LeaseHolder> holder = lease_holder(text.value_or(std::string()));
  if (holder && holder->tag == tag && holder->writer == this_writer()) ::unlinkat(folder.get(), file_.c_str(), 0);
}

std::expected<NameReservation, int> reserve_name(const std::filesystem::path& folder, std::string_view part,
                                                 LeaseKeeper& keeper, LeaseObserver& observer) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno);
  const std::string file = reservation_file_name(part);
  const auto dirId = identity_of(dir.get());
  const std::string key = fmt::format("{}:{}/{}", dirId ? dirId->device : 0, dirId ? dirId->inode : 0, file);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Fd fd(::openat(dir.get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
      if (!write_all(fd.get(), lease_text(this_writer(), keeper.tag(), 0))) {
        const int error = errno != 0 ? errno : EIO;
        ::unlinkat(dir.get(), file.c_str(), 0);
        return std::unexpected(error);
      }
      NameReservation held;
      held.folder_ = folder;
      held.file_ = file;
      held.id_ = keeper.adopt(dir.get(), file);
      held.keeper_ = &keeper;
      return held;
    }
    if (errno != EEXIST) return std::unexpected(errno);
    struct stat st{};
    if (::fstatat(dir.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(EEXIST);
    switch (reservation_holder(read_lease(dir.get(), file), st, key, keeper, observer)) {
      case Holder::Lives:
        return std::unexpected(EEXIST);
      case Holder::Undecided:
        return std::unexpected(EAGAIN);
      case Holder::Gone:
        break;
    }
    ::unlinkat(dir.get(), file.c_str(), 0);
    observer.forget(key);
  }
  return std::unexpected(EEXIST);
}

std::expected<ReservedName, int> reserve_free_name(const std::filesystem::path& folder, std::string_view wanted,
                                                   const std::function<std::string(std::string_view)>& part_of,
                                                   const std::function<bool(std::string_view)>& in_use,
                                                   LeaseKeeper& keeper, LeaseObserver& observer,
                                                   UndecidedName undecided) {
  ReservedName chosen;
  bool wait = false;
  chosen.name = output::distinct_name(wanted, [&](std::string_view name) {
    if (wait) return false;  // the choice has stopped
    auto held = reserve_name(folder, part_of(name), keeper, observer);
    if (!held && held.error() == EAGAIN) {
      wait = undecided == UndecidedName::Wait;
      return !wait;
    }
    if (!held && held.error() == EEXIST) return true;
    // Reserved first, then looked for among the files: a writer that made its files and gave its
    // reservation up is seen by them.
    if (in_use(name)) return true;
    if (held) chosen.reservation = std::move(*held);
    return false;
  });
  if (wait) return std::unexpected(EAGAIN);
  return chosen;
}

}  // namespace tq::files
