// The export commands through the in-process transport: export_job over every kind of source
// with the real Ghostscript, its refusals, Ghostscript's conversion and locator against stand-in
// scripts, the export rasters and the vector sources; the webhook that announces an export.
#include "app/commands/export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "app/commands/ghostscript.hpp"
#include "app/stores/settings.hpp"
#include "core/files/scratch_folder.hpp"
#include "core/base64/base64.hpp"
#include "tests/app/automation/webhooks/webhook_peer.hpp"
#include "tests/app/commands/command_fixtures.hpp"
#include "tests/support/pdf_tools.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using namespace testing;

/// A script file with mode 0755.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  // The parent folder must exist already, since the stream creates the file but no directories. A
  // second call with the same name replaces the body, which the locator test uses to turn a
  // failing `gs` into a working one.
  const fs::path p = dir / name;
  // The stream is a temporary, so the script is flushed and closed at the end of this statement.
  // Running a file still open for writing can fail with "Text file busy".
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return p;
}

/// Two sheets of 200 × 150 mm, the items in a row on each.
payloads::ExportRequest request_for(const std::vector<job::Artwork>& artworks, const fs::path& out) {
  payloads::ExportRequest r;
  r.jobName = "Club";
  r.presetName = "DTF";
  r.exportDpi = 150;
  r.outDir = out.string();
  // Sizes are in micrometres: 200000 × 150000 is 200 × 150 mm. The first number is the sheet index
  // that the placements below refer to.
  r.sheets = {{0, 200000, 150000, 0}, {1, 200000, 150000, 0}};
  std::uint32_t n = 0;
  for (const auto& a : artworks) {
    const std::string item = "it" + std::to_string(n);
    r.itemArtwork[item] = a.id;
    // Even items go on sheet 0 and odd ones on sheet 1, and each pair moves 40 mm to the right.
    // With five artworks it0, it2 and it4 stand on sheet 0 at x = 10000, 50000 and 90000, and it1
    // and it3 on sheet 1 at 10000 and 50000. Items are 30 mm square, so neighbours keep a 10 mm
    // gap and the last ends at 120 mm of 200.
    r.placements.push_back({"pl-" + item, item, 0, n % 2, 10000 + 40000 * (n / 2), 10000, 30000, 30000, 0, false});
    ++n;
  }
  return r;
}

// The command takes its request as one argument named `req`, so the JSON is wrapped as
// {"req":{...}}.
std::string export_args(const payloads::ExportRequest& r) { return args_with("req", json::to_compact(r)); }

// Gives the paths that a successful export_job answers with. A refusal is recorded as a test
// failure with the reply's text and yields an empty list, so the test goes on. A caller that needs
// a certain number of paths has to assert it.
std::vector<std::string> written(const InProcessTransport::Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  return r.ok ? json::from_text<std::vector<std::string>>(r.json).value() : std::vector<std::string>{};
}

/// The colour spaces `pdfimages -list` reports for the file's images.
std::vector<std::string> image_colors(const std::string& pdf) {
  // Standard output is parsed by position, so the tool has to be installed and keep its table
  // layout. A failed run is reported along with its output.
  const auto [status, text] = output::testing::run("pdfimages -list '" + pdf + "'");
  EXPECT_EQ(status, 0) << text;
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i < 2) continue;  // the header and its rule
    std::istringstream cols(line);
    // The colour space is the sixth column: a row starting `1 0 image 60 60 rgb` leaves "rgb" in
    // c[5]. Later columns are not read.
    std::string c[6];
    for (auto& s : c) cols >> s;
    out.push_back(c[5]);
  }
  return out;
}

// An app with five artworks loaded, which the tests address by position: 0 PNG, 1 JPEG, 2 CMYK
// TIFF, 3 SVG, 4 PDF page. A new kind belongs at the end, because the order also decides which
// sheet an item lands on. `files` is declared before `f` so that the app is destroyed before its
// source folder.
struct Job {
  import::testing::TempDir files;
  AppFixture f;
  // A reference into the state owned by `f`, so it must stay declared after it.
  AppState& s = *f.app->state<AppState>();
  std::vector<job::Artwork> artworks;
  // Kept as a member so that a test can look for these exact bytes inside an exported PDF.
  Bytes jpeg = import::testing::jpeg_bytes(48, 48, 3, import::testing::Jfif{1, 300, 300});
  Job() {
    artworks.push_back(import_into(s, files.write("a.png", png_bytes(output::testing::gradient(60, 60)))));
    artworks.push_back(import_into(s, files.write("b.jpg", jpeg)));
    // Four 8-bit channels of 32 × 32 pixels: the first is a ramp of x * 8, from 0 to 248, which
    // still fits 8 bits, and the other three are a constant 40.
    artworks.push_back(import_into(s, files.write("c.tif", import::testing::tiff_bytes(PHOTOMETRIC_SEPARATED, 4, 8, 32, 32,
                                                                                       [](auto x, auto, int k) { return std::uint16_t(k == 0 ? x * 8 : 40); },
                                                                                       300.0f))));
    artworks.push_back(import_into(s, files.write("d.svg", svg_text())));
    // The page has a real PDF on disk as its vector source, while its raster is a plain colour
    // unrelated to that PDF.
    artworks.push_back(rendered_page_into(s, files.write("e.pdf", pdf_bytes())));
  }
};

