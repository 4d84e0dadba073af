// Hot-folder stations on a real share: one folder on a tmpfs, mounted twice through FUSE (bindfs,
// and sshfs over 127.0.0.1 against an sshd of the test's own), each station a tessaran executable
// in PID and mount namespaces of its own that reaches the share only through its own mount. Such
// mounts keep locks to themselves, have a device number each and no renameat2(RENAME_NOREPLACE),
// as NFS mounts without shared locks and many SMB mounts do. Each test asserts, for every input:
// one whole set (byte for byte that of an undisturbed job), never mixed with or replaced by another,
// the input in "done" and nowhere else (none stranded, without a restart), one success line, and
// nothing on the share touched outside the watch and output folders. The faults:
// - a station stopped for some ten seconds holding an input while the other watches through the
//   other mount;
// - the same where flock answers ENOLCK (a share without locks);
// - the watch folder read-only for a spell, or out of inodes;
// - a claimed input rewritten in place or renamed over while it is read;
// - two stations on one output folder whose set names coincide;
// - the share lazily unmounted under a station mid-read, and the share's server gone (ENOTCONN);
// - an input renamed inside a live station's folder;
// - a claim cut off between its second name and the first one's removal (its share gone);
// - a station folder left by a dead station of another machine (another boot id), printed within
//   a minute.
// Needs root, /dev/fuse and the packages of scripts/packages.d/shares.txt; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files/writer_identity.hpp"
#include "tests/app/automation/hotfolder/share_station.hpp"

namespace tq::automation {
namespace {

using namespace testing;
using namespace std::chrono_literals;

/// A PNG of noise (so that it does not compress: its read takes as long as its size says).
Bytes noise_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  image::RgbaImage img(w, h);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    x = x * 1664525u + 1013904223u;
    img.pixels[i] = static_cast<std::uint8_t>(x >> 24);
    img.pixels[i + 1] = static_cast<std::uint8_t>(x >> 16);
    img.pixels[i + 2] = static_cast<std::uint8_t>(x >> 8);
    img.pixels[i + 3] = 255;
  }
  return output::encode_png(img, 300, 1).value();
}

/// Waits until the station has said what became of the input `name` (printed, or taken from it,
/// or changed): any line naming it.
bool said_something_of(const Station& station, const std::string& name) {
  return eventually(
      [&] {
        const auto lines = station.lines();
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.find("/" + name) != std::string::npos; });
      },
      60s);
}

