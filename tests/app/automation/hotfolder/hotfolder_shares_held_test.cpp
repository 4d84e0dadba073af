// Hot-folder stations on a real share (the rig of hotfolder_shares_test.cpp: one folder on a
// tmpfs, mounted by bindfs and by sshfs over 127.0.0.1, each station in PID and mount namespaces of
// its own reaching the share through its own mount) under what a shop meets every week:
// - a container station killed (SIGKILL) and started again at many moments of its work, beside a
//   station of another namespace on the other mount and a station of the test's own namespace;
// - an output folder that runs out of room mid-export;
// - the share's server stalled for 30 s;
// - a station whose clock is 25 h off (its real-time clock only, through libfaketime);
// - a customer who deletes a dropped input, moves one back from done/ and drops more while the
//   stations work.
// Each asserts, for every input: one whole set (byte for byte that of an undisturbed job), never
// mixed with or replaced by another, the input in "done" and nowhere else, none stranded in a
// station's folder, one success line (at most one where a station was killed right after a set),
// and nothing on the share touched outside the watch and output folders. Needs root, /dev/fuse and the packages of scripts/packages.d/shares.txt; skipped
// otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files/writer_identity.hpp"
#include "tests/app/automation/hotfolder/share_station.hpp"

namespace tq::automation {
namespace {

using namespace testing;
using namespace std::chrono_literals;

/// A whole number from the environment (for a longer run by hand), else `fallback`.
int from_environment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

/// The part "{pid}-{host}-" of the names of a station's own entries (its station folder, the
/// temporary files of its sets, its journals): those of the program run as the first process
/// (pid 1) of the station's PID namespace, with this boot's id and that namespace. Empty when the
/// station's process cannot be found.
std::string writer_part(const Station& station) {
  std::ifstream children(fmt::format("/proc/{0}/task/{0}/children", station.namespace_pid()));
  pid_t first = 0;
  children >> first;
  struct stat ns{};
  if (first <= 0 || ::stat(fmt::format("/proc/{}/ns/pid", first).c_str(), &ns) != 0) return {};
  std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(bootFile, boot);
  const std::uint64_t host = files::host_key("", boot, fmt::format("{}:{}", static_cast<unsigned long long>(ns.st_dev),
                                                                    static_cast<unsigned long long>(ns.st_ino)));
  return fmt::format("1-{:016x}-", host);
}

/// Whether the station whose names carry `part` holds an input in its station folder.
bool holds_an_input(const fs::path& watch, const std::string& part) {
  for (const std::string& folder : names_in(watch / "processing")) {
    if (folder.find("." + part) == std::string::npos) continue;
    for (const std::string& name : names_in(watch / "processing" / folder)) {
      if (hotfolder_candidate(watch / "processing" / folder / name)) return true;
    }
  }
  return false;
}

/// Whether the station whose names carry `part` has a file of a set not yet published in `out`.
bool writing_into(const fs::path& out, const std::string& part) {
  return std::ranges::any_of(names_in(out), [&](const std::string& n) { return n.find("." + part) != std::string::npos; });
}

/// The success lines among `lines`.
std::size_t successes(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::ranges::count_if(lines, [](const std::string& l) {
    return l.starts_with("[Shop] ") && !l.starts_with("[Shop] ERROR") && l.find(" → ") != std::string::npos;
  }));
}

/// Whether every input named is in "done" and has its success line (unless `killed`: a station
/// killed right after a set has not told it), nothing is unpublished and no input is left in a
/// station's folder.
bool all_printed(const ShareCase& c, const std::vector<std::string>& stems, const std::vector<std::string>& lines,
                 bool killed = false) {
  return all_done(c.watch, c.out, png_names(stems)) &&
         (killed || std::ranges::all_of(stems, [&](const std::string& s) { return printed_lines(lines, s + ".png") >= 1; })) &&
         stranded_in_stations(c.watch).empty();
}

/// Adds `more` to `to`.
void add_lines(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

/// Waits until every input named is printed (as `all_printed` asks) by the lines `told` and those
/// the stations still running tell (`live`); whether it came to that within the safety net.
bool all_printed_eventually(const ShareCase& c, const std::vector<std::string>& stems, const std::vector<std::string>& told,
                            const std::vector<std::function<std::vector<std::string>()>>& live) {
  const bool printed = eventually(
      [&] {
        auto now = told;
        for (const auto& more : live) add_lines(now, more());
        return all_printed(c, stems, now, true);
      },
      180s);
  EXPECT_TRUE(printed) << "not all printed: " << fmt::format("{}", fmt::join(stranded_in_stations(c.watch), ", "));
  return printed;
}

/// Keeps the stations' lines beside the share (in the test's folder, kept when the test fails).
void keep_lines(const ShareCase& c, const std::vector<std::string>& lines) {
  std::ofstream out(c.root / "lines.log");
  for (const std::string& l : lines) out << l << "\n";
}

/// No line of a station calls a file corrupt or says an input was taken from a station (every
/// station of these cases lives while it works, or is killed).
void expect_no_line_of_loss(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("corrupt file"), std::string::npos) << l;
    EXPECT_EQ(l.find("taken by another station"), std::string::npos) << l;
  }
}

