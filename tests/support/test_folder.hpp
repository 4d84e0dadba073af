#pragma once
// Folders of the running test's own under the test temporary folder, named after its suite, its
// test, a name the test gives and the process (so that tests running at once never share one, even
// the same test run by two builds side by side).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace tq::testing {

/// The folder "{prefix}_{suite}_{test}_{name}_{pid}", not touched.
inline std::filesystem::path test_folder_path(const std::string& prefix, const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = prefix;
  if (info != nullptr) leaf += "_" + std::string(info->test_suite_name()) + "_" + info->name();
  if (!name.empty()) leaf += "_" + name;
  leaf += "_" + std::to_string(::getpid());
  return std::filesystem::path(::testing::TempDir()) / leaf;
}

/// The folder, created when it is not there yet; what the test put in it stays.
inline std::filesystem::path test_folder(const std::string& prefix, const std::string& name = {}) {
  auto dir = test_folder_path(prefix, name);
  std::filesystem::create_directories(dir);
  return dir;
}

/// The folder removed, for a test that has it made (or starts from nothing).
inline std::filesystem::path fresh_test_folder(const std::string& prefix, const std::string& name = {}) {
  auto dir = test_folder_path(prefix, name);
  std::filesystem::remove_all(dir);
  return dir;
}

/// A folder of its own, created empty and removed when the object goes.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    static std::atomic<unsigned> count{0};
    path = fresh_test_folder("tq_scratch", std::to_string(count++));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path file(const std::string& name) const { return path / name; }
};

}  // namespace tq::testing