// In each round one station takes an input through its mount and is stopped for some ten seconds
// (a long import, a stalled share) while another station watches the folder through the other
// mount: the input is printed once, whole; by the held one when its lease is longer than the stop
// (the working lease: the other station, taking and printing other inputs meanwhile, leaves it
// alone), by the other when it is shorter (the short lease: the held one, let go, finds its input
// taken and prints nothing). The rounds take turns at the lease and at which mount the
// held station has. The station is stopped the moment its input shows in its station folder: in
// the midst of its claim wherever the share makes a move in two steps, a link and a removal (its
// links are made slow, so that the stop finds it there every time).
void a_station_held_ten_seconds(const std::string& label, const std::vector<std::string>& moreQuirks) {
  std::vector<std::string> heldQuirks{std::string("LD_PRELOAD=") + TQ_QUIRKS_LIB, "TQ_QUIRK_LINK_PAUSE_MS=300"};
  heldQuirks.insert(heldQuirks.end(), moreQuirks.begin(), moreQuirks.end());
  ShareCase c(label);
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  // 40 copies of 10 cm: a job of several sheets.
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[0], "reference_x40", input, heldQuirks);
  ASSERT_GE(reference.size(), 3u);
  std::vector<std::string> stems;
  std::vector<std::string> lines;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    const bool shortLease = round % 2 == 0;
    SCOPED_TRACE(fmt::format("round {}, {} lease", round, shortLease ? "short" : "working"));
    const std::vector<std::string> env = shortLease ? kShortLease : std::vector<std::string>{};
    std::vector<std::string> heldEnv = env;
    heldEnv.insert(heldEnv.end(), heldQuirks.begin(), heldQuirks.end());
    const fs::path mine = share.mounts()[round / 2 % 2], theirs = share.mounts()[(round / 2 + 1) % 2];
    const std::string stem = fmt::format("held{}_x40", round), name = stem + ".png";
    stems.push_back(stem);
    Station held("held", station_home(root, fmt::format("held{}", round), {small_preset()}), others(share, mine), heldEnv);
    ASSERT_TRUE(held.up());
    ASSERT_TRUE(held.serve("{job}", {shop_folder(mine)}));
    drop_whole(watch, name, input);
    ASSERT_TRUE(eventually([&] { return !holders_of(watch, name).empty(); }, 60s)) << "never taken";
    held.stop();
    const auto heldIn = holders_of(watch, name);
    ASSERT_EQ(heldIn.size(), 1u) << "the input is not in the held station's folder alone";
    LeaseWatch heldLease(heldIn.front());
    Station other("other", station_home(root, fmt::format("other{}", round), {small_preset()}), others(share, theirs), env);
    ASSERT_TRUE(other.up());
    ASSERT_TRUE(other.serve("{job}", {shop_folder(theirs)}));
    std::vector<std::string> these{name};
    if (shortLease) {
      // Held until what the round is about has happened: the other station counted the held one
      // gone, took its input back and printed it (the limit a safety net).
      EXPECT_TRUE(eventually([&] { return all_done(watch, out, {name}) && printed_lines(other.lines(), name) >= 1; }, 120s))
          << "the other station never printed the held one's input";
    } else {
      // Held until the stop has had its effect, and ended well within the working lease (30 s),
      // which the other station counts from its first look at the held one's folder, after it
      // was served: the held one's lease, read on the server, stands still for longer than a
      // renewal (3 s: its renewing thread is stopped too) and than the 2 s after which a
      // judgement by locks and PID namespaces counts a station gone; from then on the other
      // station takes inputs dropped one after another, each at its second pass over it (first
      // seen, then taken at the same size): at each of those passes it judged the held one's
      // folder and had to leave its input alone. They are dropped through the other station's
      // mount, which shows at once what is made through it (sshfs shows what the server got
      // otherwise only once its listing cache expires, some 20 s later); its first claim makes
      // its listing of the station folders fresh too. The limit, far under the working lease, is
      // a safety net.
      constexpr std::size_t kProbes = 2;
      std::vector<std::string> probes;
      EXPECT_TRUE(eventually(
          [&] {
            if (heldLease.look() < 4s) return false;
            if (!probes.empty() && fs::exists(watch / (probes.back() + ".png"))) return false;
            if (probes.size() == kProbes) return true;
            probes.push_back(fmt::format("beside{}_{}_x40", round, probes.size()));
            drop_whole(theirs / "watch", probes.back() + ".png", input);
            return false;
          },
          20s))
          << "the held station's lease never stood still, or the other station did not take the " << kProbes
          << " inputs beside the held one's (dropped: " << probes.size() << ")";
      stems.insert(stems.end(), probes.begin(), probes.end());
      for (const auto& p : probes) these.push_back(p + ".png");
    }
    held.resume();
    // Until the inputs' moves into done/ are over (a move in two steps shows one there before it
    // has left the station's folder): the stations are ended next.
    EXPECT_TRUE(eventually(
        [&] {
          const auto told = all_lines({&held, &other});
          return all_done(watch, out, these) && std::ranges::all_of(these, [&](const std::string& n) {
                   return holders_of(watch, n).empty() && printed_lines(told, n) >= 1;
                 });
        },
        120s))
        << "never printed";
    EXPECT_TRUE(said_something_of(held, name)) << "the held station never said what became of its input";
    if (!shortLease) {
      EXPECT_EQ(printed_lines(other.lines(), name), 0u) << "the other station took the input of a live station";
    }
    held.end();
    other.end();
    const auto got = all_lines({&held, &other});
    lines.insert(lines.end(), got.begin(), got.end());
  }
  expect_share_after(c, stems, reference, lines);
  // Every station has ended: no lock of the output folder stays behind.
  EXPECT_FALSE(fs::exists(out / ".tessaran-folder.lock"));
}

TEST(HotfolderShares, AStationHeldTenSecondsThroughOneMountHasItsInputPrintedOnce) {
  SKIP_WITHOUT_SHARES();
  a_station_held_ten_seconds("held", {});
}

// The same where flock answers ENOLCK on the held station's mount (a share mounted without
// locks there), while the other station's flocks work through its own: nothing rests on the lock.
TEST(HotfolderShares, AStationHeldTenSecondsWhereFlockAnswersEnolckHasItsInputPrintedOnce) {
  SKIP_WITHOUT_SHARES();
  a_station_held_ten_seconds("enolck", {"TQ_QUIRK_FLOCK=enolck-fuse"});
}

/// What a station says, once, of a watch folder in which it cannot claim (the cause follows; sshfs
/// tells a full share as "File exists").
constexpr std::string_view kCannotClaim = "cannot claim inputs in this watch folder";

/// Whether the station has told that it cannot claim inputs as of its line `from`: it said so
/// from that line on, or it said so before and has printed nothing since (it says so once, until
/// its next claim).
bool stands_told(const Station& station, std::size_t from) {
  const auto lines = station.lines();
  const auto told = [](const std::string& l) { return l.find(kCannotClaim) != std::string::npos; };
  if (std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(), told)) return true;
  const auto last = std::find_if(lines.rbegin(), lines.rend(), told);
  return last != lines.rend() && std::none_of(lines.rbegin(), last, [](const std::string& l) {
           return l.starts_with("[Shop] ") && !l.starts_with("[Shop] ERROR") && l.find(" → ") != std::string::npos;
         });
}

