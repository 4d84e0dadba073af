// Leases on a shared folder: a keeper renews its lease's content on a thread of its own; an
// observer counts the keeper gone only once the content it reads has stayed the same for the lease
// time on its own clock; and the one rule of leased folders (lock held, same namespace's pid, else
// the lease).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/files/staged_file.hpp"
#include "core/files/station_lease.hpp"
#include "tests/support/ended_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A clock the test moves by hand.
struct HandClock {
  Clock::time_point now{};
  MonotonicClock fn() {
    return [this] { return now; };
  }
};

TEST(StationLease, AnObserverCountsALeaseLapsedOnlyAfterItsOwnClockSawItUnchangedForTheLeaseTime) {
  struct Case {
    const char* label;
    std::optional<std::string> first, second;  // the content read at the first and second look
    std::chrono::milliseconds between;
    bool lapsed;
  };
  const Case cases[] = {
      {"unchanged, a moment short of the lease", "a 1", "a 1", 29'999ms, false},
      {"unchanged for the lease", "a 1", "a 1", 30'000ms, true},
      {"renewed meanwhile", "a 1", "a 2", 40'000ms, false},
      {"missing all along", std::nullopt, std::nullopt, 30'000ms, true},
      {"made meanwhile", std::nullopt, "a 1", 40'000ms, false},
      {"gone meanwhile", "a 1", std::nullopt, 40'000ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HandClock clock;
    LeaseObserver observer(30s, clock.fn());
    EXPECT_FALSE(observer.lapsed("k", c.first)) << "a first look never judges";
    clock.now += c.between;
    EXPECT_EQ(observer.lapsed("k", c.second), c.lapsed);
    if (c.first != c.second) {
      // The count starts at the change.
      clock.now += 29'999ms;
      EXPECT_FALSE(observer.lapsed("k", c.second));
      clock.now += 1ms;
      EXPECT_TRUE(observer.lapsed("k", c.second));
    }
  }
}

TEST(StationLease, AKeeperRenewsTheContentAnotherProcessReadsAndStopsWhenDropped) {
  testing::ScratchDir dir;
  LeaseKeeper keeper(1h);  // renewed by hand here
  const auto id = keeper.keep(dir.path, std::string(kLeaseName));
  ASSERT_TRUE(id.has_value());
  const Fd folder(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto first = read_lease(folder.get(), kLeaseName);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->starts_with(fmt::format("{}-{:016x}-{:016x} ", ::getpid(), this_writer().host, keeper.tag()))) << *first;
  const auto holder = lease_holder(*first);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->writer, this_writer());
  EXPECT_EQ(holder->tag, keeper.tag());
  keeper.renew_all();
  const auto second = read_lease(folder.get(), kLeaseName);
  EXPECT_NE(first, second);
  keeper.drop(*id);
  keeper.renew_all();
  EXPECT_EQ(read_lease(folder.get(), kLeaseName), second);
  // Only the lease: its temporary files do not stay.
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{std::string(kLeaseName)});
}

// A share unmounted under the keeper (lazily: the folder it holds open still works) or gone: once
// the folder's path no longer reaches the folder the lease was made in, the lease is renewed no
// more, also when the path comes to name another folder, so that the other stations see it lapse.
TEST(StationLease, AKeeperStopsRenewingOnceTheFoldersPathNoLongerReachesTheFolderItHolds) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another folder under the path" : "the path leads nowhere");
    testing::ScratchDir dir;
    const fs::path station = dir.path / "station", away = dir.path / "away";
    fs::create_directory(station);
    LeaseKeeper keeper(1h);  // renewed by hand here
    const auto id = keeper.keep(station, std::string(kLeaseName));
    ASSERT_TRUE(id.has_value());
    const Fd folder(::open(station.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    keeper.renew_all();
    const auto renewed = read_lease(folder.get(), kLeaseName);
    EXPECT_FALSE(keeper.lost(*id));
    fs::rename(station, away);
    if (replaced) fs::create_directory(station);
    keeper.renew_all();
    EXPECT_EQ(read_lease(folder.get(), kLeaseName), renewed) << "renewed through a folder its path no longer reaches";
    EXPECT_TRUE(keeper.lost(*id));
    if (replaced) {
      EXPECT_TRUE(names_in(station).empty()) << "written into the folder now under the path";
    }
    fs::remove_all(station);
    fs::rename(away, station);  // the path reaches it again: the lease, given up, stays so
    keeper.renew_all();
    EXPECT_EQ(read_lease(folder.get(), kLeaseName), renewed);
  }
}

TEST(StationLease, AKeeperRenewsOnItsOwnThread) {
  testing::ScratchDir dir;
  LeaseKeeper keeper(5ms);
  ASSERT_TRUE(keeper.keep(dir.path, std::string(kLeaseName)).has_value());
  const Fd folder(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto first = read_lease(folder.get(), kLeaseName);
  EXPECT_TRUE(tq::testing::eventually([&] { return read_lease(folder.get(), kLeaseName) != first; }, 60s))
      << "never renewed";
}

/// A station folder, as a station of `writer` names it, in a fresh folder.
struct LeasedFolder {
  testing::ScratchDir dir;
  std::string name;
  fs::path path;
  Fd fd;
  struct stat st{};
  explicit LeasedFolder(const WriterIdentity& writer) {
    name = part_file_name("station", writer, 0x1234);
    path = dir.file(name);
    fs::create_directories(path);
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(write_lease(fd.get(), kLeaseName, lease_text(writer, 0x1234, 0)), 0);
    restat();
  }
  void restat() { EXPECT_EQ(::fstat(fd.get(), &st), 0); }
  void age(std::int64_t seconds) {
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    restat();
  }
  NamedWriter named() const { return part_file_writer(name).value(); }
};

TEST(StationLease, AStationOfAnotherMachineIsGoneOnlyOnceItsLeaseLapsedAndNeverWhileRenewed) {
  const WriterIdentity other{host_key("other-machine", "other-boot", "ns"), ::getpid()};
  LeasedFolder station(other);
  HandClock clock;
  LeaseObserver observer(30s, clock.fn());
  EXPECT_FALSE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "s"));
  clock.now += 20s;
  EXPECT_FALSE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "s"));
  // Renewed (on its own clock, whatever ours says): the count starts again.
  ASSERT_EQ(write_lease(station.fd.get(), kLeaseName, lease_text(other, 0x1234, 1)), 0);
  clock.now += 20s;
  EXPECT_FALSE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "s"));
  clock.now += 29s;
  EXPECT_FALSE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "s"));
  clock.now += 1s;
  EXPECT_TRUE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "s"));
}