/// Station "a" through bindfs and station "b" through sshfs, with the short lease, each watching
/// the share's watch folder into its output folder through its own mount.
struct BothMounts {
  std::vector<fs::path> mounts;
  Station a, b;
  explicit BothMounts(const ShareCase& c)
      : mounts(c.share.mounts()),
        a("a", station_home(c.root, "a", {small_preset()}), others(c.share, mounts[0]), kShortLease),
        b("b", station_home(c.root, "b", {small_preset()}), others(c.share, mounts[1]), kShortLease) {}
  bool serving() const {
    return a.up() && b.up() && a.serve("{job}", {shop_folder(mounts[0])}) && b.serve("{job}", {shop_folder(mounts[1])});
  }
};

// A container station (a PID namespace and a mount of its own) killed with SIGKILL and started
// again, six times a round at moments that take turns: right after its start, while it holds an
// input in its station folder, while a set of its is written in the output folder, right after it
// printed an input. Beside it work a station of another namespace through the other mount and a
// station of the test's own namespace through the container's mount, all with the working lease
// (30 s). A new station takes an input only at its second look, by when the others have taken
// them all: so they are held (SIGSTOP, far shorter than the lease) from the moment the container
// serves until it has taken one. (Not before: its start settles the output folder, holding the
// folder's lock, and waits for a held station that was holding it.) Each input is printed once
// and whole, none stays in a station's folder.
// TQ_SHARE_KILL_ROUNDS and TQ_SHARE_KILLS_PER_ROUND make a longer run by hand.
TEST(HotfolderSharesHeld, AContainerStationKilledAndStartedAgainAtManyMomentsPrintsEachInputOnce) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("killed");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const int rounds = from_environment("TQ_SHARE_KILL_ROUNDS", 3), kills = from_environment("TQ_SHARE_KILLS_PER_ROUND", 6);
  // 40 copies of 10 cm: three sheets and a preview.
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[0], "reference_x40", input);
  ASSERT_GE(reference.size(), 3u);
  // The station of the test's own PID namespace (which sees both mounts) watches through bindfs.
  const fs::path hostHome = station_home(c.root, "host", {small_preset()});
  Tessaran host(hostHome, {}, {"TESSARAN_STATION_LEASE_MS=30000", "TESSARAN_STATION_RENEW_MS=3000"});
  ASSERT_GT(host.port, 0);
  LogTap hostLines(host);
  ASSERT_TRUE(host.serve_folder(share.mounts()[0] / "watch", share.mounts()[0] / "out"));
  const fs::path containerHome = station_home(c.root, "container", {small_preset()});
  std::vector<std::string> stems, lines;
  enum Moment { kStarted, kHolding, kWriting, kPrinted, kMoments };
  const char* const momentNames[kMoments] = {"started", "holding an input", "writing a set", "printed an input"};
  int hit[kMoments] = {}, tried[kMoments] = {};
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // The container's mount and the other station's take turns.
    const fs::path mine = share.mounts()[round % 2], theirs = share.mounts()[(round + 1) % 2];
    Station other("other", station_home(c.root, fmt::format("other{}", round), {small_preset()}), others(share, theirs), {});
    ASSERT_TRUE(other.up());
    ASSERT_TRUE(other.serve("{job}", {shop_folder(theirs)}));
    const auto hold_others = [&](bool held) {
      held ? other.stop() : other.resume();
      host.child.signal(held ? SIGSTOP : SIGCONT);
    };
    std::vector<std::string> these;
    int starts = 0;
    const auto run_container = [&](const std::function<void(Station&)>& until) {
      Station container(fmt::format("container{}-{}", round, starts++), containerHome, others(share, mine), {});
      ASSERT_TRUE(container.up());
      ASSERT_TRUE(container.serve("{job}", {shop_folder(mine)}));
      until(container);
      container.end();
      add_lines(lines, container.lines());
    };
    for (int k = 0; k < kills; ++k) {
      const Moment moment = static_cast<Moment>((k + round) % kMoments);
      ++tried[moment];
      run_container([&](Station& container) {
        if (moment != kStarted) hold_others(true);
        const std::string part = writer_part(container);
        EXPECT_FALSE(part.empty()) << "the container's process was not found";
        const std::size_t printedBefore = successes(container.lines());
        for (const auto& s : numbered(fmt::format("r{}k{}_", round, k), 3)) {
          these.push_back(s + "_x40");
          drop_whole(c.watch, these.back() + ".png", input);
        }
        if (moment == kStarted) {
          ++hit[moment];
          return;
        }
        // The others let go once it has taken an input (20 s at most: well within the lease).
        const bool took = eventually([&] { return holds_an_input(c.watch, part); }, 20s);
        hold_others(false);
        const bool there = took && eventually(
                                       [&] {
                                         switch (moment) {
                                           case kHolding: return holds_an_input(c.watch, part);
                                           case kWriting: return writing_into(c.out, part);
                                           default: return successes(container.lines()) > printedBefore;
                                         }
                                       },
                                       30s);
        if (there) ++hit[moment];
      });
      hold_others(false);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // The last start: the container left alive finishes with the others whatever is left.
    run_container([&](Station& container) {
      all_printed_eventually(c, these, lines,
                             {[&] { return container.lines(); }, [&] { return other.lines(); }, [&] { return hostLines.lines(); }});
    });
    other.end();
    add_lines(lines, other.lines());
    stems.insert(stems.end(), these.begin(), these.end());
  }
  host.kill();
  add_lines(lines, hostLines.lines());
  for (int m = 0; m < kMoments; ++m) std::printf("killed %s: %d of %d times at that moment\n", momentNames[m], hit[m], tried[m]);
  std::printf("%d rounds of %d kills, %zu inputs\n", rounds, kills, stems.size());
  // Most kills came at the moment they waited for (a busy machine may let the others take all).
  EXPECT_GE(hit[kHolding] + hit[kWriting] + hit[kPrinted], (tried[kHolding] + tried[kWriting] + tried[kPrinted]) / 2);
  keep_lines(c, lines);
  expect_share_after(c, stems, reference, lines, true);
  for (const std::string& l : lines) EXPECT_EQ(l.find("corrupt file"), std::string::npos) << l;
}

