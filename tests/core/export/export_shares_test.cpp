// An export into a share as some are: fsync of a folder answers EINVAL (some SMB and FUSE mounts).
// The export (export_kill_child, run under the quirk) publishes its whole set all the same.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/staged_file.hpp"
#include "tests/support/test_folder.hpp"
#include "tests/support/under_quirks.hpp"

extern char** environ;

namespace tq::output {
namespace {

namespace fs = std::filesystem;

TEST(ExportOnShares, AFolderThatRefusesToSyncStillGetsTheWholeSet) {
  const fs::path out = testing::fresh_test_folder("tq_export_share");
  fs::create_directories(out);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.emplace_back("LD_PRELOAD=" + testing::quirks_preload(TQ_QUIRKS_LIB));
  env.emplace_back("TQ_QUIRK_FOLDER_SYNC=einval");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string tool = KILL_CHILD_PATH;
  std::string folder = out.string();
  std::vector<char*> argv{tool.data(), folder.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int pdfs = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(files::part_file_writer(name)) << name;
    if (name.ends_with(".pdf")) ++pdfs;
  }
  EXPECT_EQ(pdfs, 3);
  fs::remove_all(out);
}

}  // namespace
}  // namespace tq::output
