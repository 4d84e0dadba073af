// The tessaran executable as hot-folder stations: two stations, each in a PID namespace of its
// own, on one watch folder print every input once; so do two stations of one namespace of which
// one is killed in its set's renames and started again, a station in a container killed holding
// an input and started again (its new namespace may look exactly like the dead one), and two
// stations on one share mounted under two paths of which one is killed and left dead. A watch
// folder in which no claim can be made (read-only, or without an inode left) has its input not
// printed, each start saying why, and printed once when it can be written again. Needs root (namespaces, mounts);
// skipped otherwise.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/payloads/presets.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/station_lease.hpp"
#include "tests/app/automation/hotfolder/hotfolder_fixtures.hpp"
#include "tests/app/automation/hotfolder/hotfolder_process.hpp"

namespace tq::automation {
namespace {

using namespace testing;

/// A station's HOME with the test preset.
fs::path station_home(const fs::path& root, const std::string& name) {
  const fs::path home = root / name;
  fs::create_directories(home / ".local/share/tessaran");
  write_file(home / ".local/share/tessaran/presets.json", payloads::presets_to_pretty_json({small_preset()}));
  return home;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& head) {
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(head); }));
}

/// Drops a file whole (written aside, renamed in).
void drop(const fs::path& watch, const std::string& name, const Bytes& bytes) {
  write_file(watch / (name + ".tmp"), bytes);
  fs::rename(watch / (name + ".tmp"), watch / name);
}

/// The process id in the name of the station folder that holds the input `name` now (0: none).
pid_t holder_of(const fs::path& watch, const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(watch / "processing", ec), end; !ec && it != end; it.increment(ec)) {
    const auto writer = files::part_file_writer(it->path().filename().string());
    if (writer && fs::exists(it->path() / name)) return writer->pid;
  }
  return 0;
}

/// Whether a name of the output folder is a temporary file or a journal (nothing a settled
/// folder keeps of a dead writer).
bool unpublished(const std::string& name) { return files::part_file_writer(name).has_value(); }