/// The station leases in the watch folder's station folders by folder, with what each reads.
std::map<std::string, std::string> leases_in(const fs::path& watch) {
  std::map<std::string, std::string> got;
  for (const std::string& station : names_in(watch / "processing")) {
    const fs::path lease = watch / "processing" / station / ".tessaran-lease";
    std::error_code ec;
    if (fs::exists(lease, ec)) got[station] = tq::testing::share_rig_detail::read_text(lease);
  }
  return got;
}

// Two stations through the two mounts; the watch folder (a volume of its own on the share, the
// output folder staying writable) turns read-only for a spell while they work on 16 inputs: no
// input is printed without being taken, each is printed once, and once the share is writable
// again none stays in a station's folder, without a restart.
// The spell lasts until both stations have met it (each has told that it cannot claim there; a
// station says so once, until its next claim), unless none of the round is left to claim by then;
// in the first round also until every station's lease has stood still past the lease time (4 s),
// the one length this fault has of its own: each station then counts the other gone while neither
// can renew, and their leases come back to life together when the share does.
TEST(HotfolderShares, AReadOnlySpellLeavesEachInputPrintedOnceAndNoneStranded) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("readonly", {}, "size=32m,mode=0755");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  const Bytes input = png_file();
  const auto reference = reference_set(share, share.mounts()[0], "reference", input, kShortLease);
  Station a("a", station_home(root, "a", {small_preset()}), others(share, share.mounts()[0]), kShortLease);
  Station b("b", station_home(root, "b", {small_preset()}), others(share, share.mounts()[1]), kShortLease);
  ASSERT_TRUE(a.up() && b.up());
  ASSERT_TRUE(a.serve("{job}", {shop_folder(share.mounts()[0])}));
  ASSERT_TRUE(b.serve("{job}", {shop_folder(share.mounts()[1])}));
  std::vector<std::string> stems;
  constexpr int kRounds = 3, kInputs = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const auto these = numbered(fmt::format("ro{}_", round), kInputs);
    stems.insert(stems.end(), these.begin(), these.end());
    for (const auto& s : these) drop_whole(watch, s + ".png", input);
    // Once the stations are at work on them.
    ASSERT_TRUE(eventually(
        [&] {
          return std::ranges::any_of(these, [&](const std::string& s) {
            return !holders_of(watch, s + ".png").empty() || fs::exists(watch / "done" / (s + ".png"));
          });
        },
        60s));
    const auto nothing_to_claim = [&] {
      return std::ranges::none_of(these, [&](const std::string& s) { return fs::exists(watch / (s + ".png")); });
    };
    const std::size_t fromA = a.lines().size(), fromB = b.lines().size();
    ASSERT_TRUE(share.watchVolume->set_read_only(true));
    const auto leases = leases_in(watch);
    std::vector<LeaseWatch> watches;
    for (const auto& [station, lease] : leases) watches.emplace_back(watch / "processing" / station);
    EXPECT_TRUE(eventually([&] { return (stands_told(a, fromA) && stands_told(b, fromB)) || nothing_to_claim(); }, 120s))
        << "the stations never said that they cannot claim in the read-only watch folder";
    if (round == 0) {
      // The spell lasts until each station's lease has read the same past the lease time (4 s),
      // as another station judges it: a station that counted the other gone now could take its
      // inputs, and none must be printed twice for it.
      EXPECT_TRUE(eventually(
          [&] { return std::ranges::all_of(watches, [](LeaseWatch& w) { return w.look() > 5s; }); }, 60s))
          << "a lease went on changing on a read-only share";
      EXPECT_EQ(leases_in(watch), leases) << "a lease changed on a read-only share";
    }
    ASSERT_TRUE(share.watchVolume->set_read_only(false));
    EXPECT_TRUE(eventually(
        [&] {
          const auto lines = all_lines({&a, &b});
          return all_done(watch, out, png_names(these)) &&
                 std::ranges::all_of(these, [&](const std::string& s) { return printed_lines(lines, s + ".png") >= 1; });
        },
        180s))
        << "not all printed: " << fmt::format("{}", fmt::join(stranded_in_stations(watch), ", "));
  }
  a.end();
  b.end();
  expect_share_after(c, stems, reference, all_lines({&a, &b}));
}

