// The tessaran executable in its HTTP mode, started as a process: the line it prints, the token
// from the environment, get_settings and an upload over HTTP, its exit codes, and its prompt end on
// SIGTERM or SIGINT in the middle of a batch export that would run for many minutes, a colour
// conversion or an upscale by outside programs that would run for ten minutes, or a true-shape
// nest, with no outside program and no temporary folder left, also after a SIGKILL and the next
// start; the same end of the window under Xvfb.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/payloads/settings.hpp"
#include "core/files/atomic_file.hpp"
#include "core/files/scratch_folder.hpp"
#include "core/job/job_file.hpp"
#include "core/json/json.hpp"
#include "tests/app/shell/tessaran_process.hpp"
#include "tests/app/shell/virtual_display.hpp"
#include "tests/app/state/state_fixture.hpp"
#include "tests/support/process_watch.hpp"

namespace tq::app {
namespace {
using tq::testing::Process;
using tq::testing::StandInMachine;
using tq::testing::wait_until;
using tq::testing::Work;
using tq::testing::write_big_job;

TEST(Tessaran, ServesHttpWithTheTokenFromTheEnvironment) {
  testing::TempDir home;
  testing::TempDir tmp;
  Process p({"--serve-http", "127.0.0.1:0"}, {"HOME=" + home.path().string(), "TMPDIR=" + tmp.path().string(),
                                               "TESSARAN_HTTP_TOKEN=feedfeedfeedfeedfeedfeedfeedfeed"});
  const std::string line = p.line();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:(\d+)/\?token=feedfeedfeedfeedfeedfeedfeedfeed\n)")))
      << line;
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  auto settings = c.Post("/ipc/get_settings", {{"X-Tessaran-Token", "feedfeedfeedfeedfeedfeedfeedfeed"}}, "{}",
                         "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  EXPECT_EQ(settings->body, payloads::settings_to_json(payloads::default_settings()));
  auto denied = c.Post("/ipc/get_settings", "{}", "application/json");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  // The data folder is the XDG default below HOME.
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/tessaran/presets.json"));
  // A file the page sends is kept in a private folder of the run below TMPDIR, gone once the run ends.
  auto kept = c.Post("/upload?name=a.png", {{"X-Tessaran-Token", "feedfeedfeedfeedfeedfeedfeedfeed"}}, "PNG",
                     "application/octet-stream");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->status, 200) << kept->body;
  std::size_t folders = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    folders += e.path().filename().string().starts_with("tessaran-uploads-") ? 1 : 0;
  }
  EXPECT_EQ(folders, 1u);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A stop with nothing under way is the orderly end, however much the page sent: the files sent
// are removed before the process ends and no forced end is reported.
TEST(Tessaran, AnIdleStopAfterLargeUploadsSaysNothingOfWorkUnderWay) {
  testing::TempDir home;
  testing::TempDir tmp;
  testing::TempDir logs;
  const std::string token = "feedfeedfeedfeedfeedfeedfeedfeed";
  const auto errors = logs.path() / "stderr.txt";
  Process p({"--serve-http", "127.0.0.1:0"},
            {"HOME=" + home.path().string(), "TMPDIR=" + tmp.path().string(), "TESSARAN_HTTP_TOKEN=" + token}, {},
            errors);
  std::smatch m;
  const std::string line = p.line();
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << line;
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  c.set_write_timeout(600, 0);
  c.set_read_timeout(600, 0);
  constexpr std::size_t kFileBytes = std::size_t{256} << 20;
  const std::string piece(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 4; ++i) {
    auto sent = c.Post(
        "/upload?name=big" + std::to_string(i) + ".png", {{"X-Tessaran-Token", token}}, kFileBytes,
        [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          sink.write(piece.data(), std::min(length, std::min(piece.size(), kFileBytes - offset)));
          return true;
        },
        "application/octet-stream");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
  }
  // On the disk, as the uploads of a long session are: their removal then frees their blocks,
  // which takes about a second a gigabyte on a busy disk.
  ::sync();
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("ending without waiting"), std::string::npos) << text.str();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(Tessaran, ARandomTokenPerRun) {
  testing::TempDir home;
  auto token_of = [&] {
    Process p({"--serve-http", "127.0.0.1:0"}, {"HOME=" + home.path().string()});
    std::smatch m;
    const std::string line = p.line();
    EXPECT_TRUE(std::regex_match(line, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:\d+/\?token=([0-9a-f]{32})\n)")))
        << line;
    return m.size() > 1 ? m[1].str() : std::string();
  };
  EXPECT_NE(token_of(), token_of());
}

TEST(Tessaran, ExitCodes) {
  testing::TempDir home;
  const std::string h = "HOME=" + home.path().string();
  EXPECT_EQ(Process({"--serve-http", "0.0.0.0:0"}, {h}).wait(), 2);
  EXPECT_EQ(Process({"--serve-http", "localhost:0"}, {h}).wait(), 2);
  EXPECT_EQ(Process({"--window-size", "3"}, {h}).wait(), 2);
  // No HOME and no XDG folders: setup cannot find the data folder and start-up panics.
  EXPECT_EQ(Process({}, {}).wait(), 101);
  // Without a flag the window opens; with no display to open it on, running the shell fails.
  EXPECT_EQ(Process({}, {h}).wait(), 101);
  EXPECT_EQ(Process({"--frontend-dir", "/tmp"}, {h}).wait(), 2);
}

/// The limit a stop is held to here: a safety net far above the second the end takes (its figure
/// is in bench/stop), for a busy machine.
constexpr double kStopSafetyNet = 10.0;


/// Waits until a file shows in the existing folder `dir` (written, or moved in), as the kernel
/// tells it; false when none came within `limit`.
bool wait_for_a_file(const std::filesystem::path& dir, std::chrono::milliseconds limit) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  bool seen = ::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0 &&
              (!std::filesystem::is_empty(dir) || [&] {
                pollfd p{fd, POLLIN, 0};
                return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
              }());
  ::close(fd);
  return seen;
}

// SIGTERM and SIGINT end the server within a moment while a long batch export without a saved nest
// runs: during the nest of 2 * 10^6 copies (a long search) or during the export of 2 * 10^5 copies
// (hundreds of sheets, whose nest is short, so that the first sheet comes soon even on a slow
// machine). The copies stay far below the piece limit of a machine with little memory. No
// temporary file is left in the output folder and every store reads. The figures are printed; the
// limit asserted is only a safety net.
TEST(Tessaran, AStopSignalEndsALongBatchPromptly) {
  struct Case {
    int signal;
    job::Strategy strategy;
    bool exporting;  // the huge job's first sheet is being written, else the huge job nests
  };
  for (const Case& c : {Case{SIGTERM, job::Strategy::Balanced, false}, Case{SIGINT, job::Strategy::Fast, true},
                        Case{SIGTERM, job::Strategy::Fast, true}}) {
    testing::TempDir home;
    // While nesting: a one-copy job goes first, so that its files in the output folder say the
    // huge one is under way (beside it, or next when the batch runs one job at a time).
    std::vector<std::string> paths;
    if (!c.exporting) {
      std::filesystem::create_directories(home.path() / "first");
      paths.push_back(write_big_job(home.path() / "first", 1, job::Strategy::Fast).string());
    }
    paths.push_back(write_big_job(home.path(), c.exporting ? 200'000 : 2'000'000, c.strategy).string());
    const auto out = home.path() / "out";
    std::filesystem::create_directories(out);
    const std::string token(32, 'a');
    const auto tmp = home.path() / "tmp";
    std::filesystem::create_directories(tmp);
    Process p({"--serve-http", "127.0.0.1:0"},
              {"HOME=" + home.path().string(), "TMPDIR=" + tmp.string(), "TESSARAN_HTTP_TOKEN=" + token});
    std::smatch m;
    const std::string line = p.line();
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:(\d+)/.*\n)"))) << line;
    const int port = std::stoi(m[1]);
    tq::testing::ChildThread batch(p.child, [&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(900, 0);
      const std::string body = "{\"paths\":" + json::to_compact(paths) +
                               ",\"outDir\":" + json::to_compact(out.string()) + ",\"opts\":{}}";
      (void)client.Post("/ipc/batch_export", {{"X-Tessaran-Token", token}}, body, "application/json");
    });
    // Under way: a file of the batch is in the output folder. (The signal goes either way, so
    // that the request thread ends with the process.)
    EXPECT_TRUE(wait_for_a_file(out, std::chrono::minutes(5))) << "the batch never got going";
    const std::vector<pid_t> children = tq::testing::descendants_of(p.pid);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(p.pid, c.signal);
    const int code = p.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::printf("ended %.3f s after %s %s\n", seconds, c.signal == SIGTERM ? "SIGTERM" : "SIGINT",
                c.exporting ? "while exporting" : "while nesting");
    EXPECT_EQ(code, 0);
    EXPECT_LT(seconds, kStopSafetyNet);
    batch.join();
    for (const pid_t child : children) EXPECT_TRUE(tq::testing::ends(child)) << child;
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    if (std::filesystem::exists(out)) {
      for (const auto& e : std::filesystem::directory_iterator(out)) {
        EXPECT_FALSE(files::part_file_pid(e.path().filename().string()).has_value()) << e.path();
      }
    }
    // Every store there is reads (the presets are written at the first start).
    const auto data = home.path() / ".local/share/tessaran";
    EXPECT_TRUE(std::filesystem::exists(data / "presets.json"));
    for (const char* store : {"settings.json", "presets.json", "history.json", "hotfolders.json"}) {
      if (!std::filesystem::exists(data / store)) continue;
      std::ifstream in(data / store, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      EXPECT_TRUE(json::parse(text.str()).has_value()) << store;
    }
  }
}







// A stop while Ghostscript converts a sheet or the upscaler runs: the outside program is ended
// and its temporary folder or files removed before Tessaran ends. Killed with SIGKILL instead,
// Tessaran takes the program with it, and the next start removes the files it left.
TEST(Tessaran, AStopEndsTheOutsideProgramsAndLeavesNoTemporaryFolder) {
  for (const Work work : {Work::Conversion, Work::Upscale}) {
    for (const int signal : {SIGTERM, SIGKILL}) {
      SCOPED_TRACE(std::string(work == Work::Conversion ? "gs" : "upscaler") + (signal == SIGTERM ? " SIGTERM" : " SIGKILL"));
      const StandInMachine m;
      auto [p, port] = m.start();
      ASSERT_GT(port, 0);
      auto request = m.start_work(*p, port, work);
      const pid_t child = tq::testing::wait_under_way(m, *p, work, 0);
      ASSERT_GT(child, 0) << "the outside program never started";
      EXPECT_FALSE(m.scratch().empty());
      const std::vector<pid_t> children = tq::testing::descendants_of(p->pid);
      EXPECT_NE(std::find(children.begin(), children.end(), child), children.end());
      const auto sent = std::chrono::steady_clock::now();
      ::kill(p->pid, signal);
      const int code = p->wait();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      request.join();
      for (const pid_t c : children) EXPECT_TRUE(tq::testing::ends(c)) << c;
      if (signal == SIGTERM) {
        EXPECT_EQ(code, 0);
        EXPECT_LT(seconds, kStopSafetyNet);
        EXPECT_EQ(m.scratch(), std::vector<std::string>{});
        continue;
      }
      EXPECT_FALSE(m.scratch().empty());  // left by the killed process, for the next start
      auto [next, next_port] = m.start();
      EXPECT_GT(next_port, 0);
      EXPECT_EQ(m.scratch(), std::vector<std::string>{});
      ::kill(next->pid, SIGTERM);
      EXPECT_EQ(next->wait(), 0);
    }
  }
}

// A stop during an interactive true-shape nest that would search for ten minutes: it is told to
// stop and Tessaran ends.
TEST(Tessaran, AStopEndsAnInteractiveTrueShapeNest) {
  const StandInMachine m;
  auto [p, port] = m.start();
  ASSERT_GT(port, 0);
  const long before = tq::testing::cpu_ticks(p->pid);
  auto request = m.start_work(*p, port, Work::TrueShapeNest);
  tq::testing::wait_under_way(m, *p, Work::TrueShapeNest, before);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(p->pid, SIGTERM);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), kStopSafetyNet);
  request.join();
}

// The window under Xvfb: the next start removes what a killed process's outside programs left
// (also in the window), and SIGTERM closes the window and ends Tessaran.
TEST(Tessaran, TheWindowEndsOnAStopSignalAfterClearingWhatAKilledRunLeft) {
  const StandInMachine m;
  tq::testing::VirtualDisplay display;
  // Left by a process that has ended: a Ghostscript folder and an upscaler run without a record.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto left = m.tmp / files::scratch_name("tq-gs-", {files::this_writer().host, gone}, "0-AbCdEf");
  std::filesystem::create_directories(left);
  std::ofstream(left / "in.pdf") << "%PDF";
  std::filesystem::create_directories(m.ai_tmp);
  std::ofstream(m.ai_tmp / "ai-in-1-0.png") << "png";
  Process p({}, m.window_env(display.name(), display.bus_address()));
  EXPECT_TRUE(wait_until([&] { return m.scratch().empty(); })) << m.scratch().front();
  EXPECT_TRUE(wait_until([&] { return tq::testing::page_runs(p.pid); }));
  const std::vector<pid_t> children = tq::testing::descendants_of(p.pid);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), kStopSafetyNet);
  for (const pid_t c : children) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(c) + "/comm"), name);
    EXPECT_TRUE(tq::testing::ends(c)) << c << " " << name;  // WebKit's own processes too
  }
}

}  // namespace
}  // namespace tq::app