// Runs one plain export and then one per process colour, and inspects the files with qpdf and
// pdfimages. It needs those tools and Ghostscript on the machine.
TEST(ExportJob, EveryKindOfSourceWithProgressAndTheRealGhostscript) {
  Job j;
  // Checked first because the conversions prove little unless the job mixes RGB and CMYK sources.
  ASSERT_EQ(j.artworks[2].colorMode, job::ColorMode::Cmyk);
  const fs::path out = j.files.path() / "out";
  const auto paths = written(j.f.ipc->call("export_job", export_args(request_for(j.artworks, out))));
  // The reply's order is part of the contract: the preview comes right after the first sheet's
  // PDF, before the second sheet. Sheet numbers in the names start at 1 with two digits, and the
  // PDFs end in the export dpi.
  const std::vector<std::string> want = {(out / "Club_DTF_seg01_150.pdf").string(), (out / "Club_DTF_preview.png").string(),
                                         (out / "Club_DTF_seg02_150.pdf").string()};
  EXPECT_EQ(paths, want);
  for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
  // Index 1 is the preview PNG, so just the two PDFs go to qpdf; an empty answer means it had
  // nothing to report.
  for (const auto& p : {paths[0], paths[2]}) EXPECT_EQ(output::testing::qpdf_check(read_bytes(p)), "") << p;
  // The JPEG (on the second sheet) goes in unchanged.
  const Bytes sheet2 = read_bytes(paths[2]);
  // Artwork 1 is placed on sheet 1 (1 % 2), which is paths[2]. Finding the whole file as one run
  // of bytes shows that it was neither decoded nor compressed again.
  EXPECT_NE(std::search(sheet2.begin(), sheet2.end(), j.jpeg.begin(), j.jpeg.end()), sheet2.end());
  const auto events = j.f.ipc->events();
  ASSERT_EQ(events.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // The count must rise by one per event and end at the total: {"done":1,"total":6} up to
    // {"done":6,"total":6}.
    EXPECT_EQ(events[i].name, "export-progress");
    EXPECT_EQ(events[i].json, fmt::format("{{\"done\":{},\"total\":6}}", i + 1));
  }
  // Converted by Ghostscript: every image of the sheets in the process model asked for.
  for (const std::string mode : {"cmyk", "rgb"}) {
    SCOPED_TRACE(mode);
    // A folder per mode keeps these files apart from the plain export and from each other.
    auto req = request_for(j.artworks, j.files.path() / mode);
    req.colorConvert = mode;
    // Without the preview the reply holds nothing but the two PDFs, so each path can be given to
    // pdfimages.
    req.preview = false;
    const auto converted = written(j.f.ipc->call("export_job", export_args(req)));
    ASSERT_EQ(converted.size(), 2u);
    for (const auto& p : converted) {
      const auto colors = image_colors(p);
      // An empty list would let the loop below pass without checking anything.
      EXPECT_FALSE(colors.empty());
      for (const auto& c : colors) EXPECT_EQ(c, mode == std::string("cmyk") ? "cmyk" : "rgb") << p;
      EXPECT_EQ(output::testing::qpdf_check(read_bytes(p)), "");
    }
  }
}