// The watch folder out of inodes (a volume of its own, the output folder writable): nothing can be
// taken, so nothing is printed, and each station says so; once there is room again every input is
// printed once, without a restart. New stations each round, whose folders need an inode.
TEST(HotfolderShares, AShareOutOfInodesPrintsNothingUntilThereIsRoomThenEachInputOnce) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("inodes", {}, "size=32m,mode=0755,nr_inodes=4096");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  const Bytes input = png_file();
  const auto reference = reference_set(share, share.mounts()[0], "reference", input, kShortLease);
  const auto used_inodes = [&] {
    struct statvfs st{};
    EXPECT_EQ(::statvfs(watch.c_str(), &st), 0);
    return static_cast<unsigned long long>(st.f_files - st.f_ffree);
  };
  std::vector<std::string> stems, lines;
  constexpr int kRounds = 3, kInputs = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const auto these = numbered(fmt::format("full{}_", round), kInputs);
    stems.insert(stems.end(), these.begin(), these.end());
    ASSERT_TRUE(share.watchVolume->remount("nr_inodes=4096"));
    // No station lives now: the folders of the ended ones are cleared away (as a station would
    // once their leases lapsed), so that none frees an inode while the volume is full.
    ASSERT_TRUE(stranded_in_stations(watch).empty());
    fs::remove_all(watch / "processing");
    for (const auto& s : these) drop_whole(watch, s + ".png", input);
    // Not one inode left.
    ASSERT_TRUE(share.watchVolume->remount(fmt::format("nr_inodes={}", used_inodes())));
    struct statvfs st{};
    ASSERT_EQ(::statvfs(watch.c_str(), &st), 0);
    ASSERT_EQ(st.f_ffree, 0u);
    Station a("a", station_home(root, fmt::format("a{}", round), {small_preset()}), others(share, share.mounts()[0]), kShortLease);
    Station b("b", station_home(root, fmt::format("b{}", round), {small_preset()}), others(share, share.mounts()[1]), kShortLease);
    ASSERT_TRUE(a.up() && b.up());
    ASSERT_TRUE(a.serve("{job}", {shop_folder(share.mounts()[0])}));
    ASSERT_TRUE(b.serve("{job}", {shop_folder(share.mounts()[1])}));
    for (const Station* s : {&a, &b}) {
      EXPECT_TRUE(eventually(
          [&] {
            const auto got = s->lines();
            return std::ranges::any_of(got, [](const std::string& l) { return l.find(kCannotClaim) != std::string::npos; });
          },
          60s))
          << s->name() << " never said that it cannot take the inputs";
    }
    for (const auto& s : these) {
      EXPECT_TRUE(files_of(out, s).empty()) << s << " printed without being taken";
      EXPECT_TRUE(fs::exists(watch / (s + ".png"))) << s;
    }
    ASSERT_TRUE(share.watchVolume->remount("nr_inodes=4096"));
    EXPECT_TRUE(eventually(
        [&] {
          const auto got = all_lines({&a, &b});
          return all_done(watch, out, png_names(these)) &&
                 std::ranges::all_of(these, [&](const std::string& s) { return printed_lines(got, s + ".png") >= 1; });
        },
        120s))
        << "not all printed once there was room";
    a.end();
    b.end();
    for (const Station* s : {&a, &b}) {
      const auto got = s->lines();
      EXPECT_LE(std::ranges::count_if(got, [](const std::string& l) { return l.find(kCannotClaim) != std::string::npos; }), 1)
          << s->name() << " said it more than once: " << fmt::format("{}", fmt::join(got, "\n"));
    }
    const auto got = all_lines({&a, &b});
    lines.insert(lines.end(), got.begin(), got.end());
  }
  expect_share_after(c, stems, reference, lines);
}

