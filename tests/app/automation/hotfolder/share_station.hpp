#pragma once
// Hot-folder stations on a share of the share rig (tests/support/share_rig.hpp): the tessaran
// executable serving HTTP, started in PID and mount namespaces of its own in which only its own
// mount of the share is mounted, driven through its commands and its "hotfolder-log" lines read as
// they come; and what a test asks of the share afterwards (each input printed once and whole, none
// stranded, nothing outside the watch and output folders touched).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/payloads/hotfolder.hpp"
#include "app/payloads/presets.hpp"
#include "app/payloads/settings.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/station_lease.hpp"
#include "core/json/json.hpp"
#include "tests/app/automation/hotfolder/hotfolder_fixtures.hpp"
#include "tests/app/automation/hotfolder/hotfolder_process.hpp"
#include "tests/support/share_rig.hpp"

namespace tq::automation::testing {

using tq::testing::ShareChild;
using tq::testing::FuseMount;
using tq::testing::Sshd;
using tq::testing::Tmpfs;

/// One share as the stations reach it: its disk (a tmpfs), the shared folder on it with the watch
/// folder "watch", the output folder "out" and a folder "keep" that no station may touch, and that
/// folder mounted by bindfs at "a" and by sshfs at "b". With `watchVolume` the watch folder is a
/// small tmpfs of its own on the share (with those options), which the test may make read-only or
/// fill while the output folder stays writable.
struct TwoMountShare {
  fs::path root;
  std::optional<Tmpfs> disk;
  std::optional<Tmpfs> watchVolume;
  std::unique_ptr<Sshd> sshd;
  std::unique_ptr<FuseMount> a, b;
  std::string error;  // empty when everything is up

  explicit TwoMountShare(const fs::path& at, const std::vector<std::string>& bindfsOptions = {},
                         const std::string& watchVolumeOptions = {})
      : root(at) {
    fs::create_directories(root);
    disk.emplace(root / "disk", "size=256m,mode=0755");
    if (!disk->mounted()) {
      error = "tmpfs: " + disk->error();
      return;
    }
    fs::create_directories(server() / "watch");
    fs::create_directories(server() / "out");
    fs::create_directories(server() / "keep");
    write_file(server() / "keep" / "price-list.txt", std::string("A3 12.50\nA2 19.00\n"));
    write_file(server() / "keep" / "logo.png", png_file(20, 20));
    if (!watchVolumeOptions.empty()) {
      watchVolume.emplace(server() / "watch", watchVolumeOptions);
      if (!watchVolume->mounted()) {
        error = "tmpfs of the watch folder: " + watchVolume->error();
        return;
      }
    }
    kept = snapshot(server() / "keep");
    sshd = std::make_unique<Sshd>(root / "ssh");
    if (!sshd->error().empty()) {
      error = sshd->error();
      return;
    }
    a = FuseMount::bindfs(server(), root / "a", bindfsOptions);
    if (!a->error().empty()) {
      error = a->error();
      return;
    }
    b = FuseMount::sshfs(*sshd, server(), root / "b");
    if (!b->error().empty()) error = b->error();
  }

  /// The shared folder as the server (and the customer dropping files) sees it.
  fs::path server() const { return root / "disk" / "share"; }
  /// The share's mounts, each station seeing one of them.
  std::vector<fs::path> mounts() const { return {root / "a", root / "b"}; }

  /// The files of a folder with their bytes and modification times.
  static std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<std::string, std::int64_t>> got;
    for (const std::string& name : names_in(dir)) {
      const fs::path p = dir / name;
      got[name] = {tq::testing::share_rig_detail::read_text(p),
                   static_cast<std::int64_t>(fs::last_write_time(p).time_since_epoch().count())};
    }
    return got;
  }
  /// Nothing outside the watch and output folders touched: the shared folder holds only those
  /// and "keep", "keep" is as it was, and no mount point holds anything of its own under it.
  void expect_nothing_else_touched() const {
    EXPECT_EQ(names_in(server()), (std::vector<std::string>{"keep", "out", "watch"}));
    EXPECT_EQ(snapshot(server() / "keep"), kept);
  }

  std::map<std::string, std::pair<std::string, std::int64_t>> kept;
};

