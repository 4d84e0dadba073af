// run_child with /bin/sh scripts as the children: how they end, what is captured, the time limit
// ending the whole group, and nothing left behind.
#include "core/process/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/fd.hpp"
#include "tests/support/process_watch.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::process {
namespace {

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

using testing::ends;
using testing::not_running;

pid_t pid_in(const std::string& text) { return static_cast<pid_t>(std::stol(text)); }

TEST(RunChild, ExitStatusSignalAndTheChildReaped) {
  struct Case {
    const char* script;
    bool exited;
    int code;
  } cases[] = {
      {"echo $$", true, 0},
      {"echo $$; exit 3", true, 3},
      {"echo $$; kill -TERM $$", false, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ChildOptions o;
    o.output = Stream::Capture;
    const auto end = run_child(sh(c.script), o);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exited, c.exited);
    EXPECT_EQ(end->code, c.code);
    EXPECT_FALSE(end->timed_out);
    EXPECT_EQ(end->succeeded(), c.code == 0);
    // Reaped before the answer: not even a zombie is left.
    EXPECT_EQ(::kill(pid_in(end->output), 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(RunChild, AProgramThatCannotStartIsAnErrorOfTheStart) {
  tq::testing::ScratchDir dir;
  const std::string plain = dir.file("not-executable").string();
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    std::vector<std::string> argv;
    int error;
  } cases[] = {
      {{"/nonexistent/program"}, ENOENT},
      {{plain}, EACCES},
      {{"sh", "-c", "exit 0"}, ENOENT},  // a bare name is a path in the working folder
      {{}, EINVAL},
  };
  for (const auto& c : cases) {
    const auto end = run_child(c.argv);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().stage, ChildError::Stage::Start);
    EXPECT_EQ(end.error().error, c.error);
  }
  EXPECT_EQ(files::error_text(ENOENT), "No such file or directory");
  // Looked up on PATH when asked.
  ChildOptions o;
  o.search_path = true;
  EXPECT_TRUE(run_child(std::vector<std::string>{"sh", "-c", "exit 0"}, o).value().succeeded());
}

TEST(RunChild, CapturesBothStreamsWholeOrUpToTheLimitAndStandardInputIsEmpty) {
  // More than a pipe holds, on both streams at once: the readers keep the child from blocking.
  const std::string script =
      "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; cat; echo end";
  ChildOptions o;
  o.output = Stream::Capture;
  o.errors = Stream::Capture;
  const auto whole = run_child(sh(script), o).value();
  EXPECT_EQ(whole.output, std::string(300000, 'o') + "end\n");
  EXPECT_EQ(whole.errors, std::string(200000, 'e'));
  o.capture_limit = 10;
  const auto kept = run_child(sh(script), o).value();
  EXPECT_TRUE(kept.succeeded());
  EXPECT_EQ(kept.output, std::string(10, 'o'));
  EXPECT_EQ(kept.errors, std::string(10, 'e'));
  // Streams not captured go nowhere.
  EXPECT_TRUE(run_child(sh(script)).value().output.empty());
}

TEST(RunChild, TheTimeLimitEndsTheWholeGroup) {
  // The child starts a helper that would hold its error pipe open, then hangs.
  ChildOptions o;
  o.output = Stream::Capture;
  o.errors = Stream::Capture;
  o.limit = std::chrono::seconds(3);  // time enough for a busy machine to start the shell
  const auto end = run_child(sh("sleep 1000 & echo $! $$; wait"), o);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->timed_out);
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->code, SIGKILL);
  EXPECT_FALSE(end->succeeded());
  std::istringstream pids(end->output);
  pid_t helper = 0, child = 0;
  pids >> helper >> child;
  ASSERT_GT(helper, 0) << end->output;
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_TRUE(ends(helper));
}

TEST(RunChild, LeftoversOfAFinishedChildAreEndedUnlessTheyMayStay) {
  const std::string script = "sleep 1000 >/dev/null 2>&1 & echo $!";
  ChildOptions o;
  o.output = Stream::Capture;
  const auto ended = run_child(sh(script), o).value();
  EXPECT_TRUE(ended.succeeded());
  EXPECT_TRUE(ends(pid_in(ended.output)));

  o.leave_group = true;
  const auto left = run_child(sh(script), o).value();
  EXPECT_TRUE(left.succeeded());
  const pid_t helper = pid_in(left.output);
  EXPECT_FALSE(not_running(helper));
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(ends(helper));
}

}  // namespace
}  // namespace tq::process
