#pragma once
// Waiting for a state the test cannot be told of: the condition is looked at again every 5 ms, up
// to a limit that is only a safety net.

#include <chrono>
#include <functional>
#include <thread>

namespace tq::testing {

/// Polls `done` every 5 ms for at most `limit`; whether it came to hold.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tq::testing