/// A station: tessaran serving HTTP with HOME in `home`, in PID and mount namespaces of its own in
/// which the mounts `hidden` are unmounted (so that it reaches the share only through its own),
/// with `env` ("NAME=value") added to its environment and its output in `log`.
class Station {
 public:
  Station(std::string name, const fs::path& home, const std::vector<fs::path>& hidden, const std::vector<std::string>& env)
      : name_(std::move(name)) {
    std::vector<std::string> environment{"HOME=" + home.string(), "TESSARAN_HTTP_TOKEN=" + kStationToken,
                                         tq::testing::kRigPath};
    environment.insert(environment.end(), env.begin(), env.end());
    log_ = home.parent_path() / (name_ + ".log");
    child_ = std::make_unique<ShareChild>(
        ShareChild::Options{tq::testing::in_own_namespaces({TESSARAN_PATH, "--serve-http", "127.0.0.1:0"}, hidden), environment, log_, true});
    const auto first = child_->line(std::chrono::seconds(60));
    std::smatch m;
    if (first && std::regex_match(*first, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:(\d+)/.*)"))) {
      port_ = std::stoi(m[1]);
      tap_.emplace(child_->child(), port_);
    }
  }
  ~Station() { end(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  bool up() const { return port_ > 0; }
  const std::string& name() const { return name_; }
  /// The process (outside its namespaces) whose mount namespace is the station's.
  pid_t namespace_pid() const { return child_ ? child_->pid() : 0; }

  bool call(const std::string& command, const std::string& body) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    const auto reply = client.Post("/ipc/" + command, {{"X-Tessaran-Token", kStationToken}}, body, "application/json");
    return reply && reply->status == 200;
  }
  /// The settings with this export name pattern, and these hot folders.
  bool serve(const std::string& pattern, const std::vector<payloads::Hotfolder>& folders) const {
    payloads::AppSettings settings;
    settings.exportNamePattern = pattern;
    if (!call("save_settings", "{\"settings\":" + payloads::settings_to_json(settings) + "}")) return false;
    return std::ranges::all_of(folders, [&](const payloads::Hotfolder& h) {
      return call("upsert_hotfolder", "{\"hotfolder\":" + json::to_compact(h) + "}");
    });
  }

  /// Stops it (SIGSTOP to its whole group: a long import, a stalled share), and lets it go on.
  void stop() const { child_->signal(SIGSTOP); }
  void resume() const { child_->signal(SIGCONT); }

  /// Kills it; its log lines stay readable, and are added to its log file.
  void end() {
    if (child_) child_->end();
    if (tap_) {
      lines_ = tap_->lines();
      tap_.reset();  // its stream has ended with the process
      std::ofstream log(log_, std::ios::app);
      for (const std::string& l : lines_) log << "hotfolder-log: " << l << "\n";
    }
  }
  std::vector<std::string> lines() const { return tap_ ? tap_->lines() : lines_; }

 private:
  std::string name_;
  fs::path log_;
  std::unique_ptr<ShareChild> child_;
  int port_ = 0;
  std::optional<LogTap> tap_;
  std::vector<std::string> lines_;
};

/// A station's HOME (beside the share, not on it) with these presets.
inline fs::path station_home(const fs::path& root, const std::string& name, const std::vector<job::MaterialPreset>& presets) {
  const fs::path home = root / "homes" / name;
  fs::create_directories(home / ".local/share/tessaran");
  write_file(home / ".local/share/tessaran/presets.json", payloads::presets_to_pretty_json(presets));
  return home;
}

/// The hot folder "Shop" on preset "dtf" watching `mount`/watch into `mount`/out.
inline payloads::Hotfolder shop_folder(const fs::path& mount, bool enabled = true) {
  return {"hf1", "Shop", (mount / "watch").string(), (mount / "out").string(), "dtf", enabled};
}

/// Drops a file whole into a folder, as a customer does (written aside, renamed in).
inline void drop_whole(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  write_file(dir / ("." + name + ".uploading"), bytes);
  fs::rename(dir / ("." + name + ".uploading"), dir / name);
}

/// The station folders below the watch folder's "processing" that hold the input `name`.
inline std::vector<fs::path> holders_of(const fs::path& watch, const std::string& name) {
  std::vector<fs::path> got;
  for (const std::string& station : names_in(watch / "processing")) {
    std::error_code ec;
    if (fs::exists(watch / "processing" / station / name, ec)) got.push_back(watch / "processing" / station);
  }
  return got;
}

/// The inputs (not the station's own records) lying in station folders of the watch folder.
inline std::vector<std::string> stranded_in_stations(const fs::path& watch) {
  std::vector<std::string> got;
  for (const std::string& station : names_in(watch / "processing")) {
    for (const std::string& name : names_in(watch / "processing" / station)) {
      if (hotfolder_candidate(watch / "processing" / station / name)) got.push_back(station + "/" + name);
    }
  }
  return got;
}

/// Whether a name is a temporary file or a set's journal (nothing a settled folder keeps).
inline bool unpublished_name(const std::string& name) { return files::part_file_writer(name).has_value(); }

/// The lines of all these stations.
inline std::vector<std::string> all_lines(const std::vector<const Station*>& stations) {
  std::vector<std::string> got;
  for (const Station* s : stations) {
    const auto more = s->lines();
    got.insert(got.end(), more.begin(), more.end());
  }
  return got;
}

/// The success lines "[Shop] …/{name} → N file(s)" for the input `name`, by whichever mount.
inline std::size_t printed_lines(const std::vector<std::string>& lines, const std::string& name) {
  const std::string tail = "/" + name + " → ";
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const std::string& l) {
    return l.starts_with("[Shop] ") && !l.starts_with("[Shop] ERROR") && l.find(tail) != std::string::npos;
  }));
}

