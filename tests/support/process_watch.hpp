#pragma once
// Whether a process still runs, as /proc tells it, and waiting for one to end: for the tests that
// check that no child is left behind.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tq::testing {

/// Whether the process no longer runs (gone, or a zombie its new parent has not reaped yet).
inline bool not_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

/// Waits until the process no longer runs; false if it still runs after a generous while (a
/// process killed by its parent's death ends a moment after that death).
inline bool ends(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!not_running(pid)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tq::testing
