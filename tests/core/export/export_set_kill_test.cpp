// A re-export over an earlier export of the same names, in a child process (export_kill_child with
// another seed, so other bytes under the same names), killed with SIGKILL at many points of its
// writing and publishing, or run out of disk space on a small tmpfs: after the folder's sets are
// rolled forward, as the next start or export into the folder does, the folder holds either the
// whole earlier set or the whole new one, byte for byte, and nothing else.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/files/atomic_file.hpp"
#include "core/files/file_set.hpp"
#include "tests/core/export/export_kill_support.hpp"
#include "tests/support/test_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq::testing;
using Files = std::map<std::string, std::string>;

const char* const kSeeds[2] = {"11", "12"};

/// The two sets, each exported whole into a folder of its own.
struct TwoSets {
  Files set[2];
  explicit TwoSets(const ScratchDir& dir) {
    for (int k = 0; k < 2; ++k) {
      const fs::path ref = dir.file(fmt_ref(k));
      fs::create_directories(ref);
      EXPECT_EQ(spawn_export(ref, kSeeds[k]).wait(), 0);
      set[k] = folder_files(ref);
    }
  }
  static std::string fmt_ref(int k) { return "reference" + std::to_string(k); }
};

void put_files(const fs::path& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
}

/// What the next start does with the folder: the sets a crash cut off finished, the temporary
/// files of ended writers removed.
void next_start(const fs::path& dir) { (void)tq::files::settle_folder(dir); }

TEST(ExportSetKill, AKilledReExportLeavesTheWholeOldSetOrTheWholeNewOne) {
  ScratchDir dir;
  const TwoSets refs(dir);
  ASSERT_EQ(refs.set[0].size(), 3u * 4u + 1u);
  ASSERT_EQ(refs.set[1].size(), refs.set[0].size());
  // The same names; the sheets and the preview differ (the cut files are the same in both).
  for (const auto& [name, bytes] : refs.set[0]) {
    ASSERT_TRUE(refs.set[1].contains(name)) << name;
    if (!name.ends_with(".pdf") && !name.ends_with(".png")) continue;
    ASSERT_TRUE(refs.set[1].at(name) != bytes) << name << " is the same in both sets";
  }
  const fs::path out = dir.file("out");
  fs::create_directories(out);
  put_files(out, refs.set[0]);
  const int changes = changes_of_a_whole_export(out, kSeeds[1]);
  ASSERT_EQ(folder_files(out), refs.set[1]);
  ASSERT_GT(changes, 20);

  int held = 1;  // the set the folder holds
  int killed = 0, kept_old = 0, took_new = 0;
  for (int point = 0; point < TQ_KILL_POINTS; ++point) {
    // Kill points spread over the whole export, its publication included, the first at its first
    // change; each run writes the other set over the one there.
    const int kill_at = 1 + static_cast<int>(static_cast<long>(point) * (changes + 2) / TQ_KILL_POINTS);
    const int writing = 1 - held;
    if (export_killed_at(out, kill_at, kSeeds[writing])) ++killed;
    // Right after the kill every file under a final name is whole, of one set or the other.
    for (const auto& [name, bytes] : folder_files(out)) {
      // (A killed commit also leaves the folder's lock file, which the next settling removes.)
      if (tq::files::part_file_pid(name) || name == tq::files::kFolderLockName) continue;
      ASSERT_TRUE(refs.set[0].contains(name)) << name;
      ASSERT_TRUE(bytes == refs.set[0].at(name) || bytes == refs.set[1].at(name))
          << name << " is partial (kill point " << kill_at << ")";
    }
    next_start(out);
    const Files now = folder_files(out);
    if (now == refs.set[writing]) {
      held = writing;
      ++took_new;
    } else {
      ASSERT_TRUE(now == refs.set[held]) << "neither the whole old set nor the whole new one (kill point " << kill_at
                                         << ", " << now.size() << " files)";
      ++kept_old;
    }
  }
  std::printf("%d kill points over %d changes: %d runs killed, %d kept the old set, %d left the new one\n",
              TQ_KILL_POINTS, changes, killed, kept_old, took_new);
  EXPECT_GT(killed, TQ_KILL_POINTS / 2);
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(took_new, 0);

  // A killed run's leftovers go with the next export, which publishes its whole set.
  ASSERT_EQ(spawn_export(out, kSeeds[held]).wait(), 0);
  EXPECT_EQ(folder_files(out), refs.set[held]);
}

/// A tmpfs of `bytes` mounted on the folder for as long as this lives; `error` when it could not be.
struct SmallDisk {
  fs::path at;
  int error = 0;
  SmallDisk(fs::path folder, std::uint64_t bytes) : at(std::move(folder)) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) error = errno;
  }
  ~SmallDisk() {
    if (error == 0) ::umount2(at.c_str(), MNT_DETACH);
  }
};

std::uint64_t size_of(const Files& files) {
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : files) total += (bytes.size() + 4095) / 4096 * 4096;
  return total;
}

TEST(ExportSetDiskFull, AReExportThatRunsOutOfSpaceLeavesTheOldSetWhole) {
  ScratchDir dir;
  {
    const SmallDisk probe(dir.file("probe"), 1 << 20);
    if (probe.error != 0) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(probe.error) << ")";
  }
  const TwoSets refs(dir);
  const std::uint64_t old_bytes = size_of(refs.set[0]);
  const std::uint64_t new_bytes = size_of(refs.set[1]);
  constexpr int kSteps = 8;
  int failed = 0;
  for (int step = 0; step <= kSteps; ++step) {
    // Room for the old set and a growing share of the new one: the last step takes it all, with
    // room for its journal.
    const std::uint64_t room = old_bytes + new_bytes * step / kSteps + (step == kSteps ? 64 << 10 : 0);
    const SmallDisk disk(dir.file("disk" + std::to_string(step)), room);
    ASSERT_EQ(disk.error, 0) << std::strerror(disk.error);
    put_files(disk.at, refs.set[0]);
    ASSERT_EQ(folder_files(disk.at), refs.set[0]);
    const int status = spawn_export(disk.at, kSeeds[1]).wait();
    ASSERT_LT(status, 128) << "ended by signal " << status - 128;
    // A failed export leaves the old set and nothing of its own; one with room the whole new set.
    if (status != 0) {
      ++failed;
      EXPECT_EQ(folder_files(disk.at), refs.set[0]) << "room for " << room << " bytes";
    } else {
      EXPECT_EQ(folder_files(disk.at), refs.set[1]) << "room for " << room << " bytes";
    }
  }
  std::printf("%d of %d exports ran out of space\n", failed, kSteps + 1);
  EXPECT_GE(failed, kSteps / 2);
}

}  // namespace
