// The crash log: the entry's form, where it goes, and that every failure on the way is swallowed.
#include "app/state/crash_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_guard.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;

struct Home {
  fs::path path;
  Home() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("tq-crash-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~Home() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CrashLog, EntryForms) {
  const PanicInfo with_text{"app/x.cpp", 12, 5, "line one\nline two"};
  const PanicInfo without{"app/x.cpp", 12, 5, std::nullopt};
  EXPECT_EQ(crash_log_entry(1700000000, with_text), "1700000000 panic: panicked at app/x.cpp:12:5:\nline one\nline two\n");
  EXPECT_EQ(crash_log_entry(0, without), "0 panic: panicked at app/x.cpp:12:5\n");
}

TEST(CrashLog, EntriesAreAppendedBelowHome) {
  Home home;
  ASSERT_EQ(::setenv("HOME", home.path.c_str(), 1), 0);
  append_crash_log({"a.cpp", 1, 2, "first"});
  append_crash_log({"b.cpp", 3, 4, std::nullopt});
  const std::string log = read_file(home.path / "Library/Logs/Tessaran/crash.log");
  const std::regex two(R"(\d+ panic: panicked at a\.cpp:1:2:\nfirst\n\d+ panic: panicked at b\.cpp:3:4\n)");
  EXPECT_TRUE(std::regex_match(log, two)) << log;
}

TEST(CrashLog, NoHomeOrAnUnwritableHomeWritesNothingAndGoesOn) {
  Home home;
  // HOME names a file: no folder can be made below it.
  const fs::path file = home.path / "plain-file";
  std::ofstream(file) << "x";
  ASSERT_EQ(::setenv("HOME", file.c_str(), 1), 0);
  append_crash_log({"a.cpp", 1, 2, "x"});
  EXPECT_EQ(read_file(file), "x");
  // A read-only HOME (skipped when running as root, who may write anyway).
  if (::geteuid() != 0) {
    const fs::path ro = home.path / "ro";
    fs::create_directories(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(::setenv("HOME", ro.c_str(), 1), 0);
    append_crash_log({"a.cpp", 1, 2, "x"});
    EXPECT_FALSE(fs::exists(ro / "Library"));
    fs::permissions(ro, fs::perms::owner_all);
  }
  ASSERT_EQ(::unsetenv("HOME"), 0);
  append_crash_log({"a.cpp", 1, 2, "x"});  // nothing to write to, no failure
}

TEST(CrashLog, TheHookWritesThenRunsThePreviousOne) {
  Home home;
  ASSERT_EQ(::setenv("HOME", home.path.c_str(), 1), 0);
  std::vector<std::string> seen;
  set_panic_hook([&](const PanicInfo& i) { seen.push_back(i.message.value_or("")); });
  install_crash_log_hook();
  EXPECT_THROW(panic("stop here"), Panic);
  ASSERT_EQ(seen, std::vector<std::string>{"stop here"});
  EXPECT_NE(read_file(crash_log_path(home.path)).find("panicked at"), std::string::npos);
  EXPECT_NE(read_file(crash_log_path(home.path)).find(":\nstop here\n"), std::string::npos);
  set_panic_hook({});
}

/// Runs the crashing child with `kind` and only `env` as its environment: its exit status, or
/// 128 plus the signal that ended it.
int crash_child(const std::string& kind, std::vector<std::string> env) {
  return tq::testing::spawn_child(tq::testing::ChildCommand({TQ_CRASH_CHILD, kind}).with_env(std::move(env))).wait();
}

/// What addr2line says of `offset` in `file`: the function's name ("" when it cannot be run).
std::string function_at(const std::string& file, const std::string& offset) {
  const std::string command = "addr2line -f -C -e '" + file + "' " + offset + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return "";
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  ::pclose(out);
  return text.substr(0, text.find('\n'));
}

// A process that dies of a fatal signal, by a fault of the processor or an abort, leaves one
// entry of the usual form and still ends by that signal. Its place is where the program was (the
// faulting instruction, in the crashing executable for a fault of its own, as file and offset),
// never the crash log's own code; an exception nobody catches leaves its own entry and no second
// one for the abort that follows.
TEST(CrashLog, FatalSignalsWriteOneEntryAndEndTheProcessByTheSignal) {
  const std::string child = TQ_CRASH_CHILD;
  struct Case {
    const char* kind;
    int signal;
    bool own_fault;    // the faulting instruction is the child's own: its place is in the child
    std::string text;  // the entry's text after the place
  } cases[] = {
      {"segv", SIGSEGV, true, "fatal signal SIGSEGV \\(11\\) at address 0x10"},
      {"bus", SIGBUS, true, "fatal signal SIGBUS \\(7\\) at address 0x[0-9a-f]+"},
      {"ill", SIGILL, true, "fatal signal SIGILL \\(4\\) at address 0x[0-9a-f]+"},
      {"fpe", SIGFPE, true, "fatal signal SIGFPE \\(8\\) at address 0x[0-9a-f]+"},
      {"abort", SIGABRT, false, "fatal signal SIGABRT \\(6\\)"},
  };
  const std::regex entry("[0-9]+ panic: panicked at ([^\\n]+)\\+0x([0-9a-f]+):\\n([^\\n]*)\\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Home home;
    const int status = crash_child(c.kind, {"HOME=" + home.path.string()});
    ASSERT_GT(status, 128) << status;
    EXPECT_EQ(status - 128, c.signal);
    const std::string log = read_file(crash_log_path(home.path));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log, m, entry)) << log;
    EXPECT_TRUE(std::regex_match(m[3].str(), std::regex(c.text))) << log;
    EXPECT_EQ(log.find("crash_log"), std::string::npos) << log;
    if (c.own_fault) {
      EXPECT_EQ(m[1].str(), child) << log;
      const std::string function = function_at(child, "0x" + m[2].str());
      if (!function.empty()) {
        EXPECT_NE(function.find("fault"), std::string::npos) << function;
      }
    }
  }
  {
    Home home;
    const int status = crash_child("uncaught", {"HOME=" + home.path.string()});
    ASSERT_GT(status, 128) << status;
    EXPECT_EQ(status - 128, SIGABRT);
    const std::string log = read_file(crash_log_path(home.path));
    EXPECT_TRUE(std::regex_match(log, std::regex("[0-9]+ panic: panicked at [^\\n]+:[0-9]+:[0-9]+:\\nnobody catches this\\n")))
        << log;
  }
  // Without HOME nothing is written, and the end is the same.
  Home elsewhere;
  const int status = crash_child("segv", {"TMPDIR=" + elsewhere.path.string()});
  ASSERT_GT(status, 128) << status;
  EXPECT_EQ(status - 128, SIGSEGV);
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
}

}  // namespace
}  // namespace tq::app