/// Whether every input named is in "done", none of them is left in the watch folder or in a
/// station's folder (what a test asserts at its end), and nothing is left unpublished in the
/// output folder.
inline bool all_done(const fs::path& watch, const fs::path& out, const std::vector<std::string>& names) {
  return std::ranges::all_of(names,
                             [&](const std::string& n) {
                               return fs::exists(watch / "done" / n) && !fs::exists(watch / n) && holders_of(watch, n).empty();
                             }) &&
         std::ranges::none_of(names_in(out), unpublished_name);
}

/// A set's files by name with their sizes and a hash of their bytes: what a failure shows of a set.
inline std::map<std::string, std::string> set_summary(const std::map<std::string, std::string>& set) {
  std::map<std::string, std::string> got;
  for (const auto& [name, bytes] : set) got[name] = fmt::format("{} bytes, {:016x}", bytes.size(), std::hash<std::string>{}(bytes));
  return got;
}

/// What a run must leave for each input (dropped as "{stem}.png"): in "done", nowhere else (not in
/// the watch folder, "failed" or a station's folder), one set of it in the output folder, byte
/// for byte `reference` (the set of an undisturbed job of the same file, by the names after
/// "{stem}_"), none under a "-2" name, one success line (at most one with `killed`: a station
/// killed right after a set has not told it); nothing unpublished left.
inline void expect_each_printed_once(const fs::path& watch, const fs::path& out, const std::vector<std::string>& stems,
                                     const std::map<std::string, std::string>& reference,
                                     const std::vector<std::string>& lines, bool killed = false) {
  for (const std::string& stem : stems) {
    SCOPED_TRACE(stem);
    const std::string name = stem + ".png";
    EXPECT_TRUE(fs::exists(watch / "done" / name)) << "not in done";
    EXPECT_FALSE(fs::exists(watch / name)) << "left in the watch folder";
    EXPECT_FALSE(fs::exists(watch / "failed" / name)) << "failed";
    EXPECT_TRUE(holders_of(watch, name).empty()) << "stranded in a station's folder";
    EXPECT_EQ(set_summary(files_of(out, stem)), set_summary(reference)) << "not one whole set";
    EXPECT_TRUE(files_of(out, stem + "-2").empty()) << "printed twice";
    if (killed) {
      EXPECT_LE(printed_lines(lines, name), 1u) << "success lines";
    } else {
      EXPECT_EQ(printed_lines(lines, name), 1u) << "success lines";
    }
  }
  for (const std::string& n : names_in(out)) EXPECT_FALSE(unpublished_name(n)) << n;
}

/// The knobs that shorten a station's lease for tests (docs/folders.md): another station counts a
/// station gone 4 s after its lease stood still (renewed every 0.5 s), so that a station held for
/// 10 s is counted gone meanwhile. Without them the lease is the working one (30 s).
inline const std::vector<std::string> kShortLease{"TESSARAN_STATION_LEASE_MS=4000", "TESSARAN_STATION_RENEW_MS=500"};