// The output folder a volume of its own that runs out of room mid-export (room for half a set):
// each input goes to failed/ with an error line, nothing of its set is left in the output folder,
// nothing is printed; once there is room again new inputs are printed once each, and the failed
// ones stay in failed/.
TEST(HotfolderSharesHeld, AFullShareSendsItsInputsToFailedAndLeavesNothingPartial) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("full");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[0], "reference_x40", input, kShortLease);
  ASSERT_GE(reference.size(), 3u);
  std::size_t setBytes = 0;
  for (const auto& [name, bytes] : reference) setBytes += bytes.size();
  // From here on the output folder is a small volume over the one that holds the reference set.
  Tmpfs outVolume(c.out, "size=64m,mode=0755");
  ASSERT_TRUE(outVolume.mounted()) << outVolume.error();
  const auto used_bytes = [&] {
    struct statvfs st{};
    EXPECT_EQ(::statvfs(c.out.c_str(), &st), 0);
    return static_cast<unsigned long long>(st.f_blocks - st.f_bfree) * st.f_frsize;
  };
  BothMounts stations(c);
  ASSERT_TRUE(stations.serving());
  Station &a = stations.a, &b = stations.b;
  std::vector<std::string> printed, failed;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    ASSERT_TRUE(outVolume.remount(fmt::format("size={}", used_bytes() + setBytes / 2)));
    const auto full = numbered(fmt::format("full{}_", round), 4);
    for (auto s : full) {
      failed.push_back(s + "_x40");
      drop_whole(c.watch, failed.back() + ".png", input);
    }
    const std::vector<std::string> these(failed.end() - 4, failed.end());
    EXPECT_TRUE(eventually(
        [&] {
          const auto lines = all_lines({&a, &b});
          return std::ranges::all_of(these, [&](const std::string& s) {
            // Its move into failed/ is a link and an unlink on a share without a no-replace
            // rename, logged before: done once its station's name of it is gone too.
            return fs::exists(c.watch / "failed" / (s + ".png")) && holders_of(c.watch, s + ".png").empty() &&
                   std::ranges::any_of(lines, [&](const std::string& l) {
                     return l.starts_with("[Shop] ERROR ") && l.find("/" + s + ".png: ") != std::string::npos;
                   });
          }) && std::ranges::none_of(names_in(c.out), unpublished_name);
        },
        120s))
        << "not all in failed/ (and out of the station folders) with an error line";
    if (round == 0) {
      for (const std::string& l : all_lines({&a, &b})) {
        if (l.find("/" + these.front() + ".png: ") != std::string::npos) std::printf("a full share: %s\n", l.c_str());
      }
    }
    for (const auto& s : these) {
      EXPECT_TRUE(files_of(c.out, s).empty()) << s << ": a part of its set left";
      EXPECT_TRUE(holders_of(c.watch, s + ".png").empty()) << s;
    }
    // Room again: new inputs are printed, each once.
    ASSERT_TRUE(outVolume.remount("size=64m"));
    const auto room = numbered(fmt::format("room{}_", round), 2);
    std::vector<std::string> now;
    for (auto s : room) {
      now.push_back(s + "_x40");
      drop_whole(c.watch, now.back() + ".png", input);
    }
    EXPECT_TRUE(eventually([&] { return all_printed(c, now, all_lines({&a, &b})); }, 120s)) << "not printed once there was room";
    printed.insert(printed.end(), now.begin(), now.end());
  }
  a.end();
  b.end();
  const auto lines = all_lines({&a, &b});
  expect_share_after(c, printed, reference, lines);
  for (const auto& s : failed) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(fs::exists(c.watch / "failed" / (s + ".png")));
    EXPECT_FALSE(fs::exists(c.watch / "done" / (s + ".png")));
    EXPECT_FALSE(fs::exists(c.watch / (s + ".png")));
    EXPECT_TRUE(files_of(c.out, s).empty());
    EXPECT_EQ(printed_lines(lines, s + ".png"), 0u);
  }
  expect_no_line_of_loss(lines);
}

