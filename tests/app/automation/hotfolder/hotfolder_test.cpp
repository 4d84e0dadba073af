// Hot folders: the copies suffix and the candidate rule, the job's nesting and export records, the
// watcher's passes on real folders (stable sizes, the PDF hand-off and its re-offer, the folders it
// skips, unmovable inputs, names shared in one output folder) and the store commands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/automation/hotfolder/hotfolder_watcher.hpp"
#include "core/base64/base64.hpp"
#include "core/files/station_lease.hpp"
#include "core/files/file_set.hpp"
#include "core/files/staged_file.hpp"
#include "core/files/writer_identity.hpp"
#include "core/json/json.hpp"
#include "core/nest/nest.hpp"
#include "tests/app/automation/hotfolder/hotfolder_fixtures.hpp"
#include "tests/support/crashed_set.hpp"
#include "tests/support/ended_process.hpp"
#include "tests/support/hostile_files.hpp"
#include "tests/support/non_files.hpp"

namespace tq::automation {
namespace {

using namespace testing;

std::string log_text(const std::string& json) { return *json::parse(json).value().as_string(); }

TEST(HotfolderCopies, SuffixTable) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"logo_x5.png", 5},      {"logo_x+7.png", 7},    {"a_x3_x12.png", 12},      {"logo_X5.png", 1},
      {"logo_x.png", 1},       {"logo_x5b.png", 1},    {"logo_x-5.png", 1},       {"logo_x0.png", 1},
      {"logo_x10001.png", 1},  {"logo_x10000.png", 10000}, {"logo_x++5.png", 1},  {"logo_x99999999999.png", 1},
      {"dir_x4/logo.png", 1},  {"logo_x2", 2},         {"logo_x3.tar.png", 1},    {".png", 1},
  };
  for (const auto& [name, copies] : cases) EXPECT_EQ(parse_copies_suffix(name), copies) << name;
  EXPECT_EQ(hotfolder_job_name("/in/logo_x3.png"), "logo_x3");
  EXPECT_EQ(hotfolder_job_name("/in/"), "hotfolder");
}

TEST(HotfolderCandidates, ExtensionsInAnyCaseOnRegularFiles) {
  const auto dir = tq::testing::fresh_test_folder("hotfolder");
  fs::create_directories(dir / "x.png");
  for (const char* name : {"LOGO.PNG", "photo.JPEG", "scan.Tif", "a.svg", "doc.Pdf", "logo.png.part", ".png", "..x",
                           "notes.txt", "noext", "trail."}) {
    write_file(dir / name, std::string("x"));
  }
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto c = hotfolder_candidate(e.path());
    seen[e.path().filename().string()] = !c ? "no" : (c->pdf ? "pdf" : "file");
  }
  const std::map<std::string, std::string> want = {
      {"LOGO.PNG", "file"}, {"photo.JPEG", "file"}, {"scan.Tif", "file"}, {"a.svg", "file"},
      {"doc.Pdf", "pdf"},   {"logo.png.part", "no"}, {".png", "no"},      {"..x", "no"},
      {"notes.txt", "no"},  {"noext", "no"},        {"trail.", "no"},     {"x.png", "no"},
  };
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(hotfolder_candidate(dir / "gone.png"));
  fs::remove_all(dir);
}