/// An inotify descriptor on the folder's renames and new entries.
int watch_folder(const fs::path& dir) {
  const int w = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(::inotify_add_watch(w, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  return w;
}

/// Waits until the first file of the input's set has its final name in the output folder.
bool first_rename_of(int w, const std::string& stem) {
  return watch_until(
      w,
      [&](int, const std::vector<std::string>& moved) {
        return std::ranges::any_of(moved, [&](const std::string& n) { return n.starts_with(stem + "_") && !unpublished(n); });
      },
      std::chrono::seconds(60));
}

/// What a run must leave: one set of the input in the output folder and none under a "-2" name,
/// the input in "done", no temporary file or journal in the output folder.
void expect_printed_once(const fs::path& watch, const fs::path& out, const std::string& stem) {
  SCOPED_TRACE(stem);
  EXPECT_TRUE(fs::exists(watch / "done" / (stem + ".png")));
  EXPECT_FALSE(fs::exists(watch / (stem + ".png")));
  EXPECT_FALSE(files_of(out, stem).empty());
  EXPECT_TRUE(files_of(out, stem + "-2").empty()) << "printed twice";
  EXPECT_FALSE(fs::exists(watch / "failed" / (stem + ".png")));
}

void expect_nothing_unpublished(const fs::path& out) {
  for (const std::string& name : names_in(out)) EXPECT_FALSE(unpublished(name)) << name;
}

TEST(HotfolderStations, TwoStationsOnOneFolderPrintEachInputOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "PID namespaces need root";
  const fs::path root = tq::testing::fresh_test_folder("hotfolder_stations");
  const fs::path watch = root / "watch", out = root / "out";
  fs::create_directories(watch);
  fs::create_directories(out);
  const std::vector<std::string> ownNamespace{"/usr/bin/unshare", "--pid", "--fork", "--kill-child=SIGKILL"};
  std::vector<std::string> lines;
  {
    Tessaran a(station_home(root, "a"), ownNamespace), b(station_home(root, "b"), ownNamespace);
    ASSERT_GT(a.port, 0);
    ASSERT_GT(b.port, 0);
    LogTap aLog(a), bLog(b);
    ASSERT_TRUE(a.serve_folder(watch, out));
    ASSERT_TRUE(b.serve_folder(watch, out));
    const Bytes png = png_file();
    constexpr int kRounds = 10, kInputs = 3;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kInputs; ++i) drop(watch, fmt::format("r{}i{}.png", round, i), png);
      ASSERT_TRUE(eventually(
          [&] {
            for (int i = 0; i < kInputs; ++i) {
              if (!fs::exists(watch / "done" / fmt::format("r{}i{}.png", round, i))) return false;
            }
            return true;
          },
          std::chrono::seconds(60)))
          << "round " << round;
    }
    // The last success lines may still be on their way.
    ASSERT_TRUE(eventually(
        [&] { return count_starting(aLog.lines(), "[Shop] /") + count_starting(bLog.lines(), "[Shop] /") >= kRounds * kInputs; },
        std::chrono::seconds(10)));
    a.kill();
    b.kill();
    lines = aLog.lines();
    const auto more = bLog.lines();
    EXPECT_FALSE(lines.empty()) << "station a printed nothing";
    EXPECT_FALSE(more.empty()) << "station b printed nothing";
    lines.insert(lines.end(), more.begin(), more.end());
  }
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 3; ++i) {
      const std::string stem = fmt::format("r{}i{}", round, i);
      SCOPED_TRACE(stem);
      EXPECT_EQ(count_starting(lines, "[Shop] " + (watch / (stem + ".png")).string() + " → "), 1u);
      EXPECT_EQ(files_of(out, stem).size(), 2u);
      EXPECT_TRUE(files_of(out, stem + "-2").empty()) << "printed twice";
    }
  }
  EXPECT_EQ(count_starting(lines, "[Shop] ERROR"), 0u);
  EXPECT_FALSE(fs::exists(watch / "failed"));
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Two stations of one namespace; in each round the one that takes the input is killed between
// the renames of its set (slowed down) and started again: the other, or the restarted one,
// finishes the set and moves the input into "done", and nobody prints it again.
TEST(HotfolderStations, TwoStationsOfOneNamespaceOneKilledInItsRenamesPrintEachInputOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "with the other station tests, as root";
  const fs::path root = tq::testing::fresh_test_folder("hotfolder_renames");
  const fs::path watch = root / "watch", out = root / "out";
  fs::create_directories(watch);
  fs::create_directories(out);
  const std::vector<std::string> slowRenames{"TQ_TEST_RENAME_DELAY_MS=300"};
  const fs::path homes[2] = {station_home(root, "a"), station_home(root, "b")};
  std::optional<Tessaran> stations[2];
  for (int i = 0; i < 2; ++i) {
    stations[i].emplace(homes[i], std::vector<std::string>{}, slowRenames);
    ASSERT_GT(stations[i]->port, 0);
    ASSERT_TRUE(stations[i]->serve_folder(watch, out));
  }
  constexpr int kRounds = 4;
  int kills = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string stem = fmt::format("r{}", round);
    const int w = watch_folder(out);
    drop(watch, stem + ".png", png_file());
    const bool renaming = first_rename_of(w, stem);
    ::close(w);
    ASSERT_TRUE(renaming) << "round " << round;
    const pid_t holder = holder_of(watch, stem + ".png");
    for (auto& station : stations) {
      if (holder == 0 || station->pid != holder) continue;
      const fs::path home = station->pid == stations[0]->pid ? homes[0] : homes[1];
      station.reset();  // killed
      station.emplace(home, std::vector<std::string>{}, slowRenames);
      ++kills;
    }
    EXPECT_TRUE(eventually([&] { return fs::exists(watch / "done" / (stem + ".png")); }, std::chrono::seconds(60)))
        << "round " << round;
  }
  // Whatever either station still does with the folder ends with it.
  ASSERT_TRUE(eventually([&] { return std::ranges::none_of(names_in(out), unpublished); }, std::chrono::seconds(30)));
  for (auto& station : stations) station.reset();
  EXPECT_GE(kills, kRounds - 1) << "the input was taken in the renames";
  for (int round = 0; round < kRounds; ++round) expect_printed_once(watch, out, fmt::format("r{}", round));
  expect_nothing_unpublished(out);
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A station in a PID namespace of its own, killed while it holds an input (its sheets still under
// their temporary names), then started again in a new namespace, which the system may give the
// dead one's very identity (pid 1, the same namespace number): the input is printed once, and the
// dead station's temporary files and folder go.
TEST(HotfolderStations, AStationInAContainerKilledHoldingAnInputPrintsItOnceAfterItsRestart) {
  if (::geteuid() != 0) GTEST_SKIP() << "PID namespaces need root";
  const fs::path root = tq::testing::fresh_test_folder("hotfolder_container");
  const fs::path watch = root / "watch", out = root / "out";
  fs::create_directories(watch);
  fs::create_directories(out);
  const std::vector<std::string> ownNamespace{"/usr/bin/unshare", "--pid", "--fork", "--kill-child=SIGKILL"};
  const fs::path home = station_home(root, "home");
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string stem = fmt::format("c{}_x40", round);
    {
      Tessaran station(home, ownNamespace);
      ASSERT_GT(station.port, 0);
      if (round == 0) {
        ASSERT_TRUE(station.serve_folder(watch, out));
      }
      const int w = watch_folder(out);
      drop(watch, stem + ".png", png_file(1200, 1200, 300));
      // Killed once its sheets are being written.
      const bool writing = watch_until(
          w, [&](int, const std::vector<std::string>&) { return holder_of(watch, stem + ".png") != 0; },
          std::chrono::seconds(60));
      ::close(w);
      ASSERT_TRUE(writing);
    }
    Tessaran again(home, ownNamespace);
    ASSERT_GT(again.port, 0);
    EXPECT_TRUE(eventually([&] { return fs::exists(watch / "done" / (stem + ".png")); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return std::ranges::none_of(names_in(out), unpublished); }, std::chrono::seconds(30)));
    again.kill();
    expect_printed_once(watch, out, stem);
  }
  expect_nothing_unpublished(out);
  // The last station was killed: its folder keeps its lease (until another station finds it
  // lapsed), and nothing else.
  for (const std::string& station : names_in(watch / "processing")) {
    EXPECT_TRUE(std::ranges::all_of(names_in(watch / "processing" / station), files::is_lease_name)) << station;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// One share under two paths (a bind mount): station A watches it by one, station B by the other.
// The station that takes the input is killed between its set's renames and left dead: the other
// finishes that set, moves the input into "done" and prints nothing twice.
TEST(HotfolderStations, OneShareUnderTwoPathsTheStationLeftAliveFinishesTheDeadOnesSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  const fs::path root = tq::testing::fresh_test_folder("hotfolder_two_paths");
  const fs::path share = root / "share", other = root / "other";
  fs::create_directories(share / "watch");
  fs::create_directories(share / "out");
  fs::create_directories(other);
  ASSERT_EQ(::mount(share.c_str(), other.c_str(), nullptr, MS_BIND, nullptr), 0);
  const std::vector<std::string> slowRenames{"TQ_TEST_RENAME_DELAY_MS=300"};
  const fs::path paths[2] = {share, other};
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string stem = fmt::format("s{}", round);
    std::optional<Tessaran> stations[2];
    for (int i = 0; i < 2; ++i) {
      stations[i].emplace(station_home(root, fmt::format("home{}{}", round, i)), std::vector<std::string>{}, slowRenames);
      ASSERT_GT(stations[i]->port, 0);
      ASSERT_TRUE(stations[i]->serve_folder(paths[i] / "watch", paths[i] / "out"));
    }
    const int w = watch_folder(share / "out");
    drop(share / "watch", stem + ".png", png_file());
    const bool renaming = first_rename_of(w, stem);
    ::close(w);
    ASSERT_TRUE(renaming);
    const pid_t holder = holder_of(share / "watch", stem + ".png");
    ASSERT_NE(holder, 0);
    for (auto& station : stations) {
      if (station->pid == holder) station.reset();  // killed, and left dead
    }
    EXPECT_TRUE(eventually([&] { return fs::exists(share / "watch" / "done" / (stem + ".png")); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return std::ranges::none_of(names_in(share / "out"), unpublished); },
                           std::chrono::seconds(30)));
    for (auto& station : stations) station.reset();
    expect_printed_once(share / "watch", share / "out", stem);
  }
  expect_nothing_unpublished(share / "out");
  ::umount2(other.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A watch folder on a small file system in which no claim can be made (read-only, or without an
// inode left): the input is not printed, each start says so once; once the file system can be
// written again the running station prints it, once, without a restart.
TEST(HotfolderStations, AnInputThatCannotBeClaimedIsNotPrintedUntilItCanBeThenOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  struct Case {
    std::string label;
    std::string options;   // of the tmpfs the watch folder is
    bool readOnly;         // remounted read-only once the input is in
    std::string cause;
    std::string mended;    // the remount's options that make it writable again
  };
  const std::vector<Case> cases = {
      {"read-only", "size=4m", true, "Read-only file system", "size=4m"},
      {"no inode left", "size=4m,nr_inodes=2", false, "No space left on device", "size=4m,nr_inodes=100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path root = tq::testing::fresh_test_folder("hotfolder_unclaimable");
    const fs::path watch = root / "watch", out = root / "out";
    fs::create_directories(watch);
    fs::create_directories(out);
    ASSERT_EQ(::mount("tmpfs", watch.c_str(), "tmpfs", 0, c.options.c_str()), 0) << c.options;
    write_file(watch / "logo_x4.png", png_file());  // the folder's one inode left goes to it
    if (c.readOnly) {
      ASSERT_EQ(::mount(nullptr, watch.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    const fs::path home = station_home(root, "home");
    const std::string cannot = "[Shop] ERROR " + watch.string() + ": cannot claim inputs in this watch folder (" +
                               c.cause + ")";
    const std::string printed = "[Shop] " + (watch / "logo_x4.png").string() + " → ";
    std::vector<std::string> lines;
    for (int start = 0; start < 3; ++start) {
      Tessaran app(home);
      ASSERT_GT(app.port, 0);
      LogTap log(app);
      if (start == 0) {
        ASSERT_TRUE(app.serve_folder(watch, out));
      }
      EXPECT_TRUE(eventually([&] { return count_starting(log.lines(), cannot) > 0; }, std::chrono::seconds(60)))
          << "start " << start;
      if (start == 2) {
        const unsigned long flags = MS_REMOUNT;
        ASSERT_EQ(::mount(nullptr, watch.c_str(), nullptr, flags, c.mended.c_str()), 0);
        EXPECT_TRUE(eventually([&] { return count_starting(log.lines(), printed) > 0; }, std::chrono::seconds(60)));
        EXPECT_TRUE(fs::exists(watch / "done" / "logo_x4.png"));
      }
      app.kill();
      const auto got = log.lines();
      lines.insert(lines.end(), got.begin(), got.end());
    }
    EXPECT_EQ(count_starting(lines, cannot), 3u) << "once a start";
    EXPECT_EQ(count_starting(lines, printed), 1u);
    EXPECT_EQ(files_of(out, "logo_x4").size(), 2u);
    EXPECT_TRUE(files_of(out, "logo_x4-2").empty()) << "printed again";
    ::umount2(watch.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

}  // namespace
}  // namespace tq::automation
