// Scratch folders and the owner rule: a folder of this process is named for its whole identity,
// locked and private while it lives; a cleanup removes what a writer of this machine, boot and PID
// namespace left once that writer is gone (also under a pid used again), and leaves what another
// machine or namespace made (its pid means nothing here) until it has lain unlocked for a day.
#include "core/files/scratch_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/ended_process.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::files {
namespace {
namespace fs = std::filesystem;

constexpr std::time_t kHour = 60 * 60;

/// Sets the entry's modification time to `age` seconds ago.
void age_by(const fs::path& p, std::time_t age) {
  timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  times[1].tv_sec -= age;
  times[0] = times[1];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

/// A child that sleeps until it is killed (a live process whose start is now).
struct Sleeper {
  pid_t pid = ::fork();
  Sleeper() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ScratchFolder, IsPrivateLockedNamedForItsMakerAndGoesWithTheObject) {
  testing::ScratchDir dir;
  fs::path made;
  {
    auto folder = ScratchFolder::create(dir.path, "tq-x-", "7-");
    ASSERT_TRUE(folder) << folder.error();
    made = folder->path();
    EXPECT_EQ(made.parent_path(), dir.path);
    const std::string name = made.filename().string();
    EXPECT_TRUE(name.starts_with(scratch_name("tq-x-", this_writer(), "7-"))) << name;
    EXPECT_EQ(name.size(), scratch_name("tq-x-", this_writer(), "7-").size() + 6);
    const auto writer = scratch_writer(name, "tq-x-");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->pid, ::getpid());
    EXPECT_EQ(writer->host, this_writer().host);
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    const int probe = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);  // held by its maker
    ::close(probe);
    std::ofstream(made / "f") << "x";
    ScratchFolder moved = std::move(*folder);
    EXPECT_EQ(moved.path(), made);
    EXPECT_TRUE(folder->path().empty());
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(ScratchFolder::create(dir.path / "missing", "tq-x-"));
}

TEST(ScratchFolder, NamesTellTheirMaker) {
  const std::string host = fmt::format("{:016x}", 0x0123456789abcdefull);
  struct Case {
    std::string name;
    pid_t pid;
    std::optional<std::uint64_t> host;
  } cases[] = {
      {"tq-x-42-" + host + "-0-AbCdEf", 42, 0x0123456789abcdefull},
      {"tq-x-42-0-AbCdEf", 42, std::nullopt},                 // the older form
      {"tq-x-42-0123456789ABCDEF-0-x", 42, std::nullopt},     // not our hex
      {"tq-x-42-" + host, 42, std::nullopt},                  // no detail after the host
      {"tq-x-Ij56Kl", 0, std::nullopt},
      {"tq-x-0-1", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto writer = scratch_writer(c.name, "tq-x-");
    ASSERT_TRUE(writer) << c.name;
    EXPECT_EQ(writer->pid, c.pid) << c.name;
    EXPECT_EQ(writer->host, c.host) << c.name;
  }
  EXPECT_FALSE(scratch_writer("tq-y-42-0-x", "tq-x-"));
}

TEST(ScratchFolder, CleanupFollowsTheOwnerRule) {
  testing::ScratchDir dir;
  const WriterIdentity me = this_writer();
  const Sleeper live;
  ASSERT_GT(live.pid, 0);
  const pid_t dead = testing::ended_pid();
  const WriterIdentity local_dead{me.host, dead};
  const WriterIdentity local_live{me.host, live.pid};
  // Another PID namespace of this kernel: its pids say nothing here, but its lock does.
  const WriterIdentity foreign{me.host ^ 1, dead};
  const WriterIdentity foreign_same_pid{me.host ^ 1, me.pid};
  // Another machine or boot: neither its pid nor its lock (on a share) can be asked.
  const WriterIdentity other_kernel{me.host ^ (std::uint64_t{1} << 40), dead};
  struct Case {
    std::string name;
    std::time_t age;  // seconds since its last change
    bool locked;      // a lock held on it (by a maker in another namespace, say)
    bool stays;
  } cases[] = {
      // Our very identity, unlocked, from before this process started: a station started again in
      // a namespace that got the dead one's inode and pid.
      {scratch_name("tq-x-", me, "0-own"), 30 * kHour, false, false},
      {scratch_name("tq-x-", local_dead, "1-dead"), 0, false, false},
      {scratch_name("tq-x-", local_live, "2-live"), 0, false, true},
      // The pid runs, but its process started after the folder last changed: the id was used again.
      {scratch_name("tq-x-", local_live, "3-reused"), kHour, false, false},
      {scratch_name("tq-x-", foreign, "4-fresh"), 0, false, true},
      {scratch_name("tq-x-", foreign_same_pid, "5-unlocked"), kHour, false, false},
      {scratch_name("tq-x-", other_kernel, "6-old"), 25 * kHour, false, false},
      {scratch_name("tq-x-", foreign, "7-old-locked"), 25 * kHour, true, true},
      {scratch_name("tq-x-", other_kernel, "13-fresh"), 23 * kHour, false, true},
      {scratch_name("tq-x-", other_kernel, "14-old-locked"), 25 * kHour, true, true},
      {scratch_name("tq-x-", local_dead, "8-dead-locked"), 0, true, true},
      {fmt::format("tq-x-{}-9-older-form", dead), 0, false, true},
      {fmt::format("tq-x-{}-10-older-form", dead), 25 * kHour, false, false},
      {fmt::format("tq-y-{}-11-other-prefix", dead), 25 * kHour, false, true},
  };
  std::vector<int> locks;
  for (const Case& c : cases) {
    fs::create_directories(dir.path / c.name / "sub");
    std::ofstream(dir.path / c.name / "sub" / "gs_1") << "x";
    if (c.locked) {
      locks.push_back(::open((dir.path / c.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX | LOCK_NB), 0);
    }
    age_by(dir.path / c.name, c.age);
  }
  // An older scratch file (not a folder) goes by the same rule.
  const std::string file = scratch_name("tq-x-", local_dead, "12-file");
  std::ofstream(dir.path / file) << "record";

  std::vector<std::string> kept = remove_abandoned_scratch(dir.path, "tq-x-");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path / c.name), c.stays) << c.name;
  EXPECT_FALSE(fs::exists(dir.path / file));
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.stays && c.name.starts_with("tq-x-")) expected.push_back(c.name);
  }
  std::ranges::sort(kept);
  std::ranges::sort(expected);
  EXPECT_EQ(kept, expected);
  for (const int fd : locks) ::close(fd);
}

// As root, a folder of another user is never ours to remove, however dead its maker.
TEST(ScratchFolder, CleanupLeavesOtherUsersFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  testing::ScratchDir dir;
  const fs::path other = dir.path / scratch_name("tq-x-", {this_writer().host, testing::ended_pid()}, "0-");
  fs::create_directories(other);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  EXPECT_EQ(remove_abandoned_scratch(dir.path, "tq-x-"), std::vector<std::string>{other.filename().string()});
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace tq::files
