#pragma once
// Runs one test of the running test program again in a child process under the file system
// quirks of file_system_quirks.cpp (LD_PRELOAD), for tests of shares as they really are. The test
// body asks `under_quirks()` whether it is the child.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tq::testing {

inline bool under_quirks() { return std::getenv("TQ_UNDER_QUIRKS") != nullptr; }

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

/// The LD_PRELOAD value that puts the quirks library at `library` into a child. In a sanitizer
/// build the sanitizer's runtime has to come first in the list, so it is named before it.
inline std::string quirks_preload(const std::string& library) {
#if defined(__SANITIZE_ADDRESS__)
  Dl_info runtime{};
  if (::dladdr(reinterpret_cast<void*>(&__asan_init), &runtime) != 0 && runtime.dli_fname != nullptr) {
    return std::string(runtime.dli_fname) + ":" + library;
  }
#endif
  return library;
}

/// The exit status of this test run again under the quirks set in `env` (name, value) with the
/// library at `library`; -1 when it could not be run.
inline int run_under_quirks(const std::string& library, const std::vector<std::pair<std::string, std::string>>& env) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TQ_UNDER_QUIRKS", "1", 1);
    ::setenv("LD_PRELOAD", quirks_preload(library).c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl("/proc/self/exe", "under_quirks", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tq::testing
