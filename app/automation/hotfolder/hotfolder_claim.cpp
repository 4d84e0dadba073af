#include "app/automation/hotfolder/hotfolder_claim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files/folder_entry.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/writer_identity.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStationName = "station";

/// The watch folder with the links of its path resolved (the operator's), so that only the
/// folders below it are judged; as it is when that fails.
fs::path resolved_watch(const fs::path& watchDir) {
  std::error_code ec;
  fs::path out = fs::canonical(watchDir, ec);
  return ec ? watchDir : out;
}

/// Whether the folder held open still has its name (it was not removed or renamed meanwhile).
bool still_named(int fd, const fs::path& path) {
  struct stat own{}, named{};
  return ::fstat(fd, &own) == 0 && own.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         files::same_entry(own, named);
}

/// Whether anything has the name in the folder held open (links not followed).
bool entry_there(int folder, const std::string& name) {
  struct stat st{};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Whether the input `name` of the station folder held open as `station` is a second name of a
/// file that has another name `name` in the watch folder, "done", "failed" or another station's
/// folder: what a move through a share without renameat2 (a second name made, then the first one
/// removed) leaves when it is cut off between the two, its share gone or its station killed. That
/// name is no input of the station's, and handed back it would be printed a second time. Told by
/// `files::two_names_of_one_file`: a share such as sshfs gives each name of one file an inode
/// number of its own and counts one link for each.
bool second_name_of_claimed(int station, const fs::path& watch, const std::string& name) {
  const bool inodesKept = files::keeps_inode_numbers(station);
  const auto same_there = [&](int folder) {
    return files::two_names_of_one_file(station, name.c_str(), folder, name.c_str(), inodesKept);
  };
  for (const char* settled : {"", "done", "failed"}) {
    if (const auto folder = files::open_folder(watch / settled); folder && same_there(folder->get())) return true;
  }
  const auto processing = files::open_folder(watch / kProcessingFolder);
  if (!processing) return false;
  const auto own = files::identity_of(station);
  for (const std::string& other : files::names_in(processing->get())) {
    const files::Fd folder(::openat(processing->get(), other.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    const auto id = files::identity_of(folder.get());
    if (own && id && id->device == own->device && id->inode == own->inode) continue;
    if (same_there(folder.get())) return true;
  }
  return false;
}

/// Why a folder that the share would not make is not there: a share answering "File exists" for
/// a folder it does not have (sshfs when it is out of inodes) is full. One text whatever the share
/// tells of its free room at the moment, so that it is told once.
std::string not_made_text() { return "the share is full: no folder can be made there"; }

/// A station folder (a real folder of this user below "processing") to make: `make_real_folder`
/// with the error told apart.
std::expected<files::Fd, WatchFolderError> real_folder(const fs::path& folder) {
  // Made here first so that a folder that cannot be made tells the system's cause alone.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(WatchFolderError{false, files::error_text(errno)});
  // Neither made nor there (a full share through sshfs answers "File exists"): nothing planted.
  if (struct stat st{}; ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    return std::unexpected(WatchFolderError{false, not_made_text()});
  }
  auto real = files::make_real_folder(folder);
  if (!real) return std::unexpected(WatchFolderError{true, std::move(real.error())});
  return std::move(*real);
}

/// What a station folder held open holds besides its lease: its inputs.
std::vector<std::string> inputs_in(int station) {
  return files::names_in(station, [](std::string_view n) { return !files::is_lease_name(n); });
}

/// Removes the lease of a station folder held open that holds nothing else; whether it held
/// nothing else (and may go).
bool drop_lease_when_empty(int station) {
  if (!inputs_in(station).empty()) return false;
  for (const std::string& lease : files::names_in(station, files::is_lease_name)) ::unlinkat(station, lease.c_str(), 0);
  return true;
}

InputClaims::Refused refusal_of(const WatchFolderError& e) {
  return {e.planted ? ClaimRefusal::Planted : ClaimRefusal::NotClaimable, e.text};
}

}  // namespace

std::expected<files::Fd, WatchFolderError> watch_subfolder(const fs::path& watchDir, const char* name) {
  return real_folder(resolved_watch(watchDir) / name);
}

std::optional<std::string> planted_watch_subfolder(const fs::path& watchDir) {
  const fs::path watch = resolved_watch(watchDir);
  for (const char* sub : {kProcessingFolder, "done", "failed"}) {
    struct stat st{};
    if (::lstat((watch / sub).c_str(), &st) != 0) continue;  // made when it is needed
    if (auto real = files::make_real_folder(watch / sub); !real) return std::move(real.error());
  }
  return std::nullopt;
}

std::expected<files::Fd, std::string> open_watch_folder(const fs::path& watchDir) {
  files::Fd fd(::open(watchDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(files::error_text(errno));
  return fd;
}

InputClaims::~InputClaims() {
  for (auto& [watch, station] : stations_) {
    keeper_.drop(station.lease);
    // Only once it holds no input any more: a station folder with inputs keeps its lease, which
    // then lapses, and another station (or this one's next start) gives them back.
    if (drop_lease_when_empty(station.fd.get())) ::rmdir(station.folder.c_str());
  }
}

void InputClaims::set_lease_timing(files::LeaseTiming timing) {
  keeper_.set_period(timing.renew);
  observer_.set_lease(timing.lease);
}

void InputClaims::set_clock(files::MonotonicClock clock) { observer_.set_clock(std::move(clock)); }

files::FolderKey InputClaims::watch_key(const fs::path& watchDir) { return files::folder_key(watchDir); }

bool InputClaims::own_station(const std::string& name) const {
  return std::ranges::any_of(stations_, [&](const auto& kv) { return kv.second.folder.filename() == name; });
}

void InputClaims::finished(const fs::path& claimedAt) {
  const std::lock_guard hold(mutex_);
  working_.erase(claimedAt.string());
}

InputClaims::Hold InputClaims::still_held(const fs::path& claimedAt, const files::FileIdentity& claimed) {
  const auto now = files::found_identity_of(claimedAt);
  if (!now) {
    struct stat processing{};
    if (::stat(claimedAt.parent_path().parent_path().c_str(), &processing) != 0) return Hold::Unreachable;
    const auto folder = files::open_folder(claimedAt.parent_path());
    const bool renamed = folder && std::ranges::any_of(files::names_in(folder->get()), [&](const std::string& name) {
                           const auto other = files::identity_at(folder->get(), name.c_str());
                           return other && files::same_entry(*other, claimed);
                         });
    return renamed ? Hold::Renamed : Hold::Taken;
  }
  return files::same_file(claimed, *now) ? Hold::Ours : Hold::Changed;
}

std::expected<const InputClaims::Station*, InputClaims::Refused> InputClaims::station_for(const fs::path& watchDir) {
  const files::FolderKey key = watch_key(watchDir);
  if (const auto it = stations_.find(key); it != stations_.end()) {
    if (still_named(it->second.fd.get(), it->second.folder)) return &it->second;
    keeper_.drop(it->second.lease);
    stations_.erase(it);  // removed under us: made anew
  }
  const auto processing = watch_subfolder(watchDir, kProcessingFolder);
  if (!processing) return std::unexpected(refusal_of(processing.error()));
  const fs::path parent = resolved_watch(watchDir) / kProcessingFolder;
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    const std::string name = files::part_file_name(kStationName, files::this_writer(), tag);
    // A fresh name: never a folder that someone else made.
    if (::mkdirat(processing->get(), name.c_str(), 0777) != 0) {
      const int error = errno;
      if (error == EEXIST && entry_there(processing->get(), name)) continue;
      return std::unexpected(Refused{ClaimRefusal::NotClaimable, error == EEXIST ? not_made_text()
                                                                                 : files::error_text(error)});
    }
    const fs::path folder = parent / name;
    auto made = files::make_real_folder(folder);
    if (!made) return std::unexpected(Refused{ClaimRefusal::Planted, std::move(made.error())});
    // The lease tells every other station, through whichever mount and on whichever machine,
    // that this one lives; the lock tells it at once to stations of this machine that see it.
    // One that probes the new folder meanwhile holds the lock for a moment: waited for. A file
    // system without locks has the lease alone.
    (void)files::lock_entry(made->get());
    const auto lease = keeper_.keep(folder, std::string(files::kLeaseName));
    if (!lease) {
      ::rmdir(folder.c_str());
      return std::unexpected(Refused{ClaimRefusal::NotClaimable, files::error_text(lease.error())});
    }
    if (!still_named(made->get(), folder)) {
      keeper_.drop(*lease);
      continue;
    }
    return &stations_.insert_or_assign(key, Station{folder, std::move(*made), *lease}).first->second;
  }
  return std::unexpected(Refused{ClaimRefusal::NotClaimable, files::error_text(EEXIST)});
}

std::expected<fs::path, InputClaims::Refused> InputClaims::claim(const fs::path& watchDir, const fs::path& input) {
  const std::lock_guard hold(mutex_);
  const std::string name = input.filename().string();
  auto watch = open_watch_folder(watchDir);
  if (!watch) return std::unexpected(Refused{ClaimRefusal::NotClaimable, std::move(watch.error())});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto station = station_for(watchDir);
    if (!station) return std::unexpected(station.error());
    // The one atomic step: of two stations renaming the same entry, only one finds it; never
    // over an input of that name that the station's folder holds still. Into the station's own
    // folder, where no one else makes names (claims are made under the mutex held here), so one
    // rename even where the share has no rename without replace: a link and a removal would leave
    // the input with two names, in the watch folder and here, to a station stopped between them.
    const int error = files::rename_into_own_folder_at(watch->get(), name, (*station)->fd.get(), name);
    if (error == 0) {
      working_.insert_or_assign(((*station)->folder / name).string(), files::identity_at((*station)->fd.get(), name.c_str()));
      return (*station)->folder / name;
    }
    if (error == EEXIST) {
      return std::unexpected(Refused{ClaimRefusal::Occupied,
                                     fmt::format("an input of this name is still in \"{}\"; this one waits until it "
                                                 "has gone on",
                                                 (*station)->folder.string())});
    }
    if (error != ENOENT) return std::unexpected(Refused{ClaimRefusal::NotClaimable, files::error_text(error)});
    if (!still_named((*station)->fd.get(), (*station)->folder)) {
      // The station folder was removed under us: made anew. Only the folder itself tells: a
      // share that caches its entries still shows an input that another station has just taken.
      if (const auto it = stations_.find(watch_key(watchDir)); it != stations_.end()) {
        keeper_.drop(it->second.lease);
        stations_.erase(it);
      }
      continue;
    }
    return std::unexpected(Refused{taken_elsewhere(watchDir, name) ? ClaimRefusal::Gone : ClaimRefusal::Missing,
                                   files::error_text(error)});
  }
  return std::unexpected(Refused{ClaimRefusal::NotClaimable, files::error_text(ENOENT)});
}

std::vector<std::string> InputClaims::take_notices() {
  const std::lock_guard hold(mutex_);
  return std::exchange(notices_, {});
}

bool InputClaims::taken_elsewhere(const fs::path& watchDir, const fs::path& name) {
  const fs::path watch = resolved_watch(watchDir);
  const std::string entry = name.filename().string();
  for (const char* settled : {"done", "failed"}) {
    if (const auto folder = files::open_folder(watch / settled); folder && entry_there(folder->get(), entry)) return true;
  }
  const auto processing = files::open_folder(watch / kProcessingFolder);
  if (!processing) return false;
  for (const std::string& station : files::names_in(processing->get())) {
    files::Fd folder(::openat(processing->get(), station.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder && entry_there(folder.get(), entry)) return true;
  }
  return false;
}

bool InputClaims::give_back(const fs::path& watchDir, const fs::path& claimed) {
  const auto station = files::open_folder(claimed.parent_path());
  const auto watch = open_watch_folder(watchDir);
  if (!station || !watch) return false;
  const std::string name = claimed.filename().string();
  return files::rename_no_replace_at(station->get(), name, watch->get(), name) == 0;
}

void InputClaims::release_abandoned(const fs::path& watchDir, const SettleOutputs& settle) {
  // Listed as the folder it is, never through a link.
  const auto processing = files::open_folder(resolved_watch(watchDir) / kProcessingFolder);
  if (!processing) return;
  const auto watch = open_watch_folder(watchDir);
  if (!watch) return;
  const auto processingId = files::identity_of(processing->get());
  const std::lock_guard hold(mutex_);
  std::optional<std::vector<files::FileMove>> keep;
  const auto kept = [&](int folder, const fs::path& folderPath, const std::string& input) {
    // Settled in this very step: a set that published it moves it now, or will. Asked by the path
    // the set recorded (the file there is the one recorded, as the move judges it; a share may
    // number it anew meanwhile), and by what the file is (a journal written through another path
    // to the folder).
    if (!keep) keep = settle ? settle() : std::vector<files::FileMove>{};
    const auto now = files::identity_at(folder, input.c_str());
    return !now || std::ranges::any_of(*keep, [&](const files::FileMove& k) {
             const bool here = k.from.filename() == input &&
                               (k.from.parent_path() == folderPath || files::same_folder(k.from.parent_path(), folderPath));
             return here || (k.identity && files::same_file(*k.identity, *now));
           });
  };
  // This station's own folder holds only what its jobs work on: an input of a job under way also
  // when it was renamed meanwhile (that job does not print it under its old name, and gives it
  // back once it is over).
  const auto worked_on = [&](int folder, const std::string& input) {
    const auto now = files::identity_at(folder, input.c_str());
    return now && std::ranges::any_of(working_, [&](const auto& w) {
             return w.second && files::same_entry(*w.second, *now);
           });
  };
  if (const auto own = stations_.find(watch_key(watchDir)); own != stations_.end()) {
    const Station& station = own->second;
    for (const std::string& input : inputs_in(station.fd.get())) {
      if (working_.contains((station.folder / input).string()) || worked_on(station.fd.get(), input) ||
          kept(station.fd.get(), station.folder, input)) {
        continue;
      }
      if (second_name_of_claimed(station.fd.get(), resolved_watch(watchDir), input)) {
        ::unlinkat(station.fd.get(), input.c_str(), 0);
        continue;
      }
      (void)files::rename_no_replace_at(station.fd.get(), input, watch->get(), input);
    }
  }
  for (const std::string& name : files::names_in(processing->get())) {
    const auto writer = files::part_file_writer(name);
    if (!writer || own_station(name)) continue;
    const files::Fd folder(::openat(processing->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Watched by what it is: the processing folder on the disk and the station's name (its tag
    // tells one start from another).
    const std::string key = fmt::format("{}:{}/{}", processingId ? processingId->device : 0,
                                        processingId ? processingId->inode : 0, name);
    if (!files::leased_folder_gone(folder.get(), st, *writer, observer_, key)) continue;
    for (const std::string& input : inputs_in(folder.get())) {
      if (kept(folder.get(), resolved_watch(watchDir) / kProcessingFolder / name, input)) continue;
      if (second_name_of_claimed(folder.get(), resolved_watch(watchDir), input)) {
        ::unlinkat(folder.get(), input.c_str(), 0);
        continue;
      }
      (void)files::rename_no_replace_at(folder.get(), input, watch->get(), input);
    }
    // Its lease goes with it once it holds nothing more; a station that still lives (it was slow)
    // makes its folder anew at its next claim.
    if (drop_lease_when_empty(folder.get()) && ::unlinkat(processing->get(), name.c_str(), AT_REMOVEDIR) == 0) {
      observer_.forget(key);
    }
  }
}

}  // namespace tq::automation
