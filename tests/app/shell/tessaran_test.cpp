// The tessaran executable in its HTTP mode, started as a process: the line it prints, the token
// from the environment, get_settings and an upload over HTTP, its exit codes, and its prompt end on
// SIGTERM or SIGINT in the middle of a batch export that would run for many minutes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/payloads/settings.hpp"
#include "core/files/atomic_file.hpp"
#include "core/job/job_file.hpp"
#include "core/json/json.hpp"
#include "core/raster/png.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {

struct Process {
  pid_t pid = 0;
  FILE* out = nullptr;

  Process(std::vector<std::string> args, std::vector<std::string> env) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), TESSARAN_PATH);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid, TESSARAN_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = ::fdopen(fds[0], "r");
  }
  ~Process() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out != nullptr) std::fclose(out);
  }
  std::string line() {
    char buf[512];
    return std::fgets(buf, sizeof buf, out) != nullptr ? std::string(buf) : std::string();
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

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

/// A saved job of one 20 mm artwork with `quantity` copies on a 600 x 400 mm sheet preset and no
/// saved nest.
std::filesystem::path write_big_job(const std::filesystem::path& dir, std::uint32_t quantity, job::Strategy strategy) {
  image::RgbaImage art(24, 24);
  for (std::size_t i = 0; i < art.pixels.size(); ++i) art.pixels[i] = i % 4 == 3 ? 255 : 90;
  const auto png = output::encode_png(art, 30, 1);
  EXPECT_TRUE(png.has_value());
  job::JobManifest m;
  m.jobName = "Huge";
  m.preset.id = "dtf";
  m.preset.name = "DTF";
  m.preset.widthUm = 600000;
  m.preset.heightUm = 400000;
  m.preset.marginUm = 5000;
  m.preset.gutterUm = 3000;
  m.preset.exportDpi = 300;
  m.preset.currency = "EUR";
  job::Artwork a;
  a.id = "art";
  a.name = "art.png";
  a.sourceHash = "hash-art";
  a.sourceType = job::SourceType::Png;
  a.originalWPx = 24;
  a.originalHPx = 24;
  a.physicalWUm = 20000;
  a.physicalHUm = 20000;
  m.artworks.push_back(a);
  job::JobItem item;
  item.id = "it-art";
  item.artworkId = "art";
  item.quantity = quantity;
  m.items.push_back(item);
  m.strategy = strategy;
  const auto path = dir / "huge.tssjob";
  job::JobAssets assets;
  assets.insert_or_assign("hash-art", std::make_shared<const std::vector<std::uint8_t>>(*png));
  EXPECT_TRUE(job::write_job_zip(path, m, assets).has_value());
  return path;
}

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
    Process p({"--serve-http", "127.0.0.1:0"}, {"HOME=" + home.path().string(), "TESSARAN_HTTP_TOKEN=" + token});
    std::smatch m;
    const std::string line = p.line();
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(tessaran: serving http://127\.0\.0\.1:(\d+)/.*\n)"))) << line;
    const int port = std::stoi(m[1]);
    std::thread batch([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(900, 0);
      const std::string body = "{\"paths\":" + json::to_compact(paths) +
                               ",\"outDir\":" + json::to_compact(out.string()) + ",\"opts\":{}}";
      (void)client.Post("/ipc/batch_export", {{"X-Tessaran-Token", token}}, body, "application/json");
    });
    // Under way: a file of the batch is in the output folder. (The signal goes either way, so
    // that the request thread ends with the process.)
    EXPECT_TRUE(wait_for_a_file(out, std::chrono::minutes(5))) << "the batch never got going";
    const auto sent = std::chrono::steady_clock::now();
    ::kill(p.pid, c.signal);
    const int code = p.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::printf("ended %.3f s after %s %s\n", seconds, c.signal == SIGTERM ? "SIGTERM" : "SIGINT",
                c.exporting ? "while exporting" : "while nesting");
    EXPECT_EQ(code, 0);
    EXPECT_LT(seconds, 30.0);
    batch.join();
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

}  // namespace
}  // namespace tq::app
