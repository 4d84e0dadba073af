// The registries of folders know a folder by what it is on the disk: the jobs into one output
// folder take one lock through whichever path each names it (a link, a bind mount of it), a folder
// made meanwhile keeps the lock its first job took by its path, and an input remembered through
// one path to its folder is the same input through another.
#include "app/automation/hotfolder/hotfolder.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/support/test_folder.hpp"

namespace tq::automation {
namespace {
namespace fs = std::filesystem;

constexpr int kNoMountNamespace = 77;

/// Runs `holds` in a child of its own mount namespace in which the folder `from` is also mounted
/// at `at` (the mount goes with the namespace, when the child ends): the child's exit status, 0
/// when it held, `kNoMountNamespace` when no such namespace or mount can be had here.
int with_bind_mount(const fs::path& from, const fs::path& at, const std::function<bool()>& holds) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the test even when the test is killed: the death signal, and a parent gone before
    // it was set.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kNoMountNamespace);
    }
    ::_exit(holds() ? 0 : 1);
  }
  // Nothing runs between the fork and the wait, so no failed assertion can leave the child behind.
  int status = 0;
  if (pid < 0) return -1;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HotfolderOutputs, TwoPathsToOneFolderShareOneLock) {
  testing::ScratchDir dir;
  const fs::path out = dir.file("out"), other = dir.file("other"), link = dir.file("link");
  fs::create_directories(out);
  fs::create_directories(other);
  fs::create_directory_symlink(out, link);
  OutputFolderLocks locks;
  EXPECT_EQ(locks.lock_for(out.string()), locks.lock_for(link.string()));
  EXPECT_EQ(locks.lock_for(out.string()), locks.lock_for((dir.path / "." / "link" / "").string()));
  EXPECT_NE(locks.lock_for(out.string()), locks.lock_for(other.string()));

  // Not made yet: known by its path, and the lock stays that folder's once the export makes it.
  const fs::path later = dir.file("later");
  const auto before = locks.lock_for(later.string());
  fs::create_directories(later);
  EXPECT_EQ(locks.lock_for(later.string()), before);
  EXPECT_NE(locks.lock_for(out.string()), before);
}

TEST(HotfolderOutputs, ABindMountOfAnOutputFolderSharesItsLock) {
  testing::ScratchDir dir;
  const fs::path out = dir.file("out"), other = dir.file("other"), link = dir.file("link"), mount = dir.file("mnt");
  fs::create_directories(out);
  fs::create_directories(other);
  fs::create_directories(mount);
  fs::create_directory_symlink(out, link);
  // Another path that no resolving of links leads back to the folder: one lock all the same.
  const int held = with_bind_mount(out, mount, [&] {
    OutputFolderLocks locks;
    const auto first = locks.lock_for(mount.string());
    return canonical_folder(mount.string()) != canonical_folder(out.string()) && first == locks.lock_for(out.string()) &&
           first == locks.lock_for(link.string()) && first != locks.lock_for(other.string());
  });
  if (held == kNoMountNamespace) GTEST_SKIP() << "no mount namespace of its own can be had here";
  EXPECT_EQ(held, 0);
}

TEST(HotfolderOutputs, AnInputIsRememberedAndToldOfByItsFolderWhicheverPathNamesIt) {
  testing::ScratchDir dir;
  const fs::path watch = dir.file("watch"), link = dir.file("link");
  fs::create_directories(watch);
  fs::create_directory_symlink(watch, link);
  StuckInputs stuck;
  stuck.remember((watch / "a.png").string(), FileStamp{3, 4});
  EXPECT_TRUE(stuck.holds((link / "a.png").string(), FileStamp{3, 4}));
  EXPECT_FALSE(stuck.holds((link / "b.png").string(), FileStamp{3, 4}));
  EXPECT_TRUE(stuck.first_report(link / "a.png"));
  EXPECT_FALSE(stuck.first_report(watch / "a.png"));
  EXPECT_EQ(stuck.reports(), 1u);
  // A changed input is forgotten, through either path.
  EXPECT_FALSE(stuck.holds((watch / "a.png").string(), FileStamp{5, 4}));
  EXPECT_FALSE(stuck.holds((link / "a.png").string(), FileStamp{3, 4}));
}

}  // namespace
}  // namespace tq::automation
