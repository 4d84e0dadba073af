// An export into a share as some are: fsync of a folder answers EINVAL (some SMB and FUSE mounts).
// The export (export_kill_child, run under the quirk) publishes its whole set all the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/staged_file.hpp"
#include "tests/support/child_guard.hpp"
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
  EXPECT_EQ(testing::spawn_child(testing::ChildCommand({KILL_CHILD_PATH, out.string()}).with_env(std::move(env))).wait(), 0);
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