/// A station folder's lease as another station judges it, read on the server's side: how long it
/// has read the same, on the test's own monotonic clock over the test's own successive reads (a
/// read that differs starts the count again; a lease not there reads as empty).
class LeaseWatch {
 public:
  explicit LeaseWatch(const fs::path& stationFolder) : lease_(stationFolder / files::kLeaseName) { look(); }
  /// Reads it again: how long it has read the same.
  std::chrono::steady_clock::duration look() {
    std::string now = tq::testing::share_rig_detail::read_text(lease_);
    const auto at = std::chrono::steady_clock::now();
    if (!read_ || now != content_) {
      content_ = std::move(now);
      since_ = at;
      read_ = true;
    }
    return at - since_;
  }

 private:
  fs::path lease_;
  std::string content_;
  bool read_ = false;
  std::chrono::steady_clock::time_point since_;
};

/// Removes a test's folder at the end of a test that passed (a failed one keeps it, with the
/// stations' logs); made before the share, so that it goes after it.
struct RemovedIfPassed {
  fs::path root;
  ~RemovedIfPassed() {
    if (::testing::Test::HasFailure()) {
      std::printf("the test's folder (stations' logs in homes/): %s\n", root.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

/// A test's share, in a folder of the test's that goes when the test passes.
struct ShareCase {
  RemovedIfPassed removed;
  TwoMountShare share;
  fs::path root, watch, out;

  explicit ShareCase(const std::string& label, const std::vector<std::string>& bindfsOptions = {},
                     const std::string& watchVolumeOptions = {})
      : removed{tq::testing::fresh_test_folder("hotfolder_shares", label)},
        share(removed.root, bindfsOptions, watchVolumeOptions),
        root(removed.root),
        watch(share.server() / "watch"),
        out(share.server() / "out") {}
};

/// What every test asks of the share at its end: each input printed once and whole, none stranded
/// in a station's folder, nothing touched outside the watch and output folders.
inline void expect_share_after(const ShareCase& c, const std::vector<std::string>& stems,
                        const std::map<std::string, std::string>& reference, const std::vector<std::string>& lines,
                        bool killed = false) {
  expect_each_printed_once(c.watch, c.out, stems, reference, lines, killed);
  EXPECT_TRUE(stranded_in_stations(c.watch).empty()) << fmt::format("{}", fmt::join(stranded_in_stations(c.watch), ", "));
  c.share.expect_nothing_else_touched();
}

/// Skips the test when the machine cannot make the share.
#define SKIP_WITHOUT_SHARES()                                                   \
  do {                                                                          \
    if (const std::string why = tq::testing::share_rig_unavailable(); !why.empty()) \
      GTEST_SKIP() << why;                                                      \
  } while (0)

/// Prints `bytes` as "{stem}.png" undisturbed through a station on `mount`: the set every input of
/// those bytes must end up with (by the names after "{stem}_").
inline std::map<std::string, std::string> reference_set(const TwoMountShare& share, const fs::path& mount, const std::string& stem,
                                                 const Bytes& bytes, const std::vector<std::string>& env = {}) {
  const fs::path watch = share.server() / "watch", out = share.server() / "out";
  std::vector<fs::path> hidden;
  for (const fs::path& m : share.mounts()) {
    if (m != mount) hidden.push_back(m);
  }
  Station station("reference", station_home(share.root, "reference-" + stem, {small_preset()}), hidden, env);
  EXPECT_TRUE(station.up());
  EXPECT_TRUE(station.serve("{job}", {shop_folder(mount)}));
  drop_whole(watch, stem + ".png", bytes);
  EXPECT_TRUE(eventually([&] { return all_done(watch, out, {stem + ".png"}) && printed_lines(station.lines(), stem + ".png") == 1; },
                         std::chrono::seconds(60)))
      << "the undisturbed job did not finish";
  return files_of(out, stem);
}

/// The other mounts of the share than `mine`, which a station on `mine` does not see.
inline std::vector<fs::path> others(const TwoMountShare& share, const fs::path& mine) {
  std::vector<fs::path> got;
  for (const fs::path& m : share.mounts()) {
    if (m != mine) got.push_back(m);
  }
  return got;
}

/// The inputs "{prefix}{i}.png" for i below n.
inline std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> got;
  for (int i = 0; i < n; ++i) got.push_back(fmt::format("{}{}", prefix, i));
  return got;
}
inline std::vector<std::string> png_names(const std::vector<std::string>& stems) {
  std::vector<std::string> got;
  for (const auto& s : stems) got.push_back(s + ".png");
  return got;
}


}  // namespace tq::automation::testing