TEST(StationLease, AStationWhoseLockIsHeldLivesWhateverItsLease) {
  const WriterIdentity other{host_key("m", "another-boot", "ns"), 4242};
  LeasedFolder station(other);
  const Fd holder(::open(station.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  HandClock clock;
  LeaseObserver observer(30s, clock.fn());
  for (int look = 0; look < 3; ++look, clock.now += 1h) {
    EXPECT_FALSE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "s"));
  }
}

TEST(StationLease, AStationOfThisNamespaceIsJudgedByItsPidAtOnce) {
  const WriterIdentity self = this_writer();
  HandClock clock;
  LeaseObserver observer(30s, clock.fn());
  {
    SCOPED_TRACE("its process has ended");
    LeasedFolder station(WriterIdentity{self.host, testing::ended_pid()});
    EXPECT_TRUE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "ended"));
  }
  {
    SCOPED_TRACE("this process's very identity, but older than this process (a container started again)");
    LeasedFolder station(self);
    station.age(10 * 365 * 24 * 3600);
    EXPECT_TRUE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "older"));
  }
  {
    SCOPED_TRACE("a process that runs");
    LeasedFolder station(self);
    EXPECT_FALSE(leased_folder_gone(station.fd.get(), station.st, station.named(), observer, "runs"));
  }
}

}  // namespace
}  // namespace tq::files
