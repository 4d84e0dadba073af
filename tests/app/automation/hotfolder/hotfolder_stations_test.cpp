// The tessaran executable as hot-folder stations: two stations, each in a PID namespace of its
// own, on one watch folder print every input once; a watch folder whose "done" cannot be made
// (read-only, or without an inode left) has its input printed once over several starts, each
// start saying why it stayed. Needs root (namespaces, mounts); skipped otherwise.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/payloads/presets.hpp"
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
    LogTap aLog(a.port), bLog(b.port);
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

// A watch folder on a small file system in which "done" cannot be made: the input is printed at
// the first start, and at every later start the set's journal says it was; each start logs the
// cause once.
TEST(HotfolderStations, AnInputThatCannotGoIntoDoneIsPrintedOnceOverThreeStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  struct Case {
    std::string label;
    std::string options;   // of the tmpfs the watch folder is
    bool readOnly;         // remounted read-only once the input is in
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"read-only", "size=4m", true, "Read-only file system"},
      {"no inode left", "size=4m,nr_inodes=2", false, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path root = tq::testing::fresh_test_folder("hotfolder_unmovable");
    const fs::path watch = root / "watch", out = root / "out";
    fs::create_directories(watch);
    fs::create_directories(out);
    ASSERT_EQ(::mount("tmpfs", watch.c_str(), "tmpfs", 0, c.options.c_str()), 0) << c.options;
    write_file(watch / "logo_x4.png", png_file());  // the folder's one inode left goes to it
    if (c.readOnly) {
      ASSERT_EQ(::mount(nullptr, watch.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    const fs::path home = station_home(root, "home");
    const std::string stuck = "[Shop] ERROR " + (watch / "logo_x4.png").string() + ": cannot move the input into \"done\" (" +
                              c.cause + "); it was printed";
    std::vector<std::string> lines;
    for (int start = 0; start < 3; ++start) {
      Tessaran app(home);
      ASSERT_GT(app.port, 0);
      LogTap log(app.port);
      if (start == 0) {
        ASSERT_TRUE(app.serve_folder(watch, out));
      }
      EXPECT_TRUE(eventually([&] { return count_starting(log.lines(), stuck) > 0; }, std::chrono::seconds(60)))
          << "start " << start;
      app.kill();
      const auto got = log.lines();
      lines.insert(lines.end(), got.begin(), got.end());
    }
    EXPECT_EQ(count_starting(lines, "[Shop] " + (watch / "logo_x4.png").string() + " → "), 1u);
    EXPECT_EQ(count_starting(lines, stuck), 3u) << "once a start";
    EXPECT_EQ(files_of(out, "logo_x4").size(), 2u);
    EXPECT_TRUE(files_of(out, "logo_x4-2").empty()) << "printed again";
    EXPECT_TRUE(fs::exists(watch / "logo_x4.png"));
    ::umount2(watch.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

}  // namespace
}  // namespace tq::automation