// Requests that export_job must turn down with an exact message, before it creates the output
// folder.
TEST(ExportJob, Refusals) {
  Job j;
  const fs::path out = j.files.path() / "never";
  // Each case changes its own copy of this request, so one case's fault cannot leak into the next.
  auto base = request_for(j.artworks, out);
  struct Case {
    const char* what;
    std::function<void(payloads::ExportRequest&)> change;
    std::string text;
  };
  // The first case adds an item that points at an unknown artwork and expects that item's id in
  // the message, not the artwork's. The second lists two unplaced entries and expects them to be
  // counted as 2 items.
  const std::vector<Case> cases = {
      {"an item whose artwork is gone", [](auto& r) { r.itemArtwork["it9"] = "removed"; },
       "missing rasters for items: [\"it9\"]"},
      {"unplaced pieces", [](auto& r) { r.unplaced = {{"it0", 1, "pieceLargerThanSheet"}, {"it1", 0, "pieceLargerThanSheet"}}; },
       "2 items could not be placed"},
      {"density bars of 0", [](auto& r) { r.decorations.densityBarsUm = 0; },
       "density bars must be at least 1000 µm wide (densityBarsUm 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = base;
    c.change(r);
    EXPECT_EQ(j.f.answer("export_job", export_args(r)), c.text);
    // `out` is shared by the cases, so a folder left by one of them would also fail those after
    // it.
    EXPECT_FALSE(fs::exists(out));
  }
  // A vector PDF page whose PDF is gone and was never kept.
  fs::remove(j.files.path() / "e.pdf");
  // The page's PNG is still kept in `source_bytes`, but it does not stand in for the PDF: the
  // export is refused instead of falling back to the raster. This comes last because deleting the
  // file spoils the fixture for the cases above.
  EXPECT_EQ(j.f.answer("export_job", export_args(base)), "sorgente vettoriale mancante per 'page.pdf': reimporta il PDF");
}

// An export of more pieces than the machine's memory holds is refused before it writes anything;
// one of as many as it holds is written.
TEST(ExportJob, MorePiecesThanTheMemoryHoldsAreRefused) {
  // The same two-piece job runs under both limits: 2 is more than 1 and is refused, while 2 fits
  // in 100 and is written.
  for (const std::uint64_t limit : {1, 100}) {
    import::testing::TempDir files;
    // The limit is set through the configuration callback handed to the fixture, so the test does
    // not depend on how much memory the machine has.
    AppFixture f({}, [limit](AppConfig& c) { c.nest_piece_limit = limit; });
    AppState& s = *f.app->state<AppState>();
    const std::vector<job::Artwork> artworks{import_into(s, files.write("a.png", png_bytes(output::testing::gradient(60, 60)))),
                                             import_into(s, files.write("b.png", png_bytes(output::testing::gradient(30, 60))))};
    const fs::path out = files.path() / "out";
    const auto req = request_for(artworks, out);
    // The refusal's text names 2 pieces, so the request must really hold two placements.
    ASSERT_EQ(req.placements.size(), 2u);
    if (limit == 1) {
      EXPECT_EQ(f.answer("export_job", export_args(req)),
                "the job has 2 pieces to nest, more than the 1 this machine's memory holds");
      EXPECT_FALSE(fs::exists(out));
    } else {
      EXPECT_FALSE(written(f.ipc->call("export_job", export_args(req))).empty());
    }
  }
}

// Sends a refused export and then a good one, and expects the peer to receive a single post.
TEST(ExportJob, AWrittenExportIsAnnouncedToTheWebhookARefusedOneIsNot) {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);  // only our own peer
  automation::testing::WebhookPeer peer;
  Job j;
  auto& store = *j.f.app->state<stores::SettingsStore>();
  auto settings = stores::snapshot_settings(store);
  settings.webhookUrl = peer.url();
  // The address has to be stored before the first export; otherwise the missing post for the
  // refusal would prove nothing.
  ASSERT_TRUE(stores::store_settings(store, settings).has_value());
  const fs::path out = j.files.path() / "out";
  auto refused = request_for(j.artworks, out);
  refused.itemArtwork["it9"] = "removed";
  EXPECT_EQ(j.f.answer("export_job", export_args(refused)), "missing rasters for items: [\"it9\"]");
  auto req = request_for(j.artworks, out);
  req.preview = false;
  const auto paths = written(j.f.ipc->call("export_job", export_args(req)));
  ASSERT_EQ(paths.size(), 2u);
  // Posts leave in order from one queue, so a post for the refusal would have come first.
  const auto posts = peer.wait_for(1);
  // Asserted, not just expected, because posts[0] is read next.
  ASSERT_EQ(posts.size(), 1u);
  // The timestamp differs from run to run, so it is blanked before the exact comparison. The rest
  // must match to the character, key order included, and `files` must be the very paths the
  // command returned.
  const std::string body = std::regex_replace(posts[0].body, std::regex(R"re("ts":"[^"]+")re"), R"("ts":"")");
  EXPECT_EQ(body, R"({"event":"export.completed","files":)" + json::to_compact(paths) +
                      R"(,"jobName":"Club","presetName":"DTF","sheets":2,"ts":""})");
}

// Replaces the app's locator with one that cannot succeed, then checks when it is asked and how
// often.
TEST(ExportJob, NoGhostscriptRefusesAConversionButNotAPlainExport) {
  Job j;
  const fs::path probes = j.files.path() / "probes";
  fs::create_directories(probes);
  // A "gs" that fails its probe (and counts being run); nothing else can be found.
  script(probes, "gs", "echo run >> '" + (probes / "runs").string() + "'\nexit 1");
  j.f.app->registry().manage(std::make_shared<GhostscriptLocator>(std::vector<std::string>{"gs", "/nonexistent/gs"},
                                                                 probes.string()));
  const fs::path out = j.files.path() / "out";
  // None of these asks for a conversion. Even "RGB" in capitals counts as no conversion here and
  // gives the usual three files, unlike in convert_pdf_colors, which rejects that spelling.
  for (const char* mode : {"RGB", "gray", "", "none"}) {
    auto r = request_for(j.artworks, out);
    r.colorConvert = mode;
    EXPECT_EQ(written(j.f.ipc->call("export_job", export_args(r))).size(), 3u) << mode;
  }
  EXPECT_FALSE(fs::exists(probes / "runs"));  // no conversion asked: no search
  // The plain exports created this folder; it must go so that its absence below shows the refused
  // export wrote nothing.
  fs::remove_all(out);
  auto r = request_for(j.artworks, out);
  r.colorConvert = "cmyk";
  EXPECT_EQ(j.f.answer("export_job", export_args(r)), "Ghostscript non trovato: installa gs o disattiva la conversione colori");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(j.f.answer("gs_available"), "ok: false");
  // Each run of the script appends "run" and a newline, 4 bytes. Both the refused export and
  // gs_available needed the answer, so a size of 4 means the failed search was remembered; a
  // second search would make it 8.
  EXPECT_EQ(read_bytes(probes / "runs").size(), 4u);  // searched once
}

/// convert_pdf_colors in a temporary folder of the test's own.
struct Conversion : ::testing::Test {
  import::testing::TempDir dir;
  // Read before SetUp changes the variable. TearDown uses it to put the old value back, or to
  // unset the variable if there was none, since the environment is shared by all tests in the
  // process.
  std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  fs::path tmp = dir.path() / "tmp";
  void SetUp() override {
    // The folder must exist before a conversion starts, because conversions make their own folder
    // inside it.
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_tmp.c_str(), 1);
  }
  // Scripts and logs are written to `dir`, beside `tmp`, so anything found in `tmp` was left by a
  // conversion.
  bool no_folder_left() const { return fs::is_empty(tmp); }
};

// Each way a run can fail must give its own message and still remove the conversion's folder.
TEST_F(Conversion, FailuresOfGhostscript) {
  const Bytes pdf = pdf_bytes();
  // Longer than the 500 characters of error output that the message may quote, so the cut is
  // visible.
  const std::string noise(2000, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // In "empty" the loop shifts each argument through `in` to `out`; when it ends, `in` is the last
  // argument and `out` the one before it, the output file, which is then created with no content.
  // "silent" exits with 0 but writes no file, so the error comes from reading the result.
  // "badutf8" prints the byte FF, which is not valid UTF-8 and must appear as the replacement
  // character EF BF BD.
  const std::vector<Case> cases = {
      {"noisy", "printf '" + noise + "' >&2\nexit 1", "ghostscript exited exit code: 1: " + noise.substr(0, 500)},
      {"empty", "for a; do out=$in; in=$a; done\n: > \"$out\"", "ghostscript produced an empty file"},
      {"silent", "exit 0", "No such file or directory"},
      {"badutf8", "printf 'bad \\377 byte' >&2\nexit 3", "ghostscript exited exit code: 3: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path gs = script(dir.path(), c.name, c.body);
    const auto r = convert_pdf_colors(gs.string(), pdf, "cmyk");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_TRUE(no_folder_left());
  }
  // One that hangs is ended at its limit.
  const fs::path hangs = script(dir.path(), "hangs", "exec sleep 600");
  // The script uses `exec`, so the sleep takes over the shell's process and ending that one
  // process leaves no child running. The limit of 1 s is passed in to keep the test short.
  EXPECT_EQ(convert_pdf_colors(hangs.string(), pdf, "cmyk", nullptr, std::chrono::seconds(1)).error(),
            "Ghostscript did not finish within 1 s");
  EXPECT_TRUE(no_folder_left());
  const fs::path plain = dir.path() / "not-executable";
  std::ofstream(plain) << "x";
  // The file exists but has no execute permission, so the program never starts and the system's
  // own error is reported instead of an exit code.
  EXPECT_EQ(convert_pdf_colors(plain.string(), pdf, "rgb").error(), "ghostscript: Permission denied");
  // /bin/true would succeed without writing a file, so this message shows that the mode is judged
  // by itself. Mode names are case-sensitive.
  EXPECT_EQ(convert_pdf_colors("/bin/true", pdf, "RGB").error(), "unknown color mode: RGB");
  EXPECT_TRUE(no_folder_left());
}

TEST_F(Conversion, GhostscriptGetsItsElevenArgumentsAndNoStandardInput) {
  const fs::path log = dir.path() / "args";
  const fs::path env = dir.path() / "env";
  const fs::path gs = script(dir.path(), "gs",
                             "echo \"$TMPDIR $TEMP $TMP\" > '" + env.string() + "'\n"
                             "for a; do echo \"$a\" >> '" + log.string() + "'; done\n"
                             "if read line; then echo stdin >> '" + log.string() + "'; fi\n"
                             "for a; do out=$in; in=$a; done\ncp \"$in\" \"$out\"");
  const Bytes pdf = pdf_bytes();
  const auto r = convert_pdf_colors(gs.string(), pdf, "rgb");
  ASSERT_TRUE(r) << r.error();
  // The script only copies, so getting the same bytes back shows that in.pdf held the whole PDF
  // and that the result was read from out.pdf.
  EXPECT_EQ(*r, pdf);
  std::ifstream in(log);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a);) args.push_back(a);
  // One log line per argument. Had the script been able to read a line of standard input, a
  // twelfth line "stdin" would break the count. It is asserted because args[9] and args[10] are
  // used below.
  ASSERT_EQ(args.size(), 11u);
  // The order matters at the end: `-o` takes the next argument as its output file, so out.pdf must
  // follow it directly and in.pdf comes last.
  const std::vector<std::string> head = {"-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.4",
                                         "-sColorConversionStrategy=RGB", "-dProcessColorModel=/DeviceRGB", "-dOverrideICC", "-o"};
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 9), head);
  const fs::path folder = fs::path(args[9]).parent_path();
  EXPECT_EQ(fs::path(args[9]).filename(), "out.pdf");
  EXPECT_EQ(fs::path(args[10]), folder / "in.pdf");
  EXPECT_EQ(folder.parent_path(), tmp);
  // The name carries this process's identity, which is what lets a later start tell an abandoned
  // folder from one in use. The expected prefix is built with an empty last part, so the rest of
  // the name may vary.
  EXPECT_TRUE(folder.filename().string().starts_with(files::scratch_name("tq-gs-", files::this_writer(), "")))
      << folder;
  // Its own temporary files go into that folder, and with it.
  std::string tmpdirs;
  std::getline(std::ifstream(env), tmpdirs);
  // All three variables a program may consult for temporary files name the conversion's folder, so
  // removing it also removes whatever the program left there.
  EXPECT_EQ(tmpdirs, fmt::format("{0} {0} {0}", folder.string()));
  EXPECT_TRUE(no_folder_left());
}