// The share's server stalls for 30 s (the sshd serving the sshfs mount stopped with SIGSTOP, and
// let go on once the station's lease, read on the server, has stood still that long: the working
// lease time, after which any other station would count it gone) while the station behind that
// mount holds an input, and the customer drops more on the server meanwhile: once the server
// answers again every input is printed once, none stays in the station's folder, nothing is
// called corrupt.
TEST(HotfolderSharesHeld, AShareWhoseServerStallsThirtySecondsHasEachInputPrintedOnceAfterwards) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("stalled");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[0], "reference_x40", input);
  const fs::path mine = share.mounts()[1];
  Station station("sshfs", station_home(c.root, "sshfs", {small_preset()}), others(share, mine), {});
  ASSERT_TRUE(station.up());
  ASSERT_TRUE(station.serve("{job}", {shop_folder(mine)}));
  std::vector<std::string> stems;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    std::vector<std::string> these;
    for (const auto& s : numbered(fmt::format("before{}_", round), 3)) {
      these.push_back(s + "_x40");
      drop_whole(c.watch, these.back() + ".png", input);
    }
    fs::path stationFolder;
    ASSERT_TRUE(eventually(
        [&] {
          return std::ranges::any_of(these, [&](const std::string& s) {
            const auto holders = holders_of(c.watch, s + ".png");
            if (!holders.empty()) stationFolder = holders.front();
            return !holders.empty();
          });
        },
        60s))
        << "never taken";
    share.sshd->signal(SIGSTOP);
    LeaseWatch lease(stationFolder);
    std::vector<std::string> during;
    for (const auto& s : numbered(fmt::format("during{}_", round), 2)) {
      during.push_back(s + "_x40");
      drop_whole(c.watch, during.back() + ".png", input);
    }
    // The fault: the server stalls until the station's lease has stood still for the working
    // lease time (the limit a safety net: a lease still renewed means that the stall never held
    // the station); the inputs dropped meanwhile lie unclaimed.
    EXPECT_TRUE(eventually([&] { return lease.look() >= files::LeaseTiming{}.lease; }, 120s))
        << "the station's lease went on changing while the share's server was stopped";
    for (const auto& s : during) EXPECT_TRUE(fs::exists(c.watch / (s + ".png"))) << s << " claimed while the server stalled";
    share.sshd->signal(SIGCONT);
    these.insert(these.end(), during.begin(), during.end());
    EXPECT_TRUE(eventually([&] { return all_printed(c, these, station.lines()); }, 180s))
        << "not all printed after the stall: " << fmt::format("{}", fmt::join(stranded_in_stations(c.watch), ", "));
    stems.insert(stems.end(), these.begin(), these.end());
  }
  station.end();
  expect_share_after(c, stems, reference, station.lines());
  expect_no_line_of_loss(station.lines());
}

