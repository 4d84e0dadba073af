// Two instances that share one temporary folder from different PID namespaces (containers of one
// machine, say): the second starts, and clears what it takes for leftovers, while the first has a
// CMYK conversion under way in real Ghostscript. The first's folder is not the second's to judge,
// so the export succeeds, and Ghostscript's own temporary files went with its folder. Also after a
// stop or a kill in the middle of a conversion, none of those is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/ghostscript.hpp"
#include "tests/app/shell/tessaran_process.hpp"
#include "tests/support/process_watch.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using tq::testing::StandInMachine;
using tq::testing::wait_until;

/// The process state letter of `pid` ('T' when stopped), '?' when it is gone.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

/// The names in `dir` that start with one of `prefixes`.
std::vector<std::string> names_in(const fs::path& dir, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    for (const auto p : prefixes) {
      if (name.starts_with(p)) out.push_back(name);
    }
  }
  return out;
}

/// The installed Ghostscript (a dependency of the build machine); empty when there is none.
std::string installed_ghostscript() {
  const char* path = std::getenv("PATH");
  return resolve_executable("gs", path != nullptr ? path : "/usr/bin:/bin").value_or("");
}

/// The names below `dir`, at any depth, that start with `prefix`.
std::vector<std::string> found_below(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path().string());
  }
  return out;
}

TEST(SharedTemporaryFolder, AnInstanceInAnotherPidNamespaceLeavesACmykConversionAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root";
  const std::string gs = installed_ghostscript();
  ASSERT_FALSE(gs.empty()) << "Ghostscript is a dependency of the build machine";
  ASSERT_TRUE(fs::exists("/usr/bin/unshare"));

  const StandInMachine m;
  // Real Ghostscript, held (stopped) at its start until the second instance has come up.
  {
    const std::string part = (m.pids / "gs.tmp").string();
    std::ofstream(m.bin / "gs") << "#!/bin/sh\n[ \"$1\" = --version ] && exec " << gs << " --version\n"
                                << "echo $$ > " << part << " && mv " << part << " " << (m.pids / "gs").string()
                                << "\nkill -STOP $$\nexec " << gs << " \"$@\"\n";
  }
  auto [first, port] = m.start();
  ASSERT_GT(port, 0);
  const auto job = tq::testing::write_big_job(m.home, 40, job::Strategy::Fast);
  ASSERT_FALSE(job.empty());
  const fs::path out = m.home / "out";
  fs::create_directories(out);
  const std::string body = "{\"paths\":" + json::to_compact(std::vector<std::string>{job.string()}) +
                           ",\"outDir\":" + json::to_compact(out.string()) + ",\"opts\":{\"colorConvert\":\"cmyk\"}}";
  std::string reply;
  tq::testing::ChildThread request(first->child,
                                   [&, port = port] { reply = tq::testing::post(port, m.token, "batch_export", body); });

  const pid_t held = m.pid_of("gs");
  ASSERT_GT(held, 0) << "Ghostscript never started";
  EXPECT_TRUE(wait_until([&] { return state_of(held) == 'T'; }));
  const auto folders = names_in(m.tmp, {"tq-gs-"});
  ASSERT_EQ(folders.size(), 1u);

  std::vector<std::string> env = m.env();
  for (std::string& e : env) {
    if (e.starts_with("HOME=")) e = "HOME=" + (m.home / "second").string();
  }
  fs::create_directories(m.home / "second");
  // In a PID namespace of its own, with its own /proc; ended with the unshare that starts it.
  tq::testing::Process second({"--serve-http", "127.0.0.1:0"}, env,
                              {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"});
  ASSERT_GT(second.pid, 0);
  const std::string line = second.line();
  // It serves only after its start has cleared the temporary folder.
  ASSERT_TRUE(std::regex_match(line, std::regex(R"(tessaran: serving http://127\.0\.0\.1:\d+/.*\n)"))) << line;
  EXPECT_TRUE(fs::exists(m.tmp / folders[0] / "in.pdf"));

  ::kill(held, SIGCONT);
  request.join();
  std::smatch result;
  ASSERT_TRUE(std::regex_search(reply, result, std::regex(R"re("ok":(true|false),"message":"([^"]*)")re"))) << reply;
  EXPECT_EQ(result[1], "true") << result[2];
  EXPECT_FALSE(names_in(out, {"Huge"}).empty());
  // Ghostscript's own temporary files went into its folder, and with it.
  EXPECT_EQ(names_in(m.tmp, {"tq-gs-", "gs_"}), std::vector<std::string>{});

  ::kill(first->pid, SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

// Ghostscript stopped in the middle of a CMYK conversion with a temporary file of its own, and
// Tessaran stopped or killed: that file was in the conversion's folder, and none is left once
// Tessaran has ended (SIGTERM) or has started again (SIGKILL).
TEST(SharedTemporaryFolder, GhostscriptsOwnTemporaryFilesGoWithItsFolderAfterAStopOrAKill) {
  const std::string gs = installed_ghostscript();
  ASSERT_FALSE(gs.empty()) << "Ghostscript is a dependency of the build machine";
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    const StandInMachine m;
    {
      // Makes a temporary file in its TMPDIR as Ghostscript names its own ("gs_" and six
      // letters), keeps it, tells its pid and stops itself before it would run Ghostscript: the
      // file stays there until Tessaran's stop or kill (the real program's own files come and go
      // while it works, too briefly to be caught).
      const std::string part = (m.pids / "gs.tmp").string();
      std::ofstream(m.bin / "gs") << "#!/bin/sh\n[ \"$1\" = --version ] && exec " << gs << " --version\n"
                                  << "mktemp \"$TMPDIR/gs_XXXXXX\" >/dev/null || exit 1\n"
                                  << "echo $$ > " << part << " && mv " << part << " " << (m.pids / "gs").string()
                                  << "\nkill -STOP $$\nexec " << gs << " \"$@\"\n";
    }
    auto [p, port] = m.start();
    ASSERT_GT(port, 0);
    auto request = m.start_work(*p, port, tq::testing::Work::Conversion);
    const pid_t held = m.pid_of("gs");
    ASSERT_GT(held, 0) << "Ghostscript never made a temporary file in its folder";
    const auto folders = names_in(m.tmp, {"tq-gs-"});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(found_below(m.tmp / folders[0], "gs_").empty());
    ::kill(p->pid, signal);
    p->wait();
    request.join();
    EXPECT_TRUE(tq::testing::ends(held));  // not left behind, stopped or not
    if (signal == SIGKILL) {
      EXPECT_EQ(names_in(m.tmp, {"gs_"}), std::vector<std::string>{});
      auto [next, next_port] = m.start();  // clears what the killed run left
      EXPECT_GT(next_port, 0);
      ::kill(next->pid, SIGTERM);
      EXPECT_EQ(next->wait(), 0);
    }
    EXPECT_EQ(found_below(m.tmp, "gs_"), std::vector<std::string>{});
    EXPECT_EQ(names_in(m.tmp, {"tq-gs-"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tq::app
