// An export in a child process (export_kill_child) killed with SIGKILL at many points of its writing (the n-th change that inotify
// reports in the output folder, n stepped across the whole export): the folder then holds only
// complete files under their final names, each byte for byte what an export run to its end writes,
// besides the killed run's own temporary files; the next export into the folder removes those.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "tests/support/test_folder.hpp"

extern char** environ;

#ifndef TQ_KILL_POINTS
#define TQ_KILL_POINTS 60
#endif

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn_export(const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string tool = KILL_CHILD_PATH;
  const std::string o = out.string();
  std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>(o.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// Every file of the folder by name.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out[entry.path().filename().string()] = read_bytes(entry.path());
  return out;
}

/// Runs an export into `out`, killing it once inotify has reported `kill_at` changes in the
/// folder; whether it was killed (a run that ended first was not).
bool export_killed_at(const fs::path& out, int kill_at) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  const pid_t child = spawn_export(out);
  EXPECT_GT(child, 0);
  int seen = 0;
  bool killed = false;
  alignas(inotify_event) char buffer[1 << 16];
  while (!killed) {
    pollfd p{watch, POLLIN, 0};
    // The wait is on the folder's next change; the time-out only lets the loop see a child that
    // has ended with nothing more to report.
    if (::poll(&p, 1, 20) > 0) {
      for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          ++seen;
          at += sizeof(inotify_event) + event->len;
        }
      }
      if (seen >= kill_at) {
        killed = ::kill(child, SIGKILL) == 0;
        break;
      }
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      ::close(watch);
      return false;
    }
  }
  const int status = wait_exit(child);
  ::close(watch);
  return killed && WIFSIGNALED(status);
}

/// The changes inotify reports in the folder for one export run to its end.
int changes_of_a_whole_export(const fs::path& out) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  const pid_t child = spawn_export(out);
  EXPECT_EQ(wait_exit(child), 0);
  int seen = 0;
  ::fcntl(watch, F_SETFL, O_NONBLOCK);
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      ++seen;
      at += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(at)->len;
    }
  }
  ::close(watch);
  return seen;
}

TEST(ExportKill, AKilledExportLeavesOnlyCompleteFilesUnderFinalNames) {
  tq::testing::ScratchDir dir;
  const fs::path reference_dir = dir.file("reference");
  fs::create_directories(reference_dir);
  const int changes = changes_of_a_whole_export(reference_dir);
  const auto reference = folder_files(reference_dir);
  ASSERT_EQ(reference.size(), 3u * 4u + 1u);  // PDF, SVG, DXF, PLT a sheet and the preview
  for (const auto& [name, bytes] : reference) {
    EXPECT_FALSE(tq::files::part_file_pid(name).has_value()) << name;
    if (name.ends_with(".pdf")) {
      const std::string cmd = "qpdf --check '" + (reference_dir / name).string() + "' > /dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    }
  }
  ASSERT_GT(changes, 20);

  const fs::path out = dir.file("out");
  fs::create_directories(out);
  int killed = 0;
  for (int point = 0; point < TQ_KILL_POINTS; ++point) {
    // Kill points spread over the whole export, the first at its first change.
    const int kill_at = 1 + static_cast<int>(static_cast<long>(point) * changes / TQ_KILL_POINTS);
    const auto before = folder_files(out);
    if (export_killed_at(out, kill_at)) ++killed;
    const auto after = folder_files(out);
    for (const auto& [name, bytes] : after) {
      if (const auto pid = tq::files::part_file_pid(name)) {
        // Only the killed run's own: the ones of the run before went at this run's start.
        for (const auto& [old_name, old_bytes] : before) {
          if (tq::files::part_file_pid(old_name)) {
            EXPECT_NE(old_name, name) << "a stale temporary file stayed";
          }
        }
        continue;
      }
      const auto ref = reference.find(name);
      ASSERT_NE(ref, reference.end()) << name;
      ASSERT_EQ(bytes.size(), ref->second.size()) << name << " is partial (kill point " << kill_at << ")";
      ASSERT_TRUE(bytes == ref->second) << name << " differs (kill point " << kill_at << ")";
    }
  }
  std::printf("%d kill points over %d changes of the folder, %d runs killed\n", TQ_KILL_POINTS, changes, killed);
  EXPECT_GT(killed, TQ_KILL_POINTS * 3 / 4);

  // The next export run to its end: the complete set and no temporary file left.
  const pid_t last = spawn_export(out);
  ASSERT_EQ(wait_exit(last), 0);
  EXPECT_EQ(folder_files(out), reference);
}

}  // namespace
