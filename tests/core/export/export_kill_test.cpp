// An export in a child process (export_kill_child) killed with SIGKILL at many points of its writing (the n-th change that inotify
// reports in the output folder, n stepped across the whole export): the folder then holds only
// complete files under their final names, each byte for byte what an export run to its end writes,
// besides the killed run's own temporary files; the next export into the folder removes those.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/files/atomic_file.hpp"
#include "core/files/file_set.hpp"
#include "tests/core/export/export_kill_support.hpp"
#include "tests/support/test_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq::testing;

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
      // The folder's commit lock of the killed run (it holds nothing once its process is gone).
      if (name == tq::files::kFolderLockName) continue;
      const auto ref = reference.find(name);
      ASSERT_NE(ref, reference.end()) << name;
      ASSERT_EQ(bytes.size(), ref->second.size()) << name << " is partial (kill point " << kill_at << ")";
      ASSERT_TRUE(bytes == ref->second) << name << " differs (kill point " << kill_at << ")";
    }
  }
  std::printf("%d kill points over %d changes of the folder, %d runs killed\n", TQ_KILL_POINTS, changes, killed);
  EXPECT_GT(killed, TQ_KILL_POINTS * 3 / 4);

  // The next export run to its end: the complete set and no temporary file left.
  ASSERT_EQ(spawn_export(out).wait(), 0);
  EXPECT_EQ(folder_files(out), reference);
}

}  // namespace
