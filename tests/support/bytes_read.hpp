#pragma once
// What this process has read so far, to show that a call read a file once, or not at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tq::testing {

/// The bytes this process has read from files, pipes and sockets so far ("rchar" of /proc/self/io).
inline std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

}  // namespace tq::testing