// A station reads a claimed input slowly (its mount reads 256 KiB/s) and the input changes while
// it reads: rewritten in place, or another file renamed over it. What is printed is the file as it
// became, once, when it is stable; never the old one, never both.
TEST(HotfolderShares, AClaimedInputThatChangesWhileReadIsPrintedOnceAsItBecame) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("changed", {"--read-rate=256k"});
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  const Bytes before = noise_png(400, 400, 1), after = noise_png(400, 400, 2);
  ASSERT_GT(before.size(), 512u * 1024u) << "a read of two seconds";
  const auto reference = reference_set(share, share.mounts()[1], "reference", after, kShortLease);
  struct Change {
    std::string label;
    bool inPlace;
  };
  const std::vector<Change> changes = {{"rewritten in place", true}, {"renamed over", false}, {"rewritten in place", true}};
  std::vector<std::string> stems, lines;
  for (std::size_t round = 0; round < changes.size(); ++round) {
    SCOPED_TRACE(changes[round].label);
    const std::string stem = fmt::format("changed{}", round), name = stem + ".png";
    stems.push_back(stem);
    Station slow("slow", station_home(root, fmt::format("slow{}", round), {small_preset()}), others(share, share.mounts()[0]),
                 kShortLease);
    ASSERT_TRUE(slow.up());
    ASSERT_TRUE(slow.serve("{job}", {shop_folder(share.mounts()[0])}));
    drop_whole(watch, name, before);
    std::vector<fs::path> holder;
    ASSERT_TRUE(eventually([&] { return !(holder = holders_of(watch, name)).empty(); }, 60s)) << "never taken";
    const fs::path claimed = holder.front() / name;
    if (changes[round].inPlace) {
      write_file(claimed, after);
    } else {
      write_file(holder.front() / ".replacement", after);
      fs::rename(holder.front() / ".replacement", claimed);
    }
    Station other("other", station_home(root, fmt::format("other{}", round), {small_preset()}), others(share, share.mounts()[1]),
                  kShortLease);
    ASSERT_TRUE(other.up());
    ASSERT_TRUE(other.serve("{job}", {shop_folder(share.mounts()[1])}));
    EXPECT_TRUE(eventually([&] { return all_done(watch, out, {name}) && printed_lines(all_lines({&slow, &other}), name) >= 1; },
                           120s))
        << "never printed";
    EXPECT_TRUE(said_something_of(slow, name));
    slow.end();
    other.end();
    const auto got = all_lines({&slow, &other});
    lines.insert(lines.end(), got.begin(), got.end());
    EXPECT_EQ(tq::testing::share_rig_detail::read_text(watch / "done" / name),
              std::string(after.begin(), after.end()))
        << "the file in done is not the one it became";
  }
  expect_share_after(c, stems, reference, lines);
}

/// A preset "Sheet" of sheets `widthUm` wide and 300 mm high.
job::MaterialPreset sheet_preset(std::int64_t widthUm) {
  job::MaterialPreset p = small_preset();
  p.id = "sheet";
  p.name = "Sheet";
  p.widthUm = widthUm;
  p.heightUm = 300'000;
  p.maxSegmentLengthUm = std::nullopt;
  return p;
}

/// The size of a PDF's first page in points, as pdfinfo reads it (zero when it cannot).
std::pair<double, double> pdf_page_size(const fs::path& pdf) {
  const auto [ok, text] = tq::testing::run_helper({"/usr/bin/pdfinfo", pdf.string()});
  double w = 0, h = 0;
  const auto at = text.find("Page size:");
  if (!ok || at == std::string::npos || std::sscanf(text.c_str() + at, "Page size: %lf x %lf", &w, &h) != 2) return {0, 0};
  return {w, h};
}

/// A PNG's width and height from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  const auto be = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return bytes.size() < 24 ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : std::pair{be(16), be(20)};
}

// Two stations, each with a hot folder of its own, print into one output folder through the two
// mounts, under the pattern "{preset}-{date}" with presets both named "Sheet" (300 and 400 mm
// sheets): their set names coincide, and every set stays whole and of one sheet size, none
// replaced, one per input.
TEST(HotfolderShares, TwoStationsOnOneOutputFolderWithCoincidingSetNamesKeepEverySetWholeAndApart) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("names");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &out = c.out;
  const fs::path watches[2] = {share.server() / "watch" / "narrow", share.server() / "watch" / "wide"};
  const std::int64_t widths[2] = {300'000, 400'000};
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(watches[i]);
    const fs::path mount = share.mounts()[i];
    stations.push_back(std::make_unique<Station>(fmt::format("s{}", i), station_home(root, fmt::format("s{}", i), {sheet_preset(widths[i])}),
                                                 others(share, mount), kShortLease));
    ASSERT_TRUE(stations.back()->up());
    const payloads::Hotfolder folder{"hf1", "Shop", (mount / "watch" / watches[i].filename()).string(), (mount / "out").string(),
                                     "sheet", true};
    ASSERT_TRUE(stations.back()->serve("{preset}-{date}", {folder}));
  }
  constexpr int kRounds = 3, kInputs = 4;
  std::vector<std::string> names[2];
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    for (int i = 0; i < 2; ++i) {
      for (const auto& s : numbered(fmt::format("w{}r{}_", i, round), kInputs)) {
        drop_whole(watches[i], s + ".png", png_file());
        names[i].push_back(s + ".png");
      }
    }
    EXPECT_TRUE(eventually(
        [&] {
          return std::ranges::all_of(names[0], [&](const std::string& n) { return fs::exists(watches[0] / "done" / n); }) &&
                 std::ranges::all_of(names[1], [&](const std::string& n) { return fs::exists(watches[1] / "done" / n); }) &&
                 std::ranges::none_of(names_in(out), unpublished_name);
        },
        120s));
  }
  for (auto& s : stations) s->end();
  const auto lines = all_lines({stations[0].get(), stations[1].get()});
  for (int i = 0; i < 2; ++i) {
    for (const auto& n : names[i]) EXPECT_EQ(printed_lines(lines, n), 1u) << n;
  }
  // The sets by their base name (before "_Sheet_"): each a sheet PDF and its preview, of one size.
  std::map<std::string, std::set<std::string>> sets;
  for (const std::string& n : names_in(out)) {
    const auto at = n.find("_Sheet_");
    ASSERT_NE(at, std::string::npos) << n;
    sets[n.substr(0, at)].insert(n.substr(at + 7));
  }
  int ofWidth[2] = {0, 0};
  for (const auto& [base, files] : sets) {
    SCOPED_TRACE(base);
    ASSERT_EQ(files, (std::set<std::string>{"preview.png", "seg01_72.pdf"}));
    const auto [w, h] = pdf_page_size(out / (base + "_Sheet_seg01_72.pdf"));
    const auto [pw, ph] = png_size(tq::testing::share_rig_detail::read_text(out / (base + "_Sheet_preview.png")));
    ASSERT_GT(h, 0.0);
    ASSERT_GT(ph, 0u);
    const int i = w > 1000 ? 1 : 0;  // 300 mm = 850 pt, 400 mm = 1134 pt
    EXPECT_NEAR(w, widths[i] * 72.0 / 25400.0, 1.0);
    // The preview is of the same sheet as the PDF (trimmed to the same length).
    EXPECT_NEAR(static_cast<double>(pw) / ph, w / h, 0.02) << "a preview of another sheet: a mixed set";
    ++ofWidth[i];
  }
  EXPECT_EQ(ofWidth[0], kRounds * kInputs) << "sets of 300 mm sheets";
  EXPECT_EQ(ofWidth[1], kRounds * kInputs) << "sets of 400 mm sheets";
  share.expect_nothing_else_touched();
}