TEST(GhostscriptLimit, GrowsWithThePdf) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The limit is 60 s plus 10 s for each MiB begun, up to 900 s. One byte already counts as a MiB
  // (70), one byte over a MiB counts as two (80), 26 MiB give 60 + 260 = 320, and 84 MiB reach 60
  // + 840 = 900 exactly. The last size checks that a huge PDF stays at the cap.
  const std::pair<std::size_t, long> cases[] = {
      {0, 60}, {1, 70}, {kMiB, 70}, {kMiB + 1, 80}, {26 * kMiB, 320}, {84 * kMiB, 900}, {std::size_t{1} << 40, 900},
  };
  for (const auto& [bytes, seconds] : cases) EXPECT_EQ(ghostscript_limit(bytes).count(), seconds) << bytes;
}

// The folders of a conversion whose maker is gone go at the next start; those of this process, and
// those of another PID namespace or machine (whose pid tells nothing here), stay.
TEST_F(Conversion, StaleFoldersOfGoneMakersAreRemoved) {
  // Yields a process id whose owner has ended. The child leaves through _exit so that it runs none
  // of the test program's exit handlers, and waitpid then reaps it; until that is done the id
  // would still belong to a zombie.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const files::WriterIdentity me = files::this_writer();
  // Just the first folder may go: its prefix, its host and its ended process all match. The others
  // each differ in one respect: a living maker, a host value with one bit flipped, or a prefix
  // that belongs to something else, even though the maker has ended.
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {files::scratch_name("tq-gs-", {me.host, ended}, "0-AAAAAA"), false},
      {files::scratch_name("tq-gs-", me, "0-CCCCCC"), true},
      {files::scratch_name("tq-gs-", {me.host ^ 1, ended}, "0-DDDDDD"), true},
      {files::scratch_name("tqx-gs-", {me.host, ended}, "0-EEEEEE"), true},
      {files::scratch_name("tessaran-uploads-", {me.host, ended}, "FFFFFF"), true},
  };
  for (const Case& c : cases) {
    fs::create_directories(tmp / c.name);
    // A file inside makes sure that the removal copes with folders that are not empty.
    std::ofstream(tmp / c.name / "in.pdf") << "%PDF";
  }
  remove_stale_conversion_folders(tmp);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), c.stays) << c.name;
}