TEST(HotfolderJob, NestInputAndExportOptionsFromThePreset) {
  job::MaterialPreset p = small_preset();
  p.marginTopUm = 9'000;
  p.gutterYUm = std::nullopt;
  p.heightUm = 123;
  HotfolderPiece a{"hf", nullptr, 40'000, 20'000, 3, std::nullopt};
  const auto instances = hotfolder_instances({a});
  ASSERT_EQ(instances.size(), 3u);
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(instances[k], (job::Instance{"hf", k, 40'000, 20'000, true, 0}));
  }
  const job::NestInput in = hotfolder_nest_input(p, instances);
  EXPECT_EQ(in.sheetWidthUm, 300'000);
  EXPECT_EQ(in.sheetHeightUm, 1'000'000);  // the segment length, not heightUm
  EXPECT_EQ(in.marginTopUm, 9'000);
  EXPECT_EQ(in.marginLeftUm, 5'000);
  EXPECT_EQ(in.marginBottomUm, 5'000);
  EXPECT_EQ(in.gutterYUm, 3'000);
  EXPECT_EQ(in.strategy, job::Strategy::Balanced);
  EXPECT_EQ(in.align, job::Align::Left);
  EXPECT_TRUE(in.trimSegments);
  EXPECT_FALSE(in.timeBudgetMs);

  const job::NestResult nested = nest::nest(in);
  EXPECT_EQ(nest_refusal(nested), std::nullopt);
  const auto o = hotfolder_export_options("logo_x3", p, nested, {a});
  EXPECT_EQ(o.jobName, "logo_x3");
  EXPECT_EQ(o.presetName, "DTF");
  EXPECT_EQ(o.placements.size(), 3u);
  EXPECT_EQ(o.exportDpi, 72u);
  EXPECT_TRUE(o.preview);
  EXPECT_FALSE(o.cutSpot || o.decorations.marks || o.cutDxf || o.cutInPdf || o.decorations.qr);
  EXPECT_EQ(o.itemSizeUm.at("hf"), (job::BoxSize{40'000, 20'000}));
}

TEST(HotfolderJob, NestsThatCannotBeExportedAreRefused) {
  job::MaterialPreset p = small_preset();
  HotfolderPiece big{"hf", nullptr, 400'000, 400'000, 3, std::nullopt};
  EXPECT_EQ(nest_refusal(nest::nest(hotfolder_nest_input(p, hotfolder_instances({big})))),
            "3 pieces don't fit the preset");
  p.marginLeftUm = 200'000;
  p.marginRightUm = 200'000;
  HotfolderPiece small{"hf", nullptr, 1'000, 1'000, 1, std::nullopt};
  EXPECT_EQ(nest_refusal(nest::nest(hotfolder_nest_input(p, hotfolder_instances({small})))),
            "the preset's margins leave no room for the pieces");
  EXPECT_EQ(nest_refusal(job::NestResult{}), "no piece was placed");
}

TEST(HotfolderPdf, PageSizesInWholeMicrometres) {
  EXPECT_EQ(page_mm_to_um(0.0005), 1);
  EXPECT_EQ(page_mm_to_um(0.0004), 0);
  EXPECT_EQ(page_mm_to_um(-0.0005), -1);
  EXPECT_EQ(page_mm_to_um(210.0), 210'000);
  EXPECT_EQ(page_mm_to_um(std::nan("")), 0);
  EXPECT_EQ(page_mm_to_um(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(page_mm_to_um(-1e300), std::numeric_limits<std::int64_t>::min());
}

/// Passes of the watcher run by hand, so that each step is seen on its own.
struct Passes {
  HotRig& rig;
  HotfolderScanner scanner;
  std::atomic<bool> stop{false};
  explicit Passes(HotRig& r, std::chrono::milliseconds reoffer = std::chrono::minutes(10))
      : rig(r), scanner(r.services, reoffer) {}
  void run(int n = 1) {
    for (int i = 0; i < n; ++i) scanner.pass(stop);
  }
};

TEST(HotfolderWatcher, TakesAFileAtTheFirstPassThatSeesItsSizeAgain) {
  HotRig rig;
  Passes passes(rig);
  const Bytes png = png_file();
  write_file(rig.watch / "logo_x3.png", Bytes(png.begin(), png.begin() + 20));
  passes.run();  // first sight
  write_file(rig.watch / "logo_x3.png", png);
  passes.run();  // grew
  EXPECT_TRUE(rig.logs().empty());
  EXPECT_TRUE(fs::exists(rig.watch / "logo_x3.png"));
  passes.run();  // same size twice: taken
  ASSERT_EQ(rig.logs().size(), 1u);
  const std::string input = (rig.watch / "logo_x3.png").string();
  EXPECT_EQ(log_text(rig.logs()[0]), "[Shop] " + input + " → 2 file(s)");
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo_x3.png"});
  EXPECT_EQ(names_in(rig.out), (std::vector<std::string>{"logo_x3_DTF_preview.png", "logo_x3_DTF_seg01_72.pdf"}));
  ASSERT_EQ(rig.webhooks.size(), 1u);
  const auto& hook = std::get<HotfolderCompletedPayload>(rig.webhooks[0]);
  EXPECT_EQ(hook.hotfolder, "Shop");
  EXPECT_EQ(hook.jobName, "logo_x3");
  EXPECT_EQ(hook.presetName, "DTF");
  EXPECT_EQ(hook.sheets, 1u);
  EXPECT_EQ(hook.files.size(), 2u);
  EXPECT_EQ(passes.scanner.sizes_kept(), 0u);
}

TEST(HotfolderWatcher, BrokenAndUnfittingInputsFailWithTheirText) {
  HotRig rig;
  Passes passes(rig);
  write_file(rig.watch / "broken.png", std::string("not a png at all"));
  write_file(rig.watch / "huge_x2.png", png_file(200, 200, 10));  // 508 mm square
  write_file(rig.watch / "bad.svg", std::string("<svg"));
  // The first half of a real photograph (python-matplotlib-data).
  std::ifstream photo_in("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", std::ios::binary);
  Bytes photo((std::istreambuf_iterator<char>(photo_in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(photo.empty()) << "python-matplotlib-data is not installed";
  photo.resize(photo.size() / 2);
  write_file(rig.watch / "cut.jpg", photo);
  passes.run(2);
  EXPECT_EQ(names_in(rig.watch / "failed"), (std::vector<std::string>{"bad.svg", "broken.png", "cut.jpg", "huge_x2.png"}));
  std::vector<std::string> lines;
  for (const auto& l : rig.logs()) lines.push_back(log_text(l));
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("[Shop] ERROR " + (rig.watch / "bad.svg").string() + ": corrupt file: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[Shop] ERROR " + (rig.watch / "broken.png").string() + ": corrupt file: ")) << lines[1];
  EXPECT_EQ(lines[2], "[Shop] ERROR " + (rig.watch / "cut.jpg").string() +
                          ": corrupt file: the JPEG data ends before the image is complete (the file is cut short)");
  EXPECT_EQ(lines[3], "[Shop] ERROR " + (rig.watch / "huge_x2.png").string() + ": 2 pieces don't fit the preset");
  EXPECT_TRUE(names_in(rig.out).empty());
  EXPECT_TRUE(rig.webhooks.empty());
}

// A ".jpg" input that holds another format is printed from its raster, as the editor prints it,
// rather than embedded as a JPEG it is not.
TEST(HotfolderWatcher, AJpgNamedInputOfAnotherFormatIsPrintedFromItsRaster) {
  HotRig rig;
  Passes passes(rig);
  write_file(rig.watch / "photo.jpg", png_file());
  passes.run(2);
  ASSERT_EQ(rig.logs().size(), 1u);
  EXPECT_EQ(log_text(rig.logs()[0]), "[Shop] " + (rig.watch / "photo.jpg").string() + " → 2 file(s)");
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(names_in(rig.out), (std::vector<std::string>{"photo_DTF_preview.png", "photo_DTF_seg01_72.pdf"}));
}

// More copies than the machine's memory holds fail the input with the refusal before any nest;
// as many as it holds go out.
TEST(HotfolderWatcher, MoreCopiesThanTheMemoryHoldsFailTheInput) {
  HotRig rig;
  rig.services->pieceLimit = 3;
  Passes passes(rig);
  write_file(rig.watch / "logo_x4.png", png_file());
  write_file(rig.watch / "logo_x3.png", png_file());
  passes.run(2);
  EXPECT_EQ(names_in(rig.watch / "failed"), std::vector<std::string>{"logo_x4.png"});
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo_x3.png"});
  std::vector<std::string> lines;
  for (const auto& l : rig.logs()) lines.push_back(log_text(l));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[Shop] ERROR " + (rig.watch / "logo_x4.png").string() +
                          ": the job has 4 pieces to nest, more than the 3 this machine's memory holds"),
            lines.end());
  EXPECT_EQ(names_in(rig.out), (std::vector<std::string>{"logo_x3_DTF_preview.png", "logo_x3_DTF_seg01_72.pdf"}));
}

TEST(HotfolderWatcher, SkipsFoldersItCannotServeWithoutAWord) {
  HotRig rig;
  Passes passes(rig);
  write_file(rig.watch / "a.png", png_file());
  const std::vector<std::function<void(payloads::Hotfolder&)>> breakages = {
      [](payloads::Hotfolder& h) { h.enabled = false; },
      [](payloads::Hotfolder& h) { h.outDir = "   "; },
      [](payloads::Hotfolder& h) { h.presetId = "nope"; },
      [&](payloads::Hotfolder& h) { h.watchDir = (rig.root / "missing").string(); },
      [&](payloads::Hotfolder& h) { h.watchDir = (rig.watch / "a.png").string(); },
  };
  for (const auto& breakage : breakages) {
    payloads::Hotfolder h = rig.folder();
    breakage(h);
    rig.set_folder(h);
    passes.run(3);
  }
  EXPECT_TRUE(rig.events.empty());
  EXPECT_EQ(names_in(rig.watch), std::vector<std::string>{"a.png"});
  // Enabled again: taken two passes later.
  rig.set_folder(rig.folder());
  passes.run();
  EXPECT_TRUE(fs::exists(rig.watch / "a.png"));
  passes.run();
  EXPECT_TRUE(fs::exists(rig.watch / "done" / "a.png"));
}

TEST(HotfolderWatcher, AnOutputFolderThatIsTheWatchFolderIsSkippedAndLoggedOnce) {
  HotRig rig;
  Passes passes(rig);
  payloads::Hotfolder h = rig.folder();
  h.outDir = (rig.watch / "." / "").string();
  rig.set_folder(h);
  write_file(rig.watch / "a.png", png_file());
  passes.run(5);
  ASSERT_EQ(rig.logs().size(), 1u);
  EXPECT_EQ(log_text(rig.logs()[0]), "[Shop] ERROR " + rig.watch.string() +
                                         ": the output folder is the watch folder; the hot folder is skipped until one "
                                         "of them is changed");
  EXPECT_EQ(names_in(rig.watch), std::vector<std::string>{"a.png"});
}

/// The complete journals left in a folder.
std::vector<std::string> journals_in(const fs::path& dir) {
  std::vector<std::string> got;
  for (const auto& name : names_in(dir)) {
    if (files::is_file_set_journal(name)) got.push_back(name);
  }
  return got;
}

// Printed, but it cannot go into "done" (a folder of its name is there): the input stays taken,
// its set's journal stays, each start logs it once with the cause and prints nothing; once the
// way is free, the move is made.
TEST(HotfolderWatcher, APrintedInputThatCannotGoIntoDoneIsNeverPrintedAgain) {
  HotRig rig;
  fs::create_directories(rig.watch / "done" / "a.png" / "a folder where the input should go");
  write_file(rig.watch / "a.png", png_file());
  const std::string input = (rig.watch / "a.png").string();
  const std::string stuck = "[Shop] ERROR " + input + ": cannot move the input into \"done\" (Is a directory); it was printed";
  {
    Passes passes(rig);
    passes.run(6);
    const auto lines = rig.logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(log_text(lines[0]), "[Shop] " + input + " → 2 file(s)");
    EXPECT_TRUE(log_text(lines[1]).starts_with(stuck)) << lines[1];
  }
  EXPECT_FALSE(fs::exists(input));
  EXPECT_EQ(journals_in(rig.out).size(), 1u);
  for (int start = 0; start < 2; ++start) {
    rig.restart();
    Passes passes(rig);
    passes.run(4);
  }
  const auto lines = rig.logs();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) EXPECT_TRUE(log_text(lines[i]).starts_with(stuck)) << lines[i];
  EXPECT_EQ(rig.webhooks.size(), 1u);
  EXPECT_EQ(names_in(rig.out).size(), 3u) << "one set and its journal";
  fs::remove_all(rig.watch / "done" / "a.png");
  Passes passes(rig);
  passes.run();
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"a.png"});
  EXPECT_TRUE(journals_in(rig.out).empty());
  EXPECT_EQ(names_in(rig.watch), (std::vector<std::string>{"done", "processing"}));
  EXPECT_EQ(rig.logs().size(), 4u);
}

// Entries named like inputs that are not regular files: one line each, left where they are, and
// never opened (a FIFO opened for reading would hold the pass until a writer came).
TEST(HotfolderWatcher, EntriesThatAreNotFilesAreLoggedOnceAndLeftAlone) {
  HotRig rig;
  std::vector<tq::testing::NonFile> entries = tq::testing::make_non_files(rig.watch, ".png");
  fs::create_symlink(rig.watch / "missing.png", rig.watch / "dangling.png");
  entries.push_back({"a link to nothing", rig.watch / "dangling.png"});
  fs::create_symlink(rig.watch / "loop.png", rig.watch / "loop.png");
  entries.push_back({"a link that loops", rig.watch / "loop.png"});
  write_file(rig.watch / "notes.txt", std::string("not an input"));
  const auto before = names_in(rig.watch);
  Passes passes(rig);
  tq::testing::answered("the passes", [&] { passes.run(4); });
  std::vector<std::string> lines, expected;
  for (const auto& l : rig.logs()) lines.push_back(log_text(l));
  for (const auto& e : entries) {
    expected.push_back("[Shop] ERROR " + e.path.string() + ": not a file that can be printed (" + e.what +
                       "); it is left where it is");
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(names_in(rig.watch), before);
  // Gone and back: a new entry, logged again.
  fs::remove(rig.watch / "folder.png");
  passes.run();
  fs::create_directory(rig.watch / "folder.png");
  passes.run();
  EXPECT_EQ(rig.logs().size(), entries.size() + 1);
}

// A copy that pauses half-way: the half file fails to import while it is still fresh, so it goes
// back into the watch folder without a word; whole, it is printed once. One that stays broken
// fails once it is no longer fresh.
TEST(HotfolderWatcher, ACopyThatPausesIsPrintedOnceItIsWhole) {
  HotRig rig;
  rig.services->changingGrace = std::chrono::hours(1);
  Passes passes(rig);
  const Bytes png = png_file(400, 300, 300);
  const fs::path input = rig.watch / "logo_x2.png";
  std::ofstream writer(input, std::ios::binary);
  writer.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size() / 2)).flush();
  write_file(rig.watch / "broken.png", std::string("not a png, and never one"));
  passes.run(4);  // each taken twice meanwhile, and given back each time
  EXPECT_TRUE(rig.logs().empty());
  EXPECT_EQ(names_in(rig.watch), (std::vector<std::string>{"broken.png", "logo_x2.png", "processing"}));
  EXPECT_FALSE(fs::exists(rig.watch / "failed"));
  // The writer goes on through its open file, wherever the name has been meanwhile.
  writer.write(reinterpret_cast<const char*>(png.data() + png.size() / 2),
               static_cast<std::streamsize>(png.size() - png.size() / 2))
      .flush();
  writer.close();
  fs::last_write_time(rig.watch / "broken.png", fs::file_time_type::clock::now() - std::chrono::hours(2));
  passes.run(2);
  std::vector<std::string> lines;
  for (const auto& l : rig.logs()) lines.push_back(log_text(l));
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[Shop] " + input.string() + " → 2 file(s)");
  EXPECT_TRUE(lines[1].starts_with("[Shop] ERROR " + (rig.watch / "broken.png").string() + ": corrupt file")) << lines[1];
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo_x2.png"});
  EXPECT_EQ(names_in(rig.watch / "failed"), std::vector<std::string>{"broken.png"});
  EXPECT_EQ(rig.webhooks.size(), 1u);
}

// The taken inputs of other stations: given back only once their station is gone by the owner
// rule, and then printed once.
TEST(HotfolderWatcher, InputsOfAStationThatIsGoneAreGivenBackAndPrinted) {
  const pid_t dead = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const files::WriterIdentity here{files::this_writer().host, dead};
  const files::WriterIdentity elsewhere{files::host_key("another machine", "its boot", "its namespace"), 4242};
  enum class Lease { None, Still, Renewed };
  struct Case {
    std::string label;
    files::WriterIdentity station;
    bool locked;  // its folder held locked, as a running station of this machine holds it
    Lease lease;  // its lease between two looks, the lease time apart on this station's clock
    bool givenBack;
  };
  const std::vector<Case> cases = {
      {"this machine's station that has ended", here, false, Lease::None, true},
      // A station restarted in a new PID namespace may get the dead one's namespace number and
      // pid: exactly this process's identity. Its folder, older than this process, is the dead one's.
      {"a station of this kernel with our very identity", files::this_writer(), false, Lease::None, true},
      {"a running station of this kernel", here, true, Lease::None, false},
      {"another machine's station whose lease stood still", elsewhere, false, Lease::Still, true},
      {"another machine's station without a lease", elsewhere, false, Lease::None, true},
      {"another machine's station that renews its lease", elsewhere, false, Lease::Renewed, false},
      {"another machine's station holding its lock through this mount", elsewhere, true, Lease::Still, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HotRig rig;
    std::chrono::steady_clock::time_point now{};
    rig.services->claims.set_clock([&now] { return now; });
    const fs::path station = rig.watch / "processing" / files::part_file_name("station", c.station, 7);
    fs::create_directories(station);
    write_file(station / "logo.png", png_file());
    const files::Fd folder(::open(station.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (c.lease != Lease::None) {
      ASSERT_EQ(files::write_lease(folder.get(), files::kLeaseName, files::lease_text(c.station, 7, 0)), 0);
    }
    const auto then = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    fs::last_write_time(station, then);
    files::Fd lock;
    if (c.locked) {
      lock.reset(::open(station.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    }
    Passes passes(rig);
    passes.run(1);
    if (c.lease == Lease::Renewed) {
      ASSERT_EQ(files::write_lease(folder.get(), files::kLeaseName, files::lease_text(c.station, 7, 1)), 0);
    }
    now += files::LeaseTiming{}.lease;
    passes.run(3);
    if (c.givenBack) {
      EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo.png"});
      EXPECT_EQ(rig.logs().size(), 1u);
      EXPECT_FALSE(fs::exists(station));
    } else {
      EXPECT_TRUE(fs::exists(station / "logo.png"));
      EXPECT_TRUE(rig.logs().empty());
    }
  }
}

// Two stations of one namespace, each of which has looked at the folder already; then a third
// one of that namespace dies in its set's renames (its journal complete or still being written),
// holding its input. Whichever station finds it gone hands the input back only after settling
// the output folder in that step: a published set moves it into "done" and nothing prints it
// again; an unpublished one leaves it to be printed once.
TEST(HotfolderWatcher, TwoStationsFindingAStationGoneInItsRenamesPrintItsInputOnce) {
  struct Case {
    std::string label;
    bool journalComplete;
    std::size_t printed;  // success lines of the two stations
  };
  const std::vector<Case> cases = {
      {"its set's journal complete", true, 0},
      {"its set's journal still being written", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HotRig rig;
    fs::create_directories(rig.out);
    auto other = std::make_shared<HotfolderServices>();
    other->settings = rig.services->settings;
    other->presets = rig.services->presets;
    other->hotfolders = rig.services->hotfolders;
    rig.hook_up(*other);
    Passes a(rig);
    HotfolderScanner b(other, std::chrono::minutes(10));
    std::atomic<bool> stop{false};
    a.run(2);
    b.pass(stop);
    b.pass(stop);
    // The dead station: its folder with the input it took, its set in the output folder cut off
    // after the first rename.
    const files::WriterIdentity dead{files::this_writer().host, tq::testing::ended_pid()};
    const fs::path station = rig.watch / "processing" / files::part_file_name("station", dead, 9);
    fs::create_directories(station);
    const fs::path input = station / "logo.png";
    write_file(input, png_file());
    const files::FileIdentity read = files::identity_of(input).value();
    std::vector<std::vector<std::string>> entries;
    for (const std::string name : {"logo_DTF_seg01_72.pdf", "logo_DTF_preview.png"}) {
      const std::string temp = files::part_file_name(name, dead, name.size());
      entries.push_back({"file", temp, name});
      const bool renamed = c.journalComplete && entries.size() == 1;
      tq::testing::put_file(rig.out / (renamed ? name : temp), "the dead station's " + name);
    }
    entries.push_back({"move", input.string(), (rig.watch / "done" / "logo.png").string(), std::to_string(read.device),
                       std::to_string(read.inode), std::to_string(read.size), std::to_string(read.modifiedNs)});
    std::string journal = tq::testing::journal_bytes(entries);
    if (!c.journalComplete) journal.resize(journal.size() - 4);  // no "end" yet
    tq::testing::put_file(rig.out / tq::testing::journal_name(dead), journal);
    fs::last_write_time(station, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    for (int i = 0; i < 4; ++i) {
      a.run();
      b.pass(stop);
    }
    std::size_t printed = 0;
    for (const auto& line : rig.logs()) printed += log_text(line).starts_with("[Shop] /") ? 1 : 0;
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo.png"});
    EXPECT_FALSE(fs::exists(station));
    const auto out = names_in(rig.out);
    EXPECT_EQ(std::ranges::count_if(out, [](const std::string& n) { return n.starts_with("logo-2"); }), 0) << "printed twice";
    if (c.journalComplete) {
      EXPECT_EQ(out, (std::vector<std::string>{"logo_DTF_preview.png", "logo_DTF_seg01_72.pdf"}));
    }
  }
}

// A watch folder that others can write to, with a name of the stations' planted: a file, a link
// to nothing or a link to a folder elsewhere where "processing", "done" or "failed" belongs. Of
// two stations on it each says so once on the hot-folder log and prints nothing there; no file
// outside the watch folder is moved or replaced, and the input stays where it was dropped.
TEST(HotfolderWatcher, PlantedFolderNamesInTheWatchFolderStopItsPrintsWithOneLine) {
  struct Case {
    std::string label;
    std::string name;  // the planted name
    std::function<void(const fs::path& planted, const fs::path& outside)> plant;
  };
  const auto link_outside = [](const fs::path& planted, const fs::path& outside) { fs::create_directory_symlink(outside, planted); };
  const std::vector<Case> cases = {
      {"processing a file", "processing", [](const fs::path& p, const fs::path&) { write_file(p, std::string("planted")); }},
      {"processing a link to nothing", "processing",
       [](const fs::path& p, const fs::path& outside) { fs::create_directory_symlink(outside / "nothing", p); }},
      {"processing a link outside", "processing", link_outside},
      {"done a file", "done", [](const fs::path& p, const fs::path&) { write_file(p, std::string("planted")); }},
      {"done a link to nothing", "done",
       [](const fs::path& p, const fs::path& outside) { fs::create_directory_symlink(outside / "nothing", p); }},
      {"done a link outside", "done", link_outside},
      {"failed a link outside", "failed", link_outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HotRig rig;
    // Outside: a file of the input's name, and what looks like a dead station's folder.
    const fs::path outside = rig.root / "elsewhere";
    const files::WriterIdentity dead{files::this_writer().host, tq::testing::ended_pid()};
    fs::create_directories(outside / files::part_file_name("station", dead, 3));
    write_file(outside / "logo.png", std::string("someone else's logo.png"));
    write_file(outside / files::part_file_name("station", dead, 3) / "foreign.png", png_file());
    const auto outsideBefore = tq::testing::folder_texts(outside);
    c.plant(rig.watch / c.name, outside);
    write_file(rig.watch / "logo.png", png_file());
    auto other = std::make_shared<HotfolderServices>();
    other->settings = rig.services->settings;
    other->presets = rig.services->presets;
    other->hotfolders = rig.services->hotfolders;
    rig.hook_up(*other);
    Passes a(rig);
    HotfolderScanner b(other, std::chrono::minutes(10));
    std::atomic<bool> stop{false};
    for (int i = 0; i < 4; ++i) {
      a.run();
      b.pass(stop);
    }
    const auto lines = rig.logs();
    ASSERT_EQ(lines.size(), 2u) << "one line from each station";
    for (const auto& line : lines) {
      EXPECT_TRUE(log_text(line).starts_with("[Shop] ERROR " + rig.watch.string() + ": ")) << line;
      EXPECT_NE(log_text(line).find(c.name), std::string::npos) << line;
    }
    EXPECT_TRUE(rig.webhooks.empty());
    EXPECT_TRUE(fs::exists(rig.watch / "logo.png"));
    EXPECT_EQ(tq::testing::folder_texts(outside), outsideBefore);
    EXPECT_FALSE(fs::exists(rig.out) && !names_in(rig.out).empty()) << "nothing printed";
    std::error_code ec;
    EXPECT_FALSE(fs::exists(outside / "nothing", ec));
  }
}

// A station keeps an input in its folder (taken, or printed while "done" could not be written);
// a new drop of that name waits in the watch folder, never over it.
TEST(HotfolderWatcher, ANewDropDoesNotReplaceAnInputHeldInTheStationsFolder) {
  HotRig rig;
  write_file(rig.watch / "logo.png", std::string("the first logo.png"));
  const auto held = rig.services->claims.claim(rig.watch, rig.watch / "logo.png");
  ASSERT_TRUE(held.has_value());
  write_file(rig.watch / "logo.png", png_file());
  Passes passes(rig);
  passes.run(4);
  EXPECT_EQ(tq::testing::file_text(*held), "the first logo.png");
  EXPECT_TRUE(fs::exists(rig.watch / "logo.png"));
  EXPECT_TRUE(rig.webhooks.empty());
  // Once the held one has gone on, the new one is taken and printed.
  fs::remove(*held);
  passes.run(3);
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo.png"});
  EXPECT_EQ(rig.webhooks.size(), 1u);
}

// The station's own folder holds only what its jobs work on: an input left there by a job that
// ended (the share read-only for a while) and a file someone renamed into it go back to the watch
// folder at a later pass and are printed, once, without a restart.
TEST(HotfolderWatcher, WhatTheStationsOwnFolderHoldsBeyondItsJobsGoesBackAndIsPrintedOnce) {
  HotRig rig;
  write_file(rig.watch / "left.png", png_file());
  const auto left = rig.services->claims.claim(rig.watch, rig.watch / "left.png");
  ASSERT_TRUE(left.has_value());
  rig.services->claims.finished(*left);  // its job ended, and it stayed
  write_file(left->parent_path() / "planted.png", png_file(64, 32));
  Passes passes(rig);
  passes.run(4);
  EXPECT_EQ(names_in(rig.watch / "done"), (std::vector<std::string>{"left.png", "planted.png"}));
  EXPECT_EQ(rig.webhooks.size(), 2u);
  passes.run(3);
  EXPECT_EQ(rig.webhooks.size(), 2u) << "printed once";
}

// An input renamed inside the station's folder while its job is under way is that job's still (it
// is known by what it is, not by its name): the sweep of the station's own folder leaves it, and
// gives it back under its new name once the job is over, to be printed once under that name.
TEST(HotfolderWatcher, AnInputRenamedInTheStationsFolderDuringItsJobGoesBackOnlyOnceTheJobIsOver) {
  HotRig rig;
  write_file(rig.watch / "was.png", png_file());
  const auto at = rig.services->claims.claim(rig.watch, rig.watch / "was.png");
  ASSERT_TRUE(at.has_value());
  fs::rename(*at, at->parent_path() / "now.png");
  rig.services->claims.release_abandoned(rig.watch, {});
  EXPECT_TRUE(fs::exists(at->parent_path() / "now.png")) << "a job's input, under its new name";
  EXPECT_FALSE(fs::exists(rig.watch / "now.png"));
  rig.services->claims.finished(*at);
  Passes passes(rig);
  passes.run(4);
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"now.png"});
  EXPECT_EQ(rig.webhooks.size(), 1u);
}

// An input that changes between its claim and the end of its read (rewritten, or another file
// renamed over it) is not printed from that read, and the station can tell it changed; one taken
// back by another station meanwhile is told apart as taken, and one whose share is no longer
// there (its station's folder unreachable by its path) as unreachable.
TEST(HotfolderJob, AnInputChangedOrTakenBackSinceItsClaimIsNotPrintedFromThatRead) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& at, const fs::path& watch)> meddle;
    InputClaims::Hold hold;
  };
  const Case cases[] = {
      {"rewritten in place", [](const fs::path& at, const fs::path&) { write_file(at, png_file(64, 32)); },
       InputClaims::Hold::Changed},
      {"another file renamed over it",
       [](const fs::path& at, const fs::path& watch) {
         write_file(watch / "other.tmp", png_file(64, 32));
         fs::rename(watch / "other.tmp", at);
       },
       InputClaims::Hold::Changed},
      {"taken back", [](const fs::path& at, const fs::path& watch) { fs::rename(at, watch / at.filename()); },
       InputClaims::Hold::Taken},
      {"renamed inside the station's folder",
       [](const fs::path& at, const fs::path&) { fs::rename(at, at.parent_path() / "renamed.png"); },
       InputClaims::Hold::Renamed},
      {"its share unmounted", [](const fs::path&, const fs::path& watch) { fs::rename(watch, watch.parent_path() / "away"); },
       InputClaims::Hold::Unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HotRig rig;
    write_file(rig.watch / "logo.png", png_file());
    const auto at = rig.services->claims.claim(rig.watch, rig.watch / "logo.png");
    ASSERT_TRUE(at.has_value());
    HotfolderInput input(rig.watch / "logo.png", *at);
    input.claimed = files::moved_identity_of(*at);
    c.meddle(*at, rig.watch);
    const auto done = process_hotfolder_file(*rig.services, rig.folder(), small_preset(), input);
    EXPECT_FALSE(done.has_value());
    EXPECT_EQ(InputClaims::still_held(input.at, *input.claimed), c.hold);
    EXPECT_TRUE(names_in(rig.out).empty()) << "nothing printed";
    EXPECT_TRUE(rig.webhooks.empty());
  }
}

// A journal in the output folder that may not be acted on: told of once on the hot-folder log,
// and not again at the next start (the application keeps the record); left as it is.
TEST(HotfolderWatcher, AJournalLeftAloneIsToldOfOnceOnTheHotFolderLogAcrossStarts) {
  HotRig rig;
  fs::create_directories(rig.out);
  const files::WriterIdentity killed{files::this_writer().host, tq::testing::ended_pid()};
  tq::testing::put_file(rig.out / "junk.txt", "junk");
  const fs::path journal = rig.out / tq::testing::journal_name(killed);
  tq::testing::put_file(journal, tq::testing::journal_bytes({{"file", "junk.txt", "sheet1.pdf"}}));
  const auto door = [&] {
    auto folders = std::make_shared<app::ExportFolders>();
    folders->configure(rig.root / app::kRecentExportFoldersFile, {});
    return folders;
  };
  for (int start = 0; start < 3; ++start) {
    if (start > 0) rig.restart();
    rig.services->exportFolders = door();
    Passes passes(rig);
    passes.run(2);
  }
  const auto lines = rig.logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(log_text(lines[0]).starts_with("[Shop] ERROR " + journal.string() + ": the file-set journal is left as it is"))
      << lines[0];
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(rig.out / "sheet1.pdf"));
}

// A job killed after its renames, before its input went into "done"; the customer then puts a
// corrected file under the input's name. The next start finishes the job's set but leaves the
// corrected file, which is printed as a new input.
TEST(HotfolderWatcher, AnInputReplacedAfterACrashedJobIsPrintedAsANewOne) {
  HotRig rig;
  fs::create_directories(rig.out);
  const fs::path input = rig.watch / "logo.png";
  write_file(input, png_file());
  const files::FileIdentity read = files::identity_of(input).value();
  const files::WriterIdentity killed{files::this_writer().host, tq::testing::ended_pid()};
  write_file(rig.out / "logo_DTF_seg01_72.pdf", std::string("%PDF the killed job's sheet"));
  tq::testing::put_file(rig.out / tq::testing::journal_name(killed),
                        tq::testing::journal_bytes({{"move", input.string(), (rig.watch / "done" / "logo.png").string(),
                                                     std::to_string(read.device), std::to_string(read.inode),
                                                     std::to_string(read.size), std::to_string(read.modifiedNs)}}));
  fs::remove(input);
  write_file(input, png_file(64, 32));
  Passes passes(rig);
  passes.run(3);
  const auto lines = rig.logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(log_text(lines[0]), "[Shop] " + input.string() + " → 2 file(s)");
  EXPECT_EQ(names_in(rig.watch / "done"), std::vector<std::string>{"logo.png"});
  EXPECT_EQ(files::identity_of(rig.watch / "done" / "logo.png")->size, static_cast<std::uint64_t>(png_file(64, 32).size()));
  EXPECT_EQ(rig.webhooks.size(), 1u);
}

TEST(HotfolderWatcher, JobsWithTheSameNamesKeepEachOthersFiles) {
  HotRig rig;
  Passes passes(rig);
  write_file(rig.watch / "logo.png", png_file());
  write_file(rig.watch / "logo.svg", svg_file());
  passes.run(2);
  EXPECT_EQ(names_in(rig.watch / "done"), (std::vector<std::string>{"logo.png", "logo.svg"}));
  EXPECT_EQ(names_in(rig.out), (std::vector<std::string>{"logo-2_DTF_preview.png", "logo-2_DTF_seg01_72.pdf",
                                                          "logo_DTF_preview.png", "logo_DTF_seg01_72.pdf"}));
  ASSERT_EQ(rig.webhooks.size(), 2u);
  std::set<std::string> names;
  for (const auto& w : rig.webhooks) names.insert(std::get<HotfolderCompletedPayload>(w).jobName);
  EXPECT_EQ(names, (std::set<std::string>{"logo", "logo-2"}));
}

TEST(HotfolderWatcher, InputsWithLongNamesAreExportedUnderNamesThatFitAndStayApart) {
  // Two 250-byte input names of one stem: the export names, the second with "-2", are too long
  // for a file name as they are.
  HotRig rig;
  Passes passes(rig);
  const std::string stem(246, 'n');
  write_file(rig.watch / (stem + ".png"), png_file());
  write_file(rig.watch / (stem + ".svg"), svg_file());
  passes.run(2);
  EXPECT_EQ(names_in(rig.watch / "done"), (std::vector<std::string>{stem + ".png", stem + ".svg"}));
  const auto names = names_in(rig.out);
  ASSERT_EQ(names.size(), 4u);
  std::set<std::string> parts;
  for (const auto& name : names) {
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(name.starts_with("nnnn")) << name;
    EXPECT_TRUE(name.ends_with("_DTF_preview.png") || name.ends_with("_DTF_seg01_72.pdf")) << name;
    parts.insert(name.substr(0, name.find("_DTF_")));
  }
  EXPECT_EQ(parts.size(), 2u) << "the second job keeps its -2 and the first job's files";
  EXPECT_TRUE(parts.begin()->ends_with("n-2"));
}

TEST(HotfolderWatcher, APdfIsHandedOverAndOfferedAgainOnlyAfterTheReofferTime) {
  HotRig rig;
  write_file(rig.watch / "doc_x2.pdf", pdf_file());
  const std::string path = (rig.watch / "doc_x2.pdf").string();
  const std::string event = json::to_compact(HotfolderPdfEvent{"hf1", path});
  {
    Passes passes(rig);  // long re-offer time
    passes.run(6);
    EXPECT_EQ(rig.of("hotfolder-pdf"), std::vector<std::string>{event});
  }
  EXPECT_EQ(event, R"({"hfId":"hf1","path":")" + path + R"("})");
  rig.services->hotfolders->with_pending_pdfs([](auto& pending) { pending.clear(); });
  rig.events.clear();
  Passes eager(rig, std::chrono::milliseconds(0));
  eager.run(6);  // taken at passes 2, 4 and 6
  EXPECT_EQ(rig.of("hotfolder-pdf").size(), 3u);
  // While its answer is processed it is not offered, however long that takes.
  rig.services->hotfolders->with_pending_pdfs([&](auto& pending) { pending.at(path).processing = true; });
  eager.run(6);
  EXPECT_EQ(rig.of("hotfolder-pdf").size(), 3u);
  EXPECT_TRUE(fs::exists(rig.watch / "doc_x2.pdf"));
}

/// A rendered page: a PNG of 40 × 20 px, 20 × 10 mm.
payloads::PdfPage page() { return {base64::encode(png_file(40, 20)), 20.0, 10.0}; }

/// Hands the PDF over with one pass pair and answers it.
struct Answered {
  HotRig rig;
  Passes passes{rig};
  std::string path;
  explicit Answered(const std::string& name = "doc_x2.pdf", const Bytes& pdf = pdf_file()) {
    write_file(rig.watch / name, pdf);
    path = (rig.watch / name).string();
    passes.run(2);
  }
  std::string answer(std::vector<payloads::PdfPage> pages, std::optional<std::string> error = std::nullopt,
                     std::string hfId = "hf1", std::optional<std::string> at = std::nullopt) {
    auto body = claim_hotfolder_pdf(rig.services, hfId, at.value_or(path), std::move(pages), std::move(error));
    if (!body) return body.error();
    (*body)();
    return "null";
  }
  bool pending() const {
    return rig.services->hotfolders->with_pending_pdfs([&](auto& p) { return p.contains(path); });
  }
};

TEST(HotfolderPdf, RenderedPagesAreExportedAndTheInputMovedToDone) {
  Answered a;
  ASSERT_EQ(a.rig.of("hotfolder-pdf").size(), 1u);
  EXPECT_EQ(a.answer({page()}), "null");
  EXPECT_FALSE(a.pending());
  EXPECT_EQ(names_in(a.rig.watch / "done"), std::vector<std::string>{"doc_x2.pdf"});
  EXPECT_EQ(names_in(a.rig.out), (std::vector<std::string>{"doc_x2_DTF_preview.png", "doc_x2_DTF_seg01_72.pdf"}));
  EXPECT_EQ(log_text(a.rig.logs().back()), "[Shop] " + a.path + " → 2 file(s)");
  // A second answer for the same path is no longer taken.
  EXPECT_EQ(a.answer({page()}), "not a pending hot-folder PDF: " + a.path);
  EXPECT_EQ(a.rig.logs().size(), 1u);
}

// A 1 MB PDF whose page content inflates to 1 GiB: its print fails at the decode budget, naming
// the file, and the input goes to failed/.
TEST(HotfolderPdf, ASourcePastTheDecodeBudgetFailsNamingTheFile) {
  Answered a("bomb.pdf", tq::test::one_page_pdf(tq::test::zlib_of(tq::test::repeated_deflate(' ', 1024)), "FlateDecode"));
  EXPECT_EQ(a.answer({page()}), "null");
  EXPECT_EQ(log_text(a.rig.logs().back()), "[Shop] ERROR " + a.path +
                                                ": write failed: PDF write failed: item p1: bad PDF: bomb.pdf: page content "
                                                "decodes to more than 256 MiB, "
                                                "the most one source PDF may decode to");
  EXPECT_EQ(names_in(a.rig.watch / "failed"), std::vector<std::string>{"bomb.pdf"});
  EXPECT_TRUE(names_in(a.rig.out).empty());
}

TEST(HotfolderPdf, FailuresOfTheAnswerMoveTheInputToFailed) {
  struct Case {
    std::vector<payloads::PdfPage> pages;
    std::optional<std::string> error;
    std::string message;
  };
  payloads::PdfPage bad = page();
  bad.pngB64 = "not base64!";
  payloads::PdfPage notImage = page();
  notImage.pngB64 = base64::encode(std::string("hello"));
  const std::vector<Case> cases = {
      {{page()}, "renderer crashed", "renderer crashed"},  // the error wins over the pages
      {{}, std::nullopt, "PDF rendered no pages"},
      {{page(), bad, page()}, std::nullopt, "page 2: Invalid symbol 32, offset 3."},
  };
  for (const auto& c : cases) {
    Answered a;
    EXPECT_EQ(a.answer(c.pages, c.error), "null");
    EXPECT_EQ(log_text(a.rig.logs().back()), "[Shop] ERROR " + a.path + ": " + c.message);
    EXPECT_EQ(names_in(a.rig.watch / "failed"), std::vector<std::string>{"doc_x2.pdf"});
    EXPECT_TRUE(names_in(a.rig.out).empty());
    EXPECT_FALSE(a.pending());
  }
  Answered a;
  EXPECT_EQ(a.answer({notImage}), "null");
  EXPECT_TRUE(log_text(a.rig.logs().back()).starts_with("[Shop] ERROR " + a.path + ": page 1: ")) << a.rig.logs().back();
}

// Two stations on one folder both hand the PDF over; the first answer takes and prints it, the
// second finds it taken and does nothing.
TEST(HotfolderPdf, OfTwoStationsAnsweringForOnePdfOnlyTheFirstPrintsIt) {
  Answered a;
  auto other = std::make_shared<HotfolderServices>();
  other->presets = a.rig.services->presets;
  other->settings = a.rig.services->settings;
  other->hotfolders = std::make_shared<stores::HotfolderStore>(a.rig.root / "other.json",
                                                               std::vector<payloads::Hotfolder>{a.rig.folder()});
  a.rig.hook_up(*other);
  HotfolderScanner otherScanner(other, std::chrono::minutes(10));
  std::atomic<bool> stop{false};
  otherScanner.pass(stop);
  otherScanner.pass(stop);
  ASSERT_EQ(a.rig.of("hotfolder-pdf").size(), 2u);
  EXPECT_EQ(a.answer({page()}), "null");
  auto second = claim_hotfolder_pdf(other, "hf1", a.path, {page()}, std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error();
  (*second)();
  ASSERT_EQ(a.rig.logs().size(), 1u);
  EXPECT_EQ(log_text(a.rig.logs()[0]), "[Shop] " + a.path + " → 2 file(s)");
  EXPECT_EQ(names_in(a.rig.watch / "done"), std::vector<std::string>{"doc_x2.pdf"});
  EXPECT_EQ(names_in(a.rig.out), (std::vector<std::string>{"doc_x2_DTF_preview.png", "doc_x2_DTF_seg01_72.pdf"}));
}

TEST(HotfolderPdf, APdfThatFailsToRenderWhileFreshIsOfferedAgain) {
  Answered a;
  a.rig.services->changingGrace = std::chrono::hours(1);
  EXPECT_EQ(a.answer({}, "Invalid PDF structure"), "null");
  EXPECT_TRUE(a.rig.logs().empty());
  EXPECT_TRUE(fs::exists(a.path));
  EXPECT_FALSE(a.pending());
  a.passes.run(2);
  EXPECT_EQ(a.rig.of("hotfolder-pdf").size(), 2u);
}

TEST(HotfolderPdf, OnlyAPathHandedOverForThatFolderIsTaken) {
  Answered a;
  const std::string elsewhere = (a.rig.root / "doc_x2.pdf").string();
  write_file(elsewhere, pdf_file());
  EXPECT_EQ(a.answer({page()}, std::nullopt, "hf1", elsewhere), "not a pending hot-folder PDF: " + elsewhere);
  EXPECT_EQ(a.answer({page()}, std::nullopt, "other"), "not a pending hot-folder PDF: " + a.path);
  EXPECT_TRUE(a.pending());
  // The folder's watch folder moved since the hand-over: the old path is no longer its input.
  payloads::Hotfolder h = a.rig.folder();
  h.watchDir = (a.rig.root / "elsewhere").string();
  a.rig.set_folder(h);
  EXPECT_EQ(a.answer({page()}), "not a pending hot-folder PDF: " + a.path);
  EXPECT_FALSE(a.pending());
  EXPECT_TRUE(fs::exists(a.path));
  EXPECT_TRUE(a.rig.logs().empty());
}

TEST(HotfolderPdf, AFolderGoneSinceTheHandOverIsRejectedAndForgotten) {
  Answered a;
  a.rig.set_folder({"hf2", "Other", a.rig.watch.string(), a.rig.out.string(), "dtf", true});
  EXPECT_EQ(a.answer({page()}), "hotfolder not found");
  EXPECT_FALSE(a.pending());
  EXPECT_TRUE(fs::exists(a.path));
}

TEST(HotfolderPdf, AMissingPresetFailsTheInput) {
  Answered a;
  (void)a.rig.services->presets->change([](auto& list) { list.clear(); });
  EXPECT_EQ(a.answer({page()}), "null");
  EXPECT_EQ(log_text(a.rig.logs().back()), "[Shop] ERROR " + a.path + ": preset not found");
  EXPECT_TRUE(fs::exists(a.rig.watch / "failed" / "doc_x2.pdf"));
}

TEST(HotfolderPdf, APdfDeletedAfterRenderingIsExportedFromItsPages) {
  Answered a;
  fs::remove(a.path);
  EXPECT_EQ(a.answer({page()}), "null");
  EXPECT_EQ(log_text(a.rig.logs().back()), "[Shop] " + a.path + " → 2 file(s)");
}

TEST(HotfolderPdf, APdfThatCannotBeMovedIsNotOfferedAgainUntilItChanges) {
  Answered a;
  fs::create_directories(a.rig.watch / "failed" / "doc_x2.pdf" / "a folder where the input should go");
  EXPECT_EQ(a.answer({}, "no renderer"), "null");
  ASSERT_EQ(a.rig.logs().size(), 2u);
  EXPECT_TRUE(log_text(a.rig.logs()[1]).starts_with("[Shop] ERROR " + a.path + ": cannot move the input into \"failed\" (Is a directory)"))
      << a.rig.logs()[1];
  a.passes.run(4);
  EXPECT_EQ(a.rig.of("hotfolder-pdf").size(), 1u);
  fs::last_write_time(a.path, fs::last_write_time(a.path) + std::chrono::seconds(5));
  a.passes.run(2);
  EXPECT_EQ(a.rig.of("hotfolder-pdf").size(), 2u);
}

TEST(HotfolderStore, UpsertAndDeleteKeepOrderAndWriteTheFile) {
  HotRig rig;
  auto& store = *rig.services->hotfolders;
  const payloads::Hotfolder b{"b", "B", "/w", "/o", "dtf", false};
  auto list = hotfolder_upsert(store, b).value();
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], b);
  payloads::Hotfolder renamed = rig.folder();
  renamed.name = "Renamed";
  list = hotfolder_upsert(store, renamed).value();
  EXPECT_EQ(list, (std::vector<payloads::Hotfolder>{renamed, b}));
  EXPECT_EQ(stores::load_json<std::vector<payloads::Hotfolder>>(store.path()), list);

  fs::remove(store.path());
  EXPECT_EQ(hotfolder_delete(store, "nobody").value(), list);
  EXPECT_TRUE(fs::exists(store.path()));  // written all the same

  // Two records with one id (a hand-edited file): upsert replaces the first, delete takes both.
  (void)store.change([&](auto& l) { l.push_back(b); });
  payloads::Hotfolder b2 = b;
  b2.name = "B2";
  list = hotfolder_upsert(store, b2).value();
  EXPECT_EQ(list, (std::vector<payloads::Hotfolder>{renamed, b2, b}));
  EXPECT_EQ(hotfolder_delete(store, "b").value(), std::vector<payloads::Hotfolder>{renamed});
  EXPECT_EQ(hotfolder_list(store), std::vector<payloads::Hotfolder>{renamed});
}

TEST(HotfolderStore, AFailedWriteIsRejectedButTheChangeStaysInMemory) {
  HotRig rig;
  write_file(rig.root / "blocker", std::string("x"));
  stores::HotfolderStore store(rig.root / "blocker" / "hotfolders.json", {});
  const auto r = hotfolder_upsert(store, rig.folder());
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(hotfolder_list(store), std::vector<payloads::Hotfolder>{rig.folder()});
}

}  // namespace
}  // namespace tq::automation