// A station's share goes from under it mid-read: lazily unmounted in its own mount namespace (the
// share vanishing), or its server gone (sshfs killed: "Transport endpoint is not connected"). The
// other station, through its own mount, sees the input printed once, and none stays in a station
// folder, without a restart; the station that lost its share says so and calls nothing corrupt.
struct Loss {
  std::string label;
  int mount;  // the mount the station losing its share has: 0 bindfs, 1 sshfs
  std::vector<std::string> bindfsOptions;
};

void a_share_lost_mid_read(const Loss& loss) {
  const fs::path root = tq::testing::fresh_test_folder("hotfolder_shares", loss.label);
  RemovedIfPassed removed{root};
  const Bytes input = noise_png(400, 400, 7);
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const fs::path base = root / fmt::format("round{}", round);
    std::vector<std::string> lines;
    std::map<std::string, std::string> reference;
    {
      TwoMountShare share(base, loss.bindfsOptions);
      ASSERT_TRUE(share.error.empty()) << share.error;
      const fs::path watch = share.server() / "watch", out = share.server() / "out";
      const fs::path mine = share.mounts()[loss.mount], theirs = share.mounts()[1 - loss.mount];
      reference = reference_set(share, theirs, "reference", input, kShortLease);
      const std::string stem = "lost", name = stem + ".png";
      Station losing("losing", station_home(base, "losing", {small_preset()}), others(share, mine), kShortLease);
      ASSERT_TRUE(losing.up());
      ASSERT_TRUE(losing.serve("{job}", {shop_folder(mine)}));
      drop_whole(watch, name, input);
      ASSERT_TRUE(eventually([&] { return !holders_of(watch, name).empty(); }, 60s)) << "never taken";
      if (loss.mount == 0) {
        const std::string failed = tq::testing::unmount_in_namespace_of(losing.namespace_pid(), mine);
        ASSERT_TRUE(failed.empty()) << failed;
      } else {
        losing.stop();
        share.b->kill_daemon();
        losing.resume();
      }
      Station other("other", station_home(base, "other", {small_preset()}), others(share, theirs), kShortLease);
      ASSERT_TRUE(other.up());
      ASSERT_TRUE(other.serve("{job}", {shop_folder(theirs)}));
      EXPECT_TRUE(eventually([&] { return all_done(watch, out, {name}) && printed_lines(all_lines({&losing, &other}), name) >= 1; },
                             120s))
          << "never printed";
      losing.end();
      other.end();
      lines = all_lines({&losing, &other});
      for (const auto& l : losing.lines()) EXPECT_EQ(l.find("corrupt file"), std::string::npos) << l;
      expect_each_printed_once(watch, out, {stem}, reference, lines);
      EXPECT_TRUE(stranded_in_stations(watch).empty());
      share.expect_nothing_else_touched();
    }
    // Nothing was written under the mount points, where the station's share used to be.
    for (const char* m : {"a", "b"}) EXPECT_TRUE(names_in(base / m).empty()) << m;
  }
}