// A station whose real-time clock is 25 h ahead or behind (libfaketime; its monotonic clock and
// the file times it reads are true) works beside a station with a true clock on the other mount,
// both with the working lease; killed while it works on an input and started again, its inputs
// and its name reservation are judged gone by its lease and printed once under their first names,
// and neither station takes anything from the other while both live. The station with the true
// clock is held (SIGSTOP, far shorter than the lease) from the drop until the other has taken an
// input: a station just started takes one only at its second look.
TEST(HotfolderSharesHeld, AStationWhoseClockIsTwentyFiveHoursOffIsJudgedByItsLease) {
  SKIP_WITHOUT_SHARES();
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  if (::access(faketime.c_str(), R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed (scripts/packages.d/shares.txt)";
  ShareCase c("clock");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[0], "reference_x40", input);
  Station right("right", station_home(c.root, "right", {small_preset()}), others(share, share.mounts()[0]), {});
  ASSERT_TRUE(right.up());
  ASSERT_TRUE(right.serve("{job}", {shop_folder(share.mounts()[0])}));
  std::vector<std::string> stems, lines;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    const std::string offset = round % 2 == 0 ? "+25h" : "-25h";
    SCOPED_TRACE(fmt::format("round {}, the clock {}", round, offset));
    std::vector<std::string> env;
    for (std::string e : {"LD_PRELOAD=" + faketime, "FAKETIME=" + offset, std::string("DONT_FAKE_MONOTONIC=1"),
                          std::string("FAKETIME_DONT_FAKE_MONOTONIC=1"), std::string("NO_FAKE_STAT=1")}) {
      env.push_back(std::move(e));
    }
    const fs::path home = station_home(c.root, fmt::format("off{}", round), {small_preset()});
    std::vector<std::string> these;
    {
      Station off(fmt::format("off{}", round), home, others(share, share.mounts()[1]), env);
      ASSERT_TRUE(off.up());
      ASSERT_TRUE(off.serve("{job}", {shop_folder(share.mounts()[1])}));
      const std::string part = writer_part(off);
      ASSERT_FALSE(part.empty());
      right.stop();
      for (const auto& s : numbered(fmt::format("clock{}_", round), 6)) {
        these.push_back(s + "_x40");
        drop_whole(c.watch, these.back() + ".png", input);
      }
      const bool took = eventually([&] { return holds_an_input(c.watch, part); }, 20s);
      right.resume();
      EXPECT_TRUE(took) << "the station with the clock off never took an input";
      off.end();
      add_lines(lines, off.lines());
    }
    Station again(fmt::format("again{}", round), home, others(share, share.mounts()[1]), env);
    ASSERT_TRUE(again.up());
    all_printed_eventually(c, these, lines, {[&] { return again.lines(); }, [&] { return right.lines(); }});
    again.end();
    add_lines(lines, again.lines());
    stems.insert(stems.end(), these.begin(), these.end());
  }
  right.end();
  add_lines(lines, right.lines());
  keep_lines(c, lines);
  expect_share_after(c, stems, reference, lines, true);
  expect_no_line_of_loss(lines);
}

