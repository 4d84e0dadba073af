#pragma once
// The export child of the kill tests (export_kill_child) run and killed: spawned with its output
// folder and seed, killed with SIGKILL once inotify has reported the n-th change in that folder,
// and the folder's files read back by name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_guard.hpp"

#ifndef TQ_KILL_POINTS
#define TQ_KILL_POINTS 60
#endif

namespace tq::testing {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Starts the child exporting into `out` (with `seed` when not empty), its output and errors
/// dropped.
inline Child spawn_export(const std::filesystem::path& out, const std::string& seed = {}) {
  std::vector<std::string> argv{KILL_CHILD_PATH, out.string()};
  if (!seed.empty()) argv.push_back(seed);
  return spawn_child(ChildCommand(std::move(argv)));
}

/// Every file of the folder by name.
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out[entry.path().filename().string()] = read_bytes(entry.path());
  }
  return out;
}

inline constexpr std::uint32_t kFolderChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

/// Runs an export into `out`, killing it once inotify has reported `kill_at` changes in the
/// folder; whether it was killed (a run that ended first was not).
inline bool export_killed_at(const std::filesystem::path& out, int kill_at, const std::string& seed = {}) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, out.c_str(), kFolderChanges), 0);
  Child child = spawn_export(out, seed);
  EXPECT_TRUE(child.started());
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
        killed = ::kill(child.pid(), SIGKILL) == 0;
        break;
      }
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      ::close(watch);
      return false;
    }
  }
  const int status = child.wait();
  ::close(watch);
  return killed && status == 128 + SIGKILL;
}

/// The changes inotify reports in the folder for one export run to its end.
inline int changes_of_a_whole_export(const std::filesystem::path& out, const std::string& seed = {}) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(::inotify_add_watch(watch, out.c_str(), kFolderChanges), 0);
  EXPECT_EQ(spawn_export(out, seed).wait(), 0);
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

}  // namespace tq::testing
