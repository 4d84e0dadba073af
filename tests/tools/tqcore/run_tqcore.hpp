#pragma once
// Runs the built tqcore on a JSON input, for the verb tests: exit status and stdout with stderr.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace tq::tools::test {

struct ToolRun {
  int status = 0;
  std::string out;
};

inline ToolRun run_tqcore(const std::string& verb, const std::string& input) {
  // ctest runs the cases of a file as separate processes at once: one input file per process.
  const std::string path = ::testing::TempDir() + "tqcore_input_" + std::to_string(getpid()) + ".json";
  std::ofstream(path, std::ios::binary) << input;
  const std::string cmd = std::string(TQCORE_PATH) + " " + verb + " < '" + path + "' 2>&1";
  ToolRun run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return {-1, ""};
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
  run.status = pclose(pipe);
  std::remove(path.c_str());
  return run;
}

}  // namespace tq::tools::test
