/*
 * Keeps lease files in folders renewed, and judges whether the writer of a leased folder is gone.
 * A thread in `LeaseKeeper` rewrites each kept lease with a rising counter; a `LeaseObserver`
 * elsewhere remembers, per key, the text last seen and since when. Only a change of text counts as
 * a sign of life, so the clocks of two machines are never compared. `leased_folder_gone` brings
 * lock, process id and lease together for one verdict.
 */
#include "core/files/station_lease.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "core/files/file_identity.hpp"
#include "core/files/writer_name.hpp"

namespace tq::files {
namespace {

std::uint64_t random_tag() {
  std::random_device random;
  return (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

/// Whether the path (links followed, as the folder was opened) still names the folder held open.
bool path_reaches(const std::filesystem::path& path, int folderFd) {
  // A failed stat on either side counts as not reaching the folder.
  struct stat held{}, named{};
  return ::fstat(folderFd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && same_entry(held, named);
}

}  // namespace

std::uint64_t new_lease_tag() { return random_tag(); }

// Only the part before the first space is read, so the counter plays no role in who holds the
// lease. A field without a host gives none, since a pid alone names no process across machines.
std::optional<LeaseHolder> lease_holder(std::string_view text) {
  // "{pid}-{host}-{tag} …"
  const auto field = read_tagged_writer_field(text.substr(0, text.find(' ')));
  if (!field || !field->writer.host) return std::nullopt;
  return LeaseHolder{WriterIdentity{*field->writer.host, field->writer.pid}, field->tag};
}

// By prefix, so the temporary names that `write_lease` derives from a lease name match too.
bool is_lease_name(std::string_view name) { return name.starts_with(kLeaseName); }

std::string lease_text(const WriterIdentity& keeper, std::uint64_t tag, std::uint64_t counter) {
  return fmt::format("{} {}\n", writer_field(keeper, tag), counter);
}

// Written under a temporary name and renamed, so a reader meets the old text or the new one, never
// half of one. Returns 0 or the errno.
int write_lease(int folderFd, std::string_view name, std::string_view text) {
  const std::string temp = fmt::format("{}.{:016x}.tmp", name, random_tag());
  const Fd fd(::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return errno;
  if (!write_all(fd.get(), text)) {
    // Kept before the unlink can overwrite errno; a 0 here would read as success.
    const int error = errno != 0 ? errno : EIO;
    ::unlinkat(folderFd, temp.c_str(), 0);
    return error;
  }
  if (::renameat(folderFd, temp.c_str(), folderFd, std::string(name).c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folderFd, temp.c_str(), 0);
    return error;
  }
  return 0;
}

std::optional<std::string> read_lease(int folderFd, std::string_view name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO of that name; the check below then turns away
  // whatever is not a regular file.
  const Fd fd(::openat(folderFd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::array<char, 256> buf{};
  const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

LeaseKeeper::~LeaseKeeper() {
  {
    // Set under the mutex so that `run` cannot miss it between its check and its wait; released
    // before the join, because the thread needs the mutex to finish.
    const std::lock_guard hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LeaseKeeper::set_period(std::chrono::milliseconds renew) {
  const std::lock_guard hold(mutex_);
  renew_ = renew;
}

LeaseKeeper::LeaseKeeper(std::chrono::milliseconds renew) : tag_(random_tag()), renew_(renew) {}

std::uint64_t LeaseKeeper::add(Fd folder, std::string name, std::filesystem::path path) {
  const std::lock_guard hold(mutex_);
  const std::uint64_t id = next_++;
  kept_.insert_or_assign(id, Kept{std::move(folder), std::move(name), 0, std::move(path), false});
  // The thread starts with the first lease, and its first renewal comes one full period later.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  return id;
}

std::expected<std::uint64_t, int> LeaseKeeper::keep(const std::filesystem::path& folder, std::string name) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  // The first lease is written before it is registered, so a failure leaves nothing to renew. It
  // carries counter 0; the first renewal writes 1.
  if (const int error = write_lease(fd.get(), name, lease_text(this_writer(), tag_, 0)); error != 0) {
    return std::unexpected(error);
  }
  return add(std::move(fd), std::move(name), folder);
}

std::uint64_t LeaseKeeper::adopt(int folderFd, std::string name) {
  // Works on a duplicate, so the caller keeps its own descriptor. Without a path the lease is
  // never marked lost, and none is written before the first renewal.
  return add(Fd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)), std::move(name));
}

void LeaseKeeper::drop(std::uint64_t id) {
  const std::lock_guard hold(mutex_);
  // A round of renewals holds the mutex throughout, so no renewal of this lease follows once this
  // returns. The lease file itself stays.
  kept_.erase(id);
}

void LeaseKeeper::renew_all() {
  const WriterIdentity self = this_writer();
  const std::lock_guard hold(mutex_);
  // A renewal that fails (a share gone for a while) is tried again at the next round: the lease
  // only lapses when none gets through for the whole lease time.
  for (auto& [id, kept] : kept_) {
    // Renewed through the folder held open only while its path still leads there: a share
    // unmounted under the station (lazily, its descriptors still working) or gone must not keep
    // the lease alive, or the others would never take back what this station can no longer print.
    if (!kept.lost && !kept.path.empty()) kept.lost = !path_reaches(kept.path, kept.folder.get());
    // `lost` stays set for later rounds, even if the path leads back to the folder.
    if (kept.lost) continue;
    (void)write_lease(kept.folder.get(), kept.name, lease_text(self, tag_, ++kept.counter));
  }
}

bool LeaseKeeper::lost(std::uint64_t id) const {
  const std::lock_guard hold(mutex_);
  const auto it = kept_.find(id);
  return it != kept_.end() && it->second.lost;
}

void LeaseKeeper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, renew_, [this] { return stop_; })) return;
    // `renew_all` takes the same mutex, so holding it here would deadlock.
    lock.unlock();
    renew_all();
    lock.lock();
  }
}

LeaseObserver::LeaseObserver(std::chrono::milliseconds lease, MonotonicClock clock)
    : lease_(lease), clock_(std::move(clock)) {}

void LeaseObserver::set_lease(std::chrono::milliseconds lease) {
  const std::lock_guard hold(mutex_);
  lease_ = lease;
}

void LeaseObserver::set_clock(MonotonicClock clock) {
  const std::lock_guard hold(mutex_);
  clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point LeaseObserver::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// With a lease of 30 s, a text first seen at 0 s has not lapsed at 29 s but has at 30 s; if it
// changes at 20 s, it lapses at 50 s. A missing lease is a content like any other and lapses the
// same way.
bool LeaseObserver::lapsed(const std::string& key, const std::optional<std::string>& content) {
  const std::lock_guard hold(mutex_);
  const auto at = now();
  const auto [it, fresh] = seen_.try_emplace(key, Seen{content, at});
  if (fresh) return false;
  if (it->second.content != content) {
    // Only a change seen here sets `renewed`; a first sight proves no living writer.
    it->second = Seen{content, at, true};
    return false;
  }
  return at - it->second.since >= lease_;
}

bool LeaseObserver::seen_renewed(const std::string& key) {
  const std::lock_guard hold(mutex_);
  const auto it = seen_.find(key);
  return it != seen_.end() && it->second.renewed;
}

void LeaseObserver::mark_gone(std::string_view leaseText) {
  const auto holder = lease_holder(leaseText);
  if (!holder) return;
  const std::lock_guard hold(mutex_);
  // Kept by host and tag, so a text of the same holder with another counter is recognised too.
  gone_.emplace(holder->writer.host, holder->tag);
}

bool LeaseObserver::known_gone(std::string_view leaseText) {
  const auto holder = lease_holder(leaseText);
  if (!holder) return false;
  const std::lock_guard hold(mutex_);
  return gone_.contains({holder->writer.host, holder->tag});
}

void LeaseObserver::forget(const std::string& key) {
  const std::lock_guard hold(mutex_);
  seen_.erase(key);
}

bool leased_folder_gone(int folderFd, const struct stat& st, const NamedWriter& writer, LeaseObserver& observer,
                        const std::string& key) {
  // A lock only says something where it is held: free through this mount may be held through
  // another one.
  if (probe_lock(folderFd) == LockState::Held) {
    // Starts the count afresh: time watched before the lock was seen held must not count once it
    // is free.
    observer.forget(key);
    return false;
  }
  const auto lease = read_lease(folderFd, kLeaseName);
  bool gone = false;
  // On this host the process can be asked for directly, with no lease time to wait out. A name
  // without a host falls to the lease.
  if (writer.host && *writer.host == this_writer().host && writer.pid > 0) {
    observer.forget(key);
    gone = process_gone_since(writer.pid, st.st_mtim);
  } else {
    gone = observer.lapsed(key, lease);
  }
  if (gone && lease) observer.mark_gone(*lease);
  return gone;
}

}  // namespace tq::files
