#include "app/automation/hotfolder/hotfolder_claim.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>

#include "core/files/atomic_file.hpp"
#include "core/files/staged_file.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStationName = "station";

/// A folder made when missing; the error number, 0 when it is there.
int make_folder(const fs::path& p) {
  if (::mkdir(p.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

InputClaims::~InputClaims() {
  for (auto& [watch, station] : stations_) ::rmdir(station.folder.c_str());  // only when empty
}

std::expected<const InputClaims::Station*, int> InputClaims::station_for(const fs::path& watchDir) {
  const std::string key = watchDir.lexically_normal().string();
  if (const auto it = stations_.find(key); it != stations_.end()) {
    struct stat st{};
    if (::stat(it->second.folder.c_str(), &st) == 0) return &it->second;
    stations_.erase(it);  // removed under us: made anew
  }
  const fs::path processing = watchDir / kProcessingFolder;
  if (const int error = make_folder(processing); error != 0) return std::unexpected(error);
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    const fs::path folder = processing / files::part_file_name(kStationName, files::this_writer(), tag);
    if (::mkdir(folder.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    files::Fd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A share without locks still has the station's identity in the name to keep it.
    if (lock) (void)::flock(lock.get(), LOCK_EX | LOCK_NB);
    return &stations_.insert_or_assign(key, Station{folder, std::move(lock)}).first->second;
  }
  return std::unexpected(EEXIST);
}

std::expected<fs::path, InputClaims::Refused> InputClaims::claim(const fs::path& watchDir, const fs::path& input) {
  const std::lock_guard hold(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto station = station_for(watchDir);
    if (!station) return std::unexpected(Refused{ClaimRefusal::NotClaimable, station.error()});
    const fs::path claimed = (*station)->folder / input.filename();
    // The one atomic step: of two stations renaming the same entry, only one finds it.
    if (::rename(input.c_str(), claimed.c_str()) == 0) return claimed;
    const int error = errno;
    if (error != ENOENT) return std::unexpected(Refused{ClaimRefusal::NotClaimable, error});
    struct stat st{};
    if (::lstat(input.c_str(), &st) == 0) {
      // The input is there, so the station folder was removed under us: made anew.
      stations_.erase(watchDir.lexically_normal().string());
      continue;
    }
    return std::unexpected(Refused{taken_elsewhere(watchDir, input.filename()) ? ClaimRefusal::Gone : ClaimRefusal::Missing,
                                   error});
  }
  return std::unexpected(Refused{ClaimRefusal::NotClaimable, ENOENT});
}

bool InputClaims::taken_elsewhere(const fs::path& watchDir, const fs::path& name) {
  struct stat st{};
  for (const char* settled : {"done", "failed"}) {
    if (::lstat((watchDir / settled / name).c_str(), &st) == 0) return true;
  }
  const fs::path processing = watchDir / kProcessingFolder;
  for (const std::string& station : files::names_in(processing)) {
    if (::lstat((processing / station / name).c_str(), &st) == 0) return true;
  }
  return false;
}

bool InputClaims::give_back(const fs::path& watchDir, const fs::path& claimed) {
  return files::rename_no_replace(claimed, watchDir / claimed.filename()) == 0;
}

void InputClaims::release_abandoned(const fs::path& watchDir, const SettleOutputs& settle) {
  std::optional<std::vector<files::FileIdentity>> keep;
  const fs::path processing = watchDir / kProcessingFolder;
  for (const std::string& name : files::names_in(processing)) {
    const auto writer = files::part_file_writer(name);
    if (!writer) continue;
    const fs::path folder = processing / name;
    const files::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) continue;
    // Held: its station is running. A share that cannot lock leaves the identity to decide.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    if (!files::part_file_writer_gone(*writer, st)) continue;
    for (const std::string& input : files::names_in(folder)) {
      const fs::path claimed = folder / input;
      // Settled in this very step: a set that the gone station published moves its input now.
      if (!keep) keep = settle ? settle() : std::vector<files::FileIdentity>{};
      const auto now = files::identity_of(claimed);
      if (!now || std::ranges::find(*keep, *now) != keep->end()) continue;
      (void)give_back(watchDir, claimed);
    }
    ::rmdir(folder.c_str());  // only once empty
  }
}

}  // namespace tq::automation