TEST(GhostscriptLocator, TriesTheCandidatesInOrderWithATimeLimit) {
  import::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  script(bin, "gs", "exit 1");
  // Sleeps far longer than the limit given below, so the search can get past it only by ending the
  // probe.
  const fs::path slow = script(dir.path(), "slow", "sleep 30");
  // Succeeds only when its first argument is --version, so finding it also shows how candidates
  // are probed.
  const fs::path good = script(dir.path(), "good", "[ \"$1\" = --version ] && exit 0\nexit 2");
  const std::string_view candidates[] = {"gs", slow.c_str(), "/nonexistent/gs", good.c_str()};
  const auto start = std::chrono::steady_clock::now();
  // The limit leaves a loaded machine time to start a shell; the slow candidate would take 30 s.
  EXPECT_EQ(find_ghostscript(candidates, bin.string(), std::chrono::seconds(3)), good.string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  // A bare name is kept as the absolute path found on the search path.
  script(bin, "gs", "exit 0");
  // The same list now stops at its first entry, so the slow script is not started and no short
  // limit is needed.
  EXPECT_EQ(find_ghostscript(candidates, bin.string()), (bin / "gs").string());
  // Entries ahead of the absolute folder do not end the search, and the result is a full path.
  // When no entry leads to the program the answer is nullopt, as the next line checks.
  EXPECT_EQ(resolve_executable("gs", ":relative:" + bin.string()), (bin / "gs").string());
  EXPECT_EQ(resolve_executable("gs", "relative"), std::nullopt);
}

TEST(ExportRasters, RegisteredRenderedAndDropped) {
  Job j;
  const std::string svg = j.artworks[3].id;
  // A PNG with a 10 × 20 block of visible pixels is stored cropped; a wholly transparent one whole.
  image::RgbaImage framed(30, 40);
  // Rows 5 to 24 and columns 3 to 12 get an alpha of 9, which is faint but not zero and so must
  // count as visible. That is the 10 × 20 block expected after cropping.
  for (std::uint32_t y = 5; y < 25; ++y)
    for (std::uint32_t x = 3; x < 13; ++x) framed.at(x, y)[3] = 9;
  const auto b64 = [](const image::RgbaImage& img) { return base64::encode(png_bytes(img)); };
  const auto reg = [&](const std::string& id, const std::string& text, int dpi) {
    return j.f.answer("register_export_raster",
                      "{\"id\":" + json::to_compact(id) + ",\"pngB64\":" + json::to_compact(text) + ",\"dpi\":" + std::to_string(dpi) + "}");
  };
  EXPECT_EQ(reg(svg, b64(framed), 450), "ok: null");
  // Copied out of the locked map, so the lock is not held during the checks or the next
  // registration.
  auto entry = j.s.export_rasters.lock()->at(svg);
  EXPECT_EQ(entry.dpi, 450u);
  EXPECT_EQ(entry.raster->width, 10u);
  EXPECT_EQ(entry.raster->height, 20u);
  // A second registration for the same artwork replaces the first, even at a lower dpi. With no
  // visible pixel there is nothing to crop to, so the width stays 7.
  EXPECT_EQ(reg(svg, b64(image::RgbaImage(7, 5)), 100), "ok: null");
  EXPECT_EQ(j.s.export_rasters.lock()->at(svg).raster->width, 7u);
  EXPECT_EQ(reg("nobody", b64(framed), 300), "artwork not found");
  EXPECT_FALSE(j.s.export_rasters.lock()->contains("nobody"));
  // One character short, the text is no longer valid base64 and the call is refused by the
  // decoder.
  std::string unpadded = b64(framed);
  unpadded.pop_back();
  EXPECT_TRUE(reg(svg, unpadded, 300).starts_with("Invalid")) << reg(svg, unpadded, 300);
  EXPECT_EQ(j.f.answer("drop_export_rasters"), "ok: null");
  EXPECT_TRUE(j.s.export_rasters.lock()->empty());

  // The SVG imported at 300 dpi is rendered again at 600 only, once for two exports.
  const payloads::ItemArtworkMap items = {{"x", svg}, {"y", svg}, {"p", j.artworks[0].id}};
  const auto at300 = ensure_export_rasters(j.s, items, 300);
  // Compares pointers, not pixels: at the import's own dpi the loaded raster itself is handed out
  // and nothing is added to `export_rasters`.
  EXPECT_EQ(at300.at("x"), j.s.artworks.lock()->at(svg).raster);
  EXPECT_TRUE(j.s.export_rasters.lock()->empty());
  const auto at600 = ensure_export_rasters(j.s, items, 600);
  // Twice the dpi gives twice the width, with 2 pixels allowed for rounding.
  EXPECT_NEAR(at600.at("x")->width, 2 * at300.at("x")->width, 2);
  // Both items share one artwork, so they must share one raster object; equal pointers mean it was
  // rendered once.
  EXPECT_EQ(at600.at("x"), at600.at("y"));
  // The PNG has no vector form to render from, so it keeps its import raster at any dpi asked
  // here.
  EXPECT_EQ(at600.at("p"), j.s.artworks.lock()->at(j.artworks[0].id).raster);
  EXPECT_EQ(ensure_export_rasters(j.s, items, 600).at("x"), at600.at("x"));
  // A stored raster finer than the request is reused, so after a 600 dpi export a 300 dpi one gets
  // the larger raster and not the import's.
  EXPECT_EQ(ensure_export_rasters(j.s, items, 300).at("x"), at600.at("x"));
  // Gone files keep the import raster, quietly.
  fs::remove(j.files.path() / "d.svg");
  // Without this the stored 600 dpi raster would be returned and the missing file would go
  // unnoticed.
  j.s.export_rasters.lock()->clear();
  EXPECT_EQ(ensure_export_rasters(j.s, items, 600).at("x"), at300.at("x"));
}

TEST(ArtworkSources, TheFormEachArtworkIsEmbeddedIn) {
  Job j;
  auto& s = j.s;
  // The JPEG after an AI change, an RGB TIFF, a page rendered in the page (no PDF ever) and a
  // PDF page kept as bytes only.
  s.originals.lock()->insert_or_assign(j.artworks[1].id, s.artworks.lock()->at(j.artworks[1].id));
  const auto rgb_tif = import_into(s, j.files.write("rgb.tif", import::testing::tiff_bytes(PHOTOMETRIC_RGB, 3, 8, 8, 8,
                                                                                        [](auto, auto, int) { return std::uint16_t(90); },
                                                                                        300.0f)));
  // The path is erased on the next line and no PDF bytes are stored, so this artwork is marked as
  // a vector but has nothing except its raster to embed.
  auto numbers = rendered_page_into(s, j.files.path() / "none.pdf");
  s.vector_paths.lock()->erase(numbers.id);
  s.artworks.lock()->update(numbers.id, [](LoadedArtwork& loaded) {
    auto& a = loaded.artwork;
    a.sourcePage.reset();
    // Opaque bounds together with a physical width of 0: the crop is a share of that width, so
    // this is the input that could divide by zero.
    a.physicalWUm = 0;
    a.transparentBoundsUm = job::RectUm{1000, 2000, 8000, 16000};
    a.physicalHUm = 20000;
  });
  // The opposite case: no path, but the PDF's bytes in `vector_bytes`. Page 3 differs from the
  // default of 1, so the check below shows that the number is carried over.
  auto kept = rendered_page_into(s, j.files.path() / "gone.pdf", 3);
  s.vector_paths.lock()->erase(kept.id);
  s.vector_bytes.lock()->insert_or_assign(kept.id, std::make_shared<const Bytes>(pdf_bytes()));
  // An SVG whose text starts with a byte order mark goes as its raster.
  const auto bom = import_into(s, j.files.write("bom.svg", "\xEF\xBB\xBF" + svg_text()));
  payloads::ItemArtworkMap items;
  for (const auto& a : j.artworks) items["i-" + a.name] = a.id;
  items["i-rgb"] = rgb_tif.id;
  items["i-numbers"] = numbers.id;
  items["i-kept"] = kept.id;
  items["i-bom"] = bom.id;
  // An item whose artwork is not loaded does not fail the call; it is left out of the result.
  // Refusing such items is up to export_job.
  items["i-gone"] = "not-loaded";
  auto sources = collect_artwork_sources(s, items);
  ASSERT_TRUE(sources) << sources.error();
  // The position in the source variant: 0 for the SVG and the PDF page, 1 for an unchanged JPEG, 2
  // for the CMYK TIFF, 3 for a raster. Reordering the variant's types would change these numbers.
  const auto kind = [&](const std::string& item) { return sources->at(item).source.index(); };
  EXPECT_EQ(kind("i-a.png"), 3u);
  EXPECT_EQ(kind("i-b.jpg"), 3u);  // changed by an AI tool
  EXPECT_EQ(kind("i-c.tif"), 2u);
  EXPECT_EQ(kind("i-d.svg"), 0u);
  EXPECT_EQ(kind("i-page.pdf"), 0u);
  EXPECT_EQ(kind("i-rgb"), 3u);
  EXPECT_EQ(kind("i-numbers"), 3u);
  EXPECT_EQ(kind("i-bom"), 3u);
  EXPECT_EQ(std::get<output::PdfSource>(sources->at("i-kept").source).page, 3u);
  EXPECT_FALSE(sources->contains("i-gone"));
  // An entry in `originals` is what marks the JPEG as changed. Once it is gone the imported file
  // counts again and the source goes from 3 back to 1.
  s.originals.lock()->clear();
  EXPECT_EQ(collect_artwork_sources(s, items)->at("i-b.jpg").source.index(), 1u);
  const auto crop = collect_artwork_sources(s, {{"t", j.artworks[2].id}})->at("t").crop;
  EXPECT_FALSE(crop.has_value());  // a whole TIFF
  // The crop of the opaque bounds, a width below 1 µm counted as 1.
  s.artworks.lock()->update(j.artworks[2].id, [](LoadedArtwork& loaded) {
    auto& t = loaded.artwork;
    t.physicalWUm = 10000;
    t.physicalHUm = 20000;
    t.transparentBoundsUm = job::RectUm{1000, 2000, 8000, 16000};
  });
  // The crop is given as fractions of the physical size: 1000 / 10000 and 2000 / 20000 for the
  // corner, 8000 / 10000 and 16000 / 20000 for the extent.
  EXPECT_EQ(collect_artwork_sources(s, {{"t", j.artworks[2].id}})->at("t").crop, (output::SourceCrop{0.1, 0.1, 0.8, 0.8}));
  // A deleted SVG file stops the export with its path, kept bytes or not.
  fs::remove(j.files.path() / "d.svg");
  // Kept bytes exist now, yet the registered path is still the one read, and its error is
  // returned. ensure_export_rasters treats the same loss differently and keeps the import raster.
  s.source_bytes.lock()->insert_or_assign(j.artworks[3].id, std::make_shared<const Bytes>(Bytes{'<'}));
  EXPECT_EQ(collect_artwork_sources(s, items).error(), (j.files.path() / "d.svg").string() + ": No such file or directory");
}

TEST(VectorSources, FilesWhileTheyExistAndKeptSvgText) {
  Job j;
  const auto svg = j.artworks[3].id;
  const auto page = j.artworks[4].id;
  // The PNG, JPEG and TIFF are absent from the answer; just the SVG and the PDF page have a vector
  // file.
  EXPECT_EQ(j.f.answer("vector_sources"), "ok: " + json::to_compact(payloads::VectorSources{
                                                    {svg, (j.files.path() / "d.svg").string()},
                                                    {page, (j.files.path() / "e.pdf").string()}}));
  fs::remove(j.files.path() / "d.svg");
  // White space before the first `<` must not stop kept bytes from being recognised as SVG text.
  // With the file gone, the answer is then the word "embedded" in place of a path.
  j.s.source_bytes.lock()->insert_or_assign(svg, std::make_shared<const Bytes>(Bytes{' ', '\n', '<', 's'}));
  EXPECT_EQ(j.f.answer("vector_sources"), "ok: " + json::to_compact(payloads::VectorSources{
                                                    {svg, "embedded"}, {page, (j.files.path() / "e.pdf").string()}}));
}

// Uses the app's own locator, so it passes only on a machine where Ghostscript is installed.
TEST(ExportJob, GsAvailableWithTheInstalledGhostscript) {
  AppFixture f;
  EXPECT_EQ(f.answer("gs_available"), "ok: true");
}

}  // namespace
}  // namespace tq::app
