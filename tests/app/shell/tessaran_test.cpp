// The tessaran executable in its HTTP mode, started as a process: the line it prints, the token
// from the environment, get_settings and an upload over HTTP, and its exit codes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "app/payloads/settings.hpp"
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

}  // namespace
}  // namespace tq::app
