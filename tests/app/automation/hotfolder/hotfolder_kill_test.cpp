// The tessaran executable watching a hot folder, killed with SIGKILL at many moments of its jobs
// (the n-th change of the output folder, right after the last file of a set is renamed into place
// among them) and started again: in the end every input is in "done" and the output folder holds
// exactly one whole set of files for each, byte for byte those of a job that ran undisturbed, and
// no second set under a "-2" name.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/payloads/presets.hpp"
#include "core/files/atomic_file.hpp"
#include "tests/app/automation/hotfolder/hotfolder_fixtures.hpp"
#include "tests/app/automation/hotfolder/hotfolder_process.hpp"

namespace tq::automation {
namespace {

using namespace testing;

TEST(HotfolderKill, EveryInputIsPrintedExactlyOnceWhateverMomentTheProcessDies) {
  const fs::path root = tq::testing::fresh_test_folder("hotfolder_kill");
  const fs::path home = root / "home", watch = root / "watch", out = root / "out";
  const fs::path data = home / ".local/share/tessaran";
  fs::create_directories(data);
  fs::create_directories(watch);
  fs::create_directories(out);
  write_file(data / "presets.json", payloads::presets_to_pretty_json({small_preset()}));
  // 2 copies across the roll, 9 rows a segment: three sheets and the preview for each input.
  const Bytes input = png_file(1200, 1200, 300);
  static constexpr int kCopies = 40;
  const auto stem = [](int i) { return fmt::format("in{}_x{}", i, kCopies); };
  const auto drop = [&](int i) {
    write_file(watch / (stem(i) + ".png.tmp"), input);
    fs::rename(watch / (stem(i) + ".png.tmp"), watch / (stem(i) + ".png"));
  };
  const auto done = [&](int i) { return fs::exists(watch / "done" / (stem(i) + ".png")); };

  // An undisturbed job first: the set every input must end up with.
  std::map<std::string, std::string> reference;
  {
    Tessaran app(home);
    ASSERT_GT(app.port, 0);
    ASSERT_TRUE(app.serve_folder(watch, out));
    drop(0);
    ASSERT_TRUE(eventually([&] { return done(0); }, std::chrono::seconds(60)));
    reference = files_of(out, stem(0));
  }
  ASSERT_GE(reference.size(), 4u) << "the input gives several sheets";

  // Kill moments: spread over a job's changes, and right after the set's last rename.
  const std::size_t set_size = reference.size();
  struct Moment {
    int change = 0;            // kill at this change of the output folder
    bool after_renames = false;  // or once the whole set is renamed into place
  };
  std::vector<Moment> moments;
  for (const int c : {1, 6, 14}) moments.push_back({c, false});
  moments.push_back({0, true});
  moments.push_back({0, true});
  const int inputs = static_cast<int>(moments.size());
  int kills = 0;
  for (int i = 1; i <= inputs; ++i) drop(i);

  for (const Moment& m : moments) {
    const int w = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(w, out.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    Tessaran app(home);
    ASSERT_GT(app.port, 0);
    const bool hit = watch_until(
        w,
        [&](int seen, const std::vector<std::string>& moved) {
          if (!m.after_renames) return seen >= m.change;
          // The files renamed into place, by input: the last of one input's set ends the wait.
          std::map<std::string, std::size_t> finals;
          for (const std::string& name : moved) {
            if (tq::files::part_file_pid(name)) continue;
            if (++finals[name.substr(0, name.find("_DTF_"))] >= set_size) return true;
          }
          return false;
        },
        std::chrono::seconds(60));
    app.kill();
    ::close(w);
    EXPECT_TRUE(hit) << "the job never got there";
    ++kills;
  }
  // The last start finishes every input left.
  {
    Tessaran app(home);
    ASSERT_TRUE(eventually(
        [&] {
          for (int i = 1; i <= inputs; ++i) {
            if (!done(i)) return false;
          }
          return true;
        },
        std::chrono::seconds(120)));
  }
  for (int i = 0; i <= inputs; ++i) {
    SCOPED_TRACE(stem(i));
    EXPECT_FALSE(fs::exists(watch / (stem(i) + ".png")));
    EXPECT_FALSE(fs::exists(watch / "failed" / (stem(i) + ".png")));
    EXPECT_EQ(files_of(out, stem(i)), reference);
    EXPECT_TRUE(files_of(out, stem(i) + "-2").empty()) << "printed twice";
  }
  std::printf("%d kills over %d inputs\n", kills, inputs);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace tq::automation