TEST(HotfolderShares, AShareLazilyUnmountedUnderAStationMidReadLeavesItsInputPrintedOnce) {
  SKIP_WITHOUT_SHARES();
  // Reads through the bindfs mount slowed down, so that its station is mid-read when its share goes.
  a_share_lost_mid_read({"vanished", 0, {"--read-rate=256k"}});
}

TEST(HotfolderShares, AShareWhoseServerIsGoneLeavesItsInputPrintedOnceByTheOtherStation) {
  SKIP_WITHOUT_SHARES();
  // Its station is stopped right after its claim while the server goes.
  a_share_lost_mid_read({"server_gone", 1, {}});
}

// A share that reads slowly (256 KiB/s through the bindfs mount: an input of 0.7 MB takes about
// three seconds, longer than the mount keeps attributes cached): one station alone on it prints
// each input once.
TEST(HotfolderShares, AStationOnASlowShareAloneIsPrintedEachInputOnce) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("slow", {"--read-rate=256k"});
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  const Bytes input = noise_png(400, 400, 3);
  const auto reference = reference_set(c.share, c.share.mounts()[1], "reference", input, kShortLease);
  Station slow("slow", station_home(c.root, "slow", {small_preset()}), others(c.share, c.share.mounts()[0]), kShortLease);
  ASSERT_TRUE(slow.up());
  ASSERT_TRUE(slow.serve("{job}", {shop_folder(c.share.mounts()[0])}));
  const auto stems = numbered("slow", 3);
  for (const auto& s : stems) drop_whole(c.watch, s + ".png", input);
  EXPECT_TRUE(eventually(
      [&] {
        const auto lines = slow.lines();
        return all_done(c.watch, c.out, png_names(stems)) &&
               std::ranges::all_of(stems, [&](const std::string& s) { return printed_lines(lines, s + ".png") >= 1; });
      },
      120s))
      << "not printed from the slow share";
  slow.end();
  expect_share_after(c, stems, reference, slow.lines());
}

// An input that a live station has taken is renamed inside its station folder (by hand, or by a
// tool on the server) before the station has printed it: it goes back to the watch folder and is
// printed once, under the name it has now, without a restart; the old name is printed by nobody.
TEST(HotfolderShares, AnInputRenamedInsideAStationFolderIsPrintedOnceWithoutARestart) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("renamed");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  const Bytes input = png_file(1200, 1200, 300);
  const auto reference = reference_set(share, share.mounts()[1], "reference_x40", input, kShortLease);
  std::vector<std::string> stems, lines;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::string was = fmt::format("was{}_x40", round), now = fmt::format("now{}_x40", round);
    stems.push_back(now);
    Station holder("holder", station_home(root, fmt::format("holder{}", round), {small_preset()}), others(share, share.mounts()[0]),
                   kShortLease);
    ASSERT_TRUE(holder.up());
    ASSERT_TRUE(holder.serve("{job}", {shop_folder(share.mounts()[0])}));
    drop_whole(watch, was + ".png", input);
    std::vector<fs::path> station;
    ASSERT_TRUE(eventually([&] { return !(station = holders_of(watch, was + ".png")).empty(); }, 60s)) << "never taken";
    holder.stop();
    fs::rename(station.front() / (was + ".png"), station.front() / (now + ".png"));
    holder.resume();
    Station other("other", station_home(root, fmt::format("other{}", round), {small_preset()}), others(share, share.mounts()[1]),
                  kShortLease);
    ASSERT_TRUE(other.up());
    ASSERT_TRUE(other.serve("{job}", {shop_folder(share.mounts()[1])}));
    EXPECT_TRUE(eventually(
        [&] { return all_done(watch, out, {now + ".png"}) && printed_lines(all_lines({&holder, &other}), now + ".png") >= 1; }, 120s))
        << "the renamed input was never printed";
    holder.end();
    other.end();
    const auto got = all_lines({&holder, &other});
    lines.insert(lines.end(), got.begin(), got.end());
    EXPECT_TRUE(files_of(out, was).empty()) << "printed under the name it had";
    EXPECT_EQ(printed_lines(got, was + ".png"), 0u);
    EXPECT_FALSE(fs::exists(watch / "done" / (was + ".png")));
  }
  expect_share_after(c, stems, reference, lines);
}

