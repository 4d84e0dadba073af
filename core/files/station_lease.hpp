#pragma once
// A lease that shows, on a shared folder itself, that the process that keeps it lives: a small
// file whose content the keeper rewrites every few seconds (a counter after its writer's
// identity, written as a temporary file renamed over the lease). Another process counts the keeper
// gone only once the content it reads has stayed the same for the lease time, measured on its own
// monotonic clock over its own successive reads: no two machines' clocks are compared, and no
// modification time or cached attribute is trusted. This holds through any number of mounts, PID
// namespaces and machines, where a lock taken through one mount may be free through another.
// docs/folders.md tells the rules as a whole. Knows nothing of what the leased folder holds.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/files/fd.hpp"
#include "core/files/writer_identity.hpp"

namespace tq::files {

/// The lease's name in the folder it keeps (and the prefix of its temporary names there).
inline constexpr std::string_view kLeaseName = ".tessaran-lease";

/// Whether a name in a leased folder is the lease or one of its temporary names.
bool is_lease_name(std::string_view name);

/// How long a lease must stay unchanged before its keeper counts as gone, and how often a keeper
/// renews it. The lease time is many renewals long, so that a busy machine or a slow share that
/// delays a renewal or two does not make a living keeper look gone.
struct LeaseTiming {
  std::chrono::milliseconds lease{30'000};
  std::chrono::milliseconds renew{3'000};
};

/// The lease's text: the keeper's field (writer_name.hpp), the lease's tag and the renewal
/// counter, "{pid}-{host}-{tag} {counter}\n".
std::string lease_text(const WriterIdentity& keeper, std::uint64_t tag, std::uint64_t counter);

/// Who holds a lease, as its text tells (the first word of `lease_text`).
struct LeaseHolder {
  WriterIdentity writer;
  std::uint64_t tag = 0;
};
std::optional<LeaseHolder> lease_holder(std::string_view text);

/// Writes the lease `name` into the folder held open as `folderFd`: a temporary file renamed over
/// it. 0, or the error number.
int write_lease(int folderFd, std::string_view name, std::string_view text);

/// What the lease `name` of the folder held open says now, read through a fresh open (no link
/// followed, never waiting on a named pipe); none when it is not there or cannot be read.
std::optional<std::string> read_lease(int folderFd, std::string_view name);

/// Keeps leases renewed, on a thread of its own (started with the first lease), whatever the
/// threads that made them are busy with. Every lease of one keeper carries its one tag, so that a
/// keeper found gone by one of its leases is known gone by the others too.
class LeaseKeeper {
 public:
  explicit LeaseKeeper(std::chrono::milliseconds renew = LeaseTiming{}.renew);
  ~LeaseKeeper();
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  /// Sets the renewal period (before the first lease is kept).
  void set_period(std::chrono::milliseconds renew);
  /// The tag in this keeper's lease texts.
  std::uint64_t tag() const { return tag_; }
  /// Writes the lease `name` in `folder` now and keeps renewing it while `folder` still names the
  /// folder opened here: its number here, or the error number of the first write. Once the path
  /// reaches another folder or none (its share unmounted or gone), the lease is renewed no more,
  /// so that the other stations see it lapse; `lost` tells it.
  std::expected<std::uint64_t, int> keep(const std::filesystem::path& folder, std::string name);
  /// Keeps renewing a lease that the caller has made itself (`lease_text` with `tag()`, counter 0)
  /// as `name` in the folder held open as `folderFd` (a descriptor of the caller's, duplicated):
  /// its number here.
  std::uint64_t adopt(int folderFd, std::string name);
  /// Stops renewing the lease of that number (the file stays for the caller to remove).
  void drop(std::uint64_t id);
  /// Renews every lease once, now.
  void renew_all();
  /// Whether the lease of that number is no longer renewed because its folder's path stopped
  /// reaching the folder it was made in.
  bool lost(std::uint64_t id) const;

 private:
  struct Kept {
    Fd folder;
    std::string name;
    std::uint64_t counter = 0;
    std::filesystem::path path = {};  // the folder's path, when renewals go by it (`keep`)
    bool lost = false;
  };
  void run();
  std::uint64_t add(Fd folder, std::string name, std::filesystem::path path = {});
  const std::uint64_t tag_;
  std::chrono::milliseconds renew_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Kept> kept_;
  std::thread thread_;
};

/// A fresh random tag, for a lease made by its caller.
std::uint64_t new_lease_tag();

/// A monotonic clock for the observer (injected by tests).
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

/// Watches other keepers' leases: each by a key of the caller's (e.g. the leased folder's name),
/// with the content read at each look and the moment, on this process's monotonic clock, that
/// content was first seen.
class LeaseObserver {
 public:
  explicit LeaseObserver(std::chrono::milliseconds lease = LeaseTiming{}.lease, MonotonicClock clock = {});
  void set_lease(std::chrono::milliseconds lease);
  void set_clock(MonotonicClock clock);
  /// Whether the lease known as `key`, read now as `content` (none: not there or unreadable),
  /// has lapsed: it has read the same (or stayed missing) for the lease time. The first look at a
  /// key starts its count.
  bool lapsed(const std::string& key, const std::optional<std::string>& content);
  /// Whether the lease known as `key` has been seen to change since this observer first looked
  /// at it: its keeper lived then.
  bool seen_renewed(const std::string& key);
  /// Forgets a key (its keeper lives by other proof, or its folder has gone).
  void forget(const std::string& key);

  /// Remembers that the keeper of this lease text was found gone (by the folder it kept), so that
  /// what else it holds (the names it reserved) is judged at once.
  void mark_gone(std::string_view leaseText);
  /// Whether the keeper of this lease text was found gone.
  bool known_gone(std::string_view leaseText);

 private:
  struct Seen {
    std::optional<std::string> content;
    std::chrono::steady_clock::time_point since;
    bool renewed = false;
  };
  std::chrono::steady_clock::time_point now() const;
  std::chrono::milliseconds lease_;
  MonotonicClock clock_;
  std::mutex mutex_;
  std::map<std::string, Seen> seen_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> gone_;  // (host, tag) of keepers found gone
};

/// Whether the keeper of the leased folder held open as `folderFd` (metadata `st`, named by its
/// keeper's `writer`) is gone, by the one rule of leased folders:
/// - its lock held (this machine, through this mount): it lives;
/// - of this very PID namespace of this kernel: its pid tells at once (no process has it, or the one
///   that has it started after the folder last changed: also this process, for a folder not
///   `own`);
/// - else: its lease (`kLeaseName` in the folder) has lapsed on `observer`'s clock, under `key`.
bool leased_folder_gone(int folderFd, const struct stat& st, const NamedWriter& writer, LeaseObserver& observer,
                        const std::string& key);

}  // namespace tq::files