// The customer at work beside two stations on the two mounts: a file dropped and deleted again
// before any station took it (both stations stopped for that moment) leaves no trace and no line;
// files dropped while the stations work are each printed once; with `movesBack`, a printed input
// moved back from done/ into the watch folder is a new drop, printed once more (its set under a
// "-2" name, whole).
void the_customer_at_work(const std::string& label, bool movesBack) {
  ShareCase c(label);
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[0], "reference_x40", input, kShortLease);
  BothMounts stations(c);
  ASSERT_TRUE(stations.serving());
  Station &a = stations.a, &b = stations.b;
  std::vector<std::string> once, deleted, movedBack;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // Deleted before it is taken: the stations are stopped for the moment of the drop and delete.
    const std::string gone = fmt::format("gone{}_x40", round), first = fmt::format("first{}_x40", round);
    deleted.push_back(gone);
    (movesBack ? movedBack : once).push_back(first);
    a.stop();
    b.stop();
    drop_whole(c.watch, gone + ".png", input);
    drop_whole(c.watch, first + ".png", input);
    fs::remove(c.watch / (gone + ".png"));
    a.resume();
    b.resume();
    // New drops while the stations work on the first one.
    ASSERT_TRUE(eventually(
        [&] { return !holders_of(c.watch, first + ".png").empty() || fs::exists(c.watch / "done" / (first + ".png")); }, 60s));
    std::vector<std::string> these;
    for (const auto& s : numbered(fmt::format("busy{}_", round), 4)) {
      these.push_back(s + "_x40");
      drop_whole(c.watch, these.back() + ".png", input);
    }
    these.push_back(first);
    EXPECT_TRUE(eventually([&] { return all_printed(c, these, all_lines({&a, &b})); }, 180s));
    these.pop_back();
    once.insert(once.end(), these.begin(), these.end());
    if (!movesBack) continue;
    // Moved back from done/: printed once more, as a new drop.
    fs::rename(c.watch / "done" / (first + ".png"), c.watch / (first + ".png"));
    EXPECT_TRUE(eventually(
        [&] {
          return fs::exists(c.watch / "done" / (first + ".png")) && printed_lines(all_lines({&a, &b}), first + ".png") >= 2 &&
                 std::ranges::none_of(names_in(c.out), unpublished_name);
        },
        120s))
        << "the input moved back was not printed again";
  }
  a.end();
  b.end();
  const auto lines = all_lines({&a, &b});
  expect_share_after(c, once, reference, lines);
  for (const auto& s : deleted) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(files_of(c.out, s).empty()) << "printed";
    for (const char* where : {"done", "failed"}) EXPECT_FALSE(fs::exists(c.watch / where / (s + ".png"))) << where;
    for (const auto& l : lines) EXPECT_EQ(l.find(s + ".png"), std::string::npos) << l;
  }
  for (const auto& s : movedBack) {
    SCOPED_TRACE(s);
    EXPECT_EQ(set_summary(files_of(c.out, s)), set_summary(reference)) << "the first set";
    EXPECT_EQ(set_summary(files_of(c.out, s + "-2")), set_summary(reference)) << "the set of the second drop";
    EXPECT_TRUE(files_of(c.out, s + "-3").empty()) << "printed a third time";
    EXPECT_EQ(printed_lines(lines, s + ".png"), 2u);
    EXPECT_TRUE(fs::exists(c.watch / "done" / (s + ".png")));
    EXPECT_FALSE(fs::exists(c.watch / (s + ".png")));
    EXPECT_TRUE(holders_of(c.watch, s + ".png").empty());
  }
  expect_no_line_of_loss(lines);
}

TEST(HotfolderSharesHeld, TheCustomersDeletesAndNewDropsWhileStationsWorkEndAsAUserExpects) {
  SKIP_WITHOUT_SHARES();
  the_customer_at_work("customer", false);
}

TEST(HotfolderSharesHeld, AnInputMovedBackFromDoneIsPrintedOnceMoreAsANewDrop) {
  SKIP_WITHOUT_SHARES();
  the_customer_at_work("moved_back", true);
}

}  // namespace
}  // namespace tq::automation