/// A station folder on the share as a dead station of another machine (another boot id) left it:
/// ".station.{pid}-{host}-{tag}.part" with its lease ".tessaran-lease" holding
/// "{pid}-{host}-{tag} {counter}"; the inputs it had taken are the caller's to put in.
fs::path dead_station_of_another_machine(const fs::path& watch) {
  const files::WriterIdentity dead{files::host_key("another-machine", "a0c1d2e3-boot-of-another-machine", "4:4026531836"), 4242};
  EXPECT_FALSE(files::same_kernel(dead.host, files::this_writer().host));
  constexpr std::uint64_t kTag = 0x5eed5eed5eed5eedull;
  const fs::path station = watch / "processing" / files::part_file_name("station", dead, kTag);
  fs::create_directories(station);
  write_file(station / ".tessaran-lease", fmt::format("{}-{:016x}-{:016x} {}", dead.pid, dead.host, kTag, 917));
  return station;
}

/// Whether every input "{stem}.png" is done (`all_done`) and has a success line among `lines`.
bool all_printed(const fs::path& watch, const fs::path& out, const std::vector<std::string>& stems,
                 const std::vector<std::string>& lines) {
  return all_done(watch, out, png_names(stems)) &&
         std::ranges::all_of(stems, [&](const std::string& s) { return printed_lines(lines, s + ".png") >= 1; });
}

// A station of another machine (another boot id in its folder's name) died holding three inputs:
// its station folder and its lease stay on the share as it left them. Stations of this machine,
// with the working lease, print them within a minute (not after a day), each once.
TEST(HotfolderShares, ADeadStationOfAnotherMachineHasItsInputsPrintedWithinAMinute) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("other_machine");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  const Bytes input = png_file();
  const auto reference = reference_set(share, share.mounts()[0], "reference", input);
  const fs::path station = dead_station_of_another_machine(watch);
  const auto stems = numbered("orphan", 3);
  for (const auto& s : stems) write_file(station / (s + ".png"), input);
  const auto since = std::chrono::steady_clock::now();
  Station a("a", station_home(root, "a", {small_preset()}), others(share, share.mounts()[0]), {});
  Station b("b", station_home(root, "b", {small_preset()}), others(share, share.mounts()[1]), {});
  ASSERT_TRUE(a.up() && b.up());
  ASSERT_TRUE(a.serve("{job}", {shop_folder(share.mounts()[0])}));
  ASSERT_TRUE(b.serve("{job}", {shop_folder(share.mounts()[1])}));
  // A safety net: the 24-hour wait for another machine's station would never get there.
  EXPECT_TRUE(eventually([&] { return all_printed(watch, out, stems, all_lines({&a, &b})); }, 90s))
      << "the dead station's inputs never came back";
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
  std::printf("another machine's dead station: its inputs printed %lld s after the stations started\n",
              static_cast<long long>(took.count()));
  a.end();
  b.end();
  expect_share_after(c, stems, reference, all_lines({&a, &b}));
}

// A claim through a share without renameat2 is a second name and then the first one's removal:
// a station whose share went between the two (its server gone) leaves the input under both
// names, in the watch folder and in its station folder. Stations of this machine print it once,
// and the second name does not stay in the dead station's folder.
TEST(HotfolderShares, AClaimCutOffBetweenItsLinkAndItsUnlinkIsPrintedOnceAndNotLeftBehind) {
  SKIP_WITHOUT_SHARES();
  ShareCase c("cut_off");
  ASSERT_TRUE(c.share.error.empty()) << c.share.error;
  TwoMountShare& share = c.share;
  const fs::path &root = c.root, &watch = c.watch, &out = c.out;
  const Bytes input = png_file();
  const auto reference = reference_set(share, share.mounts()[0], "reference", input, kShortLease);
  const fs::path station = dead_station_of_another_machine(watch);
  const auto stems = numbered("cut", 2);
  for (const auto& s : stems) {
    write_file(watch / (s + ".png"), input);
    fs::create_hard_link(watch / (s + ".png"), station / (s + ".png"));
  }
  Station a("a", station_home(root, "a", {small_preset()}), others(share, share.mounts()[0]), kShortLease);
  Station b("b", station_home(root, "b", {small_preset()}), others(share, share.mounts()[1]), kShortLease);
  ASSERT_TRUE(a.up() && b.up());
  ASSERT_TRUE(a.serve("{job}", {shop_folder(share.mounts()[0])}));
  ASSERT_TRUE(b.serve("{job}", {shop_folder(share.mounts()[1])}));
  // Until the dead station's folder has gone (it goes once it holds nothing): a second name
  // handed back instead would be printed again before the inputs are all done.
  EXPECT_TRUE(eventually([&] { return !fs::exists(station) && all_printed(watch, out, stems, all_lines({&a, &b})); }, 90s))
      << "left: " << fmt::format("{}", fmt::join(stranded_in_stations(watch), ", "));
  a.end();
  b.end();
  expect_share_after(c, stems, reference, all_lines({&a, &b}));
}

}  // namespace
}  // namespace tq::automation
