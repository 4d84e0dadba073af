// The end of children through the registry and with their parent: a stop ends each child's whole
// group and lets no new child start, the forced end removes the scratch paths, and a child dies
// when the process that started it is killed.
#include "core/process/child_registry.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process/child_process.hpp"
#include "tests/support/process_watch.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::process {
namespace {

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

using testing::ends;

/// The pids written into `file` (one line "a b ..."), once the line is whole: waits for it as the
/// kernel tells of writes into its folder.
std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  std::vector<pid_t> out;
  for (int round = 0; round < 600 && out.empty(); ++round) {
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line) && !in.eof()) {
      std::istringstream fields(line);
      for (pid_t p = 0; fields >> p;) out.push_back(p);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      char buf[4096];
      (void)!::read(fd, buf, sizeof buf);
    }
  }
  ::close(fd);
  return out;
}

TEST(ChildRegistry, AStopEndsEveryGroupAndNoChildStartsAfterIt) {
  const testing::ScratchDir dir;
  const auto file = dir.file("pids");
  // A helper in the child's group, and a child that ignores SIGTERM: SIGKILL follows the wait.
  for (const char* trap : {"", "trap '' TERM; "}) {
    SCOPED_TRACE(trap);
    std::filesystem::remove(file);
    ChildRegistry registry;
    ChildOptions o;
    o.registry = &registry;
    auto run = std::async(std::launch::async, [&] {
      return run_child(sh(std::string(trap) + "sleep 1000 & echo $! $$ > " + file.string() + "; wait"), o);
    });
    const auto pids = pids_in(file);
    ASSERT_EQ(pids.size(), 2u);
    registry.stop(std::chrono::milliseconds(100));
    const auto end = run.get();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->exited);
    EXPECT_TRUE(ends(pids[0]));
    EXPECT_TRUE(ends(pids[1]));
    // Stopped: nothing starts any more.
    const auto refused = run_child(sh("exit 0"), o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, ECANCELED);
  }
}

TEST(ChildRegistry, ScratchPathsGoWithTheirHolderOrAtTheForcedEnd) {
  const testing::ScratchDir dir;
  ChildRegistry registry;
  const auto held = dir.file("held");
  const auto folder = dir.file("folder");
  std::filesystem::create_directories(folder / "inner");
  std::ofstream(held) << "x";
  {
    const ChildRegistry::Scratch scratch(&registry, held);
    EXPECT_TRUE(std::filesystem::exists(held));
  }
  EXPECT_FALSE(std::filesystem::exists(held));
  auto* kept = new ChildRegistry::Scratch(&registry, folder);  // its holder never gets to remove it
  registry.end_now();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(registry.stopping());
  delete kept;
}

// The child asks for SIGKILL on its parent's death: a process killed while its child runs
// (started from a thread of its own, as the pools do) leaves no child behind.
TEST(ChildRegistry, AChildDiesWithTheProcessThatStartedIt) {
  const testing::ScratchDir dir;
  const auto file = dir.file("pids");
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    std::thread([&] { (void)run_child(sh("echo $$ > " + file.string() + "; exec sleep 1000")); }).join();
    ::_exit(0);
  }
  const auto pids = pids_in(file);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(ends(pids[0]));
}

}  // namespace
}  // namespace tq::process
