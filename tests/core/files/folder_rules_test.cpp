// The folder rules on shares as they are and in folders others can write to: a share that refuses
// to sync folders, a file system without the no-replace rename, the watch folder reached by a
// second path, journals huge or of another user, lock names planted, part files still held, moves
// through links, and who counts as gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files/file_set.hpp"
#include "tests/support/crashed_set.hpp"
#include "tests/support/ended_process.hpp"
#include "tests/support/test_folder.hpp"
#include "tests/support/under_quirks.hpp"

namespace tq::files {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::journal_bytes;
using testing::put_file;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> move_of(const fs::path& from, const fs::path& to) {
  const FileIdentity id = identity_of(from).value();
  return {"move", from.string(), to.string(), fmt::format("{}", id.device), fmt::format("{}", id.inode),
          fmt::format("{}", id.size), fmt::format("{}", id.modifiedNs), fmt::format("{}", id.bornNs)};
}

constexpr std::string_view kHead = "tessaran file set 3\n";

void age(const fs::path& p, std::int64_t seconds) {
  timespec times[2]{};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

/// An output folder beside a watch folder holding "in.png" in a station's folder.
struct Station {
  testing::ScratchDir dir;
  fs::path out = dir.file("out");
  fs::path watch = dir.file("watch");
  WriterIdentity writer{this_writer().host, testing::ended_pid()};
  fs::path station = watch / "processing" / part_file_name("station", writer, 4);
  std::string staged = part_file_name("sheet1.pdf", writer, 1);
  fs::path journal = out / testing::journal_name(writer);

  Station() {
    fs::create_directories(out);
    fs::create_directories(station);
    put_file(out / "sheet1.pdf", "old");
    put_file(out / staged, "new");
    put_file(station / "in.png", "input");
  }
  std::vector<std::string> own_file() const { return {"file", staged, "sheet1.pdf"}; }
};

// Where fsync of a folder answers EINVAL (some SMB and FUSE mounts), every writer still publishes
// whole: a set with its move, a job save, a single file.
TEST(SharesAsTheyAre, AFolderThatRefusesToSyncFailsNoWriter) {
  if (!testing::under_quirks()) {
    EXPECT_EQ(testing::run_under_quirks(TQ_QUIRKS_LIB, {{"TQ_QUIRK_FOLDER_SYNC", "einval"}}), 0);
    return;
  }
  {
    const Fd probe(::open(::testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_NE(::fsync(probe.get()), 0) << "the quirk is not in place";
    ASSERT_EQ(errno, EINVAL);
  }
  struct Case {
    std::string what;
    std::function<void(Station&)> write;
    std::function<void(Station&)> check;
  };
  const std::vector<Case> cases = {
      {"a set of two files with its move into \"done\"",
       [](Station& s) {
         FileSet set(s.out);
         ASSERT_TRUE(set.add(s.out / "a.pdf", bytes_of("A")));
         ASSERT_TRUE(set.add(s.out / "b.pdf", bytes_of("B")));
         set.then_move({s.station / "in.png", s.watch / "done" / "in.png", std::nullopt});
         const auto published = set.commit();
         ASSERT_TRUE(published.has_value()) << published.error();
         EXPECT_FALSE(published->later);
         EXPECT_FALSE(published->movesPending);
       },
       [](Station& s) {
         EXPECT_EQ(file_text(s.out / "a.pdf"), "A");
         EXPECT_EQ(file_text(s.out / "b.pdf"), "B");
         EXPECT_EQ(file_text(s.watch / "done" / "in.png"), "input");
       }},
      {"a job saved over its earlier file",
       [](Station& s) { ASSERT_TRUE(write_file_atomically(s.out / "job.tssjob", std::string_view("job v2"))); },
       [](Station& s) { EXPECT_EQ(file_text(s.out / "job.tssjob"), "job v2"); }},
      {"a file published alone",
       [](Station& s) { ASSERT_TRUE(publish_file(s.out / "quote.pdf", std::string_view("quote"))); },
       [](Station& s) { EXPECT_EQ(file_text(s.out / "quote.pdf"), "quote"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station s;
    fs::remove(s.out / s.staged);
    c.write(s);
    c.check(s);
    for (const auto& e : fs::directory_iterator(s.out)) {
      EXPECT_FALSE(is_file_set_journal(e.path().filename().string())) << e.path();
    }
  }
}

// A rename that fails once the journal is on the disk is no failure: the set is published later,
// whole, by the next settling.
TEST(SharesAsTheyAre, ARenameFailingAfterTheJournalIsPublishedLater) {
  if (!testing::under_quirks()) {
    EXPECT_EQ(testing::run_under_quirks(TQ_QUIRKS_LIB, {{"TQ_QUIRK_RENAME_FAILS", "b.pdf"}}), 0);
    return;
  }
  Station s;
  FileSet set(s.out);
  ASSERT_TRUE(set.add(s.out / "a.pdf", bytes_of("A")));
  ASSERT_TRUE(set.add(s.out / "b.pdf", bytes_of("B")));
  set.then_move({s.station / "in.png", s.watch / "done" / "in.png", std::nullopt});
  const auto published = set.commit();
  ASSERT_TRUE(published.has_value()) << published.error();
  EXPECT_TRUE(published->later);
  EXPECT_FALSE(fs::exists(s.out / "b.pdf"));
  ::unsetenv("TQ_QUIRK_RENAME_FAILS");
  const FolderSettled settled = settle_folder(s.out, SettleRules{{s.watch}});
  EXPECT_EQ(file_text(s.out / "a.pdf"), "A");
  EXPECT_EQ(file_text(s.out / "b.pdf"), "B");
  EXPECT_EQ(file_text(s.watch / "done" / "in.png"), "input");
  EXPECT_EQ(settled.moved.size(), 1u);
}

// Without the no-replace rename a link and a removal stand in: never over a file, and a removal
// that fails is an error with the file left at its one name.
// A name opened to find what it is: a file as it is, nothing where nothing is, a link and a named
// pipe judged by what they are without following the one or waiting on the other.
TEST(FileIdentity, AFoundIdentityIsTheEntrysOwnAndNeverWaitsOnAPipe) {
  testing::ScratchDir dir;
  put_file(dir.file("file.txt"), "mine");
  fs::create_symlink(dir.file("file.txt"), dir.file("link"));
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  for (const char* name : {"file.txt", "link", "pipe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(found_identity_of(dir.file(name)), identity_of(dir.file(name)));
  }
  EXPECT_FALSE(found_identity_of(dir.file("missing")).has_value());
  // The identity recorded for a claimed file leaves out the status-change time a move changes.
  const auto moved = moved_identity_of(dir.file("file.txt"));
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(::chmod(dir.file("file.txt").c_str(), 0640), 0);
  EXPECT_TRUE(same_file(*moved, *identity_of(dir.file("file.txt"))));
}

// A file judged at the very path it was recorded at: by its inode number only where the file
// system keeps it (a local folder here); on a share that numbers its files itself (sshfs), by its
// device, size, time and making, whatever number the share gives it now.
TEST(FileIdentity, AtItsRecordedPathAFileIsJudgedByItsInodeOnlyWhereTheFileSystemKeepsIt) {
  testing::ScratchDir dir;
  EXPECT_TRUE(keeps_inode_numbers(dir.path));
  const FileIdentity recorded{7, 100, 4, 1'000'000'000, 0};
  struct Case {
    const char* what;
    FileIdentity now;
    bool whereKept, whereNumberedAnew;
  };
  const std::vector<Case> cases = {
      {"the same", recorded, true, true},
      {"numbered anew", {7, 101, 4, 1'000'000'000, 0}, false, true},
      {"another size", {7, 100, 5, 1'000'000'000, 0}, false, false},
      {"another time", {7, 100, 4, 2'000'000'000, 0}, false, false},
      {"another device", {8, 100, 4, 1'000'000'000, 0}, false, false},
      {"its making known only now", {7, 101, 4, 1'000'000'000, 5}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_file_at_path(recorded, c.now, true), c.whereKept);
    EXPECT_EQ(same_file_at_path(recorded, c.now, false), c.whereNumberedAnew);
  }
  FileIdentity born = recorded;
  born.bornNs = 3;
  EXPECT_FALSE(same_file_at_path(born, {7, 101, 4, 1'000'000'000, 5}, false)) << "made at another time";
}

// Two names of one file, as a move made as a link and a removal leaves them when it is cut off
// between the two: one entry where the file system keeps inode numbers; on a share that numbers
// each name anew and counts one link for each (sshfs), the same device, size, time and bytes.
TEST(FileIdentity, TwoNamesOfOneFileAreOneEntryOrWhereNumberedAnewTheSameBytes) {
  testing::ScratchDir dir;
  const Fd folder(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  put_file(dir.file("a"), "the input");
  const auto same_time_as_a = [&](const std::string& name) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("a").c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(folder.get(), name.c_str(), times, 0), 0);
  };
  fs::create_hard_link(dir.file("a"), dir.file("linked"));
  put_file(dir.file("copy"), "the input");
  same_time_as_a("copy");
  put_file(dir.file("other"), "the Input");
  same_time_as_a("other");
  put_file(dir.file("later"), "the input");
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(folder.get(), "later", later, 0), 0);
  fs::create_directory(dir.file("folder"));
  struct Case {
    const char* name;
    bool whereKept, whereNumberedAnew;
  };
  const std::vector<Case> cases = {
      {"linked", true, true},   {"copy", false, true},     {"other", false, false},
      {"later", false, false},  {"missing", false, false}, {"folder", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(two_names_of_one_file(folder.get(), "a", folder.get(), c.name, true), c.whereKept);
    EXPECT_EQ(two_names_of_one_file(folder.get(), "a", folder.get(), c.name, false), c.whereNumberedAnew);
  }
}

TEST(RenameNoReplace, WithoutTheRenameALinkStandsInAndItsRemovalIsChecked) {
  if (!testing::under_quirks()) {
    EXPECT_EQ(testing::run_under_quirks(TQ_QUIRKS_LIB, {{"TQ_QUIRK_NO_RENAMEAT2", "1"},
                                                        {"TQ_QUIRK_UNLINK_FAILS", "stuck.txt"},
                                                        {"TQ_QUIRK_LINK_DROPS_SOURCE", "cleared.txt"},
                                                        {"TQ_QUIRK_LINK_MOVES_SOURCE", "taken-meanwhile.txt"}}),
              0);
    return;
  }
  // The old name gone between the link and its removal: cleared by someone (the new name is the
  // file's only one and stays), or taken elsewhere (the new name is a second one and goes).
  struct Case {
    std::string name;
    bool taken;
    int error;
    std::string to;
    bool toStays;
  };
  const std::vector<Case> cases = {{"free.txt", false, 0, "free.txt", true},
                                   {"taken.txt", true, EEXIST, "taken.txt", true},
                                   {"stuck.txt", false, EACCES, "moved.txt", false},
                                   {"cleared.txt", false, 0, "cleared.txt", true},
                                   {"taken-meanwhile.txt", false, ENOENT, "taken-meanwhile.txt", false}};
  testing::ScratchDir dir;
  fs::create_directories(dir.file("to"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(dir.file(c.name), "mine");
    const fs::path to = dir.file("to") / c.to;
    if (c.taken) put_file(to, "theirs");
    EXPECT_EQ(rename_no_replace(dir.file(c.name), to), c.error);
    EXPECT_EQ(fs::exists(dir.file(c.name)), c.error != 0 && c.error != ENOENT);
    EXPECT_EQ(fs::exists(to), c.toStays);
    if (c.error == ENOENT) {
      EXPECT_EQ(file_text(dir.file(c.name + ".elsewhere")), "mine");
    }
    if (c.taken) {
      EXPECT_EQ(file_text(to), "theirs");
    }
    if (c.error == 0) {
      EXPECT_EQ(file_text(to), "mine");
    }
  }
}

// Into a folder only its caller makes names in (a station's own), a share without the rename gets
// one plain rename, never a second name and a removal: a name whose removal would fail moves all
// the same, a name taken there is refused, and of two folders taking one entry only the first gets it.
TEST(RenameIntoOwnFolder, WithoutTheRenameOnePlainRenameNeverASecondName) {
  if (!testing::under_quirks()) {
    EXPECT_EQ(testing::run_under_quirks(TQ_QUIRKS_LIB, {{"TQ_QUIRK_NO_RENAMEAT2", "1"}, {"TQ_QUIRK_UNLINK_FAILS", "stuck.txt"}}), 0);
    return;
  }
  testing::ScratchDir dir;
  fs::create_directories(dir.file("mine"));
  fs::create_directories(dir.file("theirs"));
  const auto from = open_folder(dir.path), mine = open_folder(dir.file("mine")), theirs = open_folder(dir.file("theirs"));
  ASSERT_TRUE(from && mine && theirs);
  put_file(dir.file("stuck.txt"), "input");
  EXPECT_EQ(rename_into_own_folder_at(from->get(), "stuck.txt", mine->get(), "stuck.txt"), 0);
  EXPECT_FALSE(fs::exists(dir.file("stuck.txt")));
  EXPECT_EQ(fs::hard_link_count(dir.file("mine") / "stuck.txt"), 1u);
  EXPECT_EQ(rename_into_own_folder_at(from->get(), "stuck.txt", theirs->get(), "stuck.txt"), ENOENT);
  put_file(dir.file("taken.txt"), "new");
  put_file(dir.file("mine") / "taken.txt", "held");
  EXPECT_EQ(rename_into_own_folder_at(from->get(), "taken.txt", mine->get(), "taken.txt"), EEXIST);
  EXPECT_EQ(file_text(dir.file("taken.txt")), "new");
  EXPECT_EQ(file_text(dir.file("mine") / "taken.txt"), "held");
}

// A folder in a watch folder is made or taken only when it is a real folder of this user.
TEST(MakeRealFolder, RefusesWhatIsNoRealFolderNamingIt) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> plant;
    std::string error;  // empty: taken
    bool root = false;
  };
  testing::ScratchDir outside;
  const std::vector<Case> cases = {
      {"nothing there yet", [](const fs::path&) {}, ""},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, ""},
      {"a file", [](const fs::path& p) { put_file(p, "x"); }, "is not a folder (a regular file)"},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/x", p); }, "is a link, not a folder"},
      {"a link to a folder elsewhere", [&](const fs::path& p) { fs::create_directory_symlink(outside.path, p); },
       "is a link, not a folder"},
      {"another user's folder", [](const fs::path& p) {
         fs::create_directory(p);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }, "belongs to another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root\n", c.what.c_str());
      continue;
    }
    testing::ScratchDir dir;
    const fs::path processing = dir.file("processing");
    c.plant(processing);
    const auto made = make_real_folder(processing);
    if (c.error.empty()) {
      ASSERT_TRUE(made.has_value()) << made.error();
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(processing)));
      put_file(processing / "held.png", "x");
      EXPECT_EQ(names_in(made->get()), std::vector<std::string>{"held.png"});
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), fmt::format("\"{}\" {}", processing.string(), c.error));
    }
  }
  EXPECT_TRUE(fs::is_empty(outside.path));
}

/// A second path to `folder`: a bind mount where this process may make one, else a link.
struct SecondPath {
  fs::path path;
  bool mounted = false;
  SecondPath(const fs::path& folder, const fs::path& at) : path(at) {
    fs::create_directories(at);
    if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounted = true;
    } else {
      fs::remove(at);
      fs::create_directory_symlink(folder, at);
    }
  }
  ~SecondPath() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// One watch folder under two paths is one folder: a journal written through one path is finished
// by a settling whose rules name the other.
TEST(SettleFolder, TakesTheWatchFolderByWhatItIsNotByItsPath) {
  for (const bool journalThroughSecond : {false, true}) {
    SCOPED_TRACE(journalThroughSecond ? "the journal through the second path" : "the rules through the second path");
    Station s;
    const SecondPath second(s.watch, s.dir.file("other-mount"));
    const fs::path journalWatch = journalThroughSecond ? second.path : s.watch;
    const fs::path rulesWatch = journalThroughSecond ? s.watch : second.path;
    const fs::path station = journalWatch / "processing" / s.station.filename();
    put_file(s.journal, journal_bytes({s.own_file(), move_of(station / "in.png", journalWatch / "done" / "in.png")}, kHead));
    const FolderSettled settled = settle_folder(s.out, SettleRules{{rulesWatch}});
    EXPECT_TRUE(settled.refused.empty()) << (settled.refused.empty() ? "" : settled.refused[0].reason);
    EXPECT_EQ(file_text(s.out / "sheet1.pdf"), "new");
    EXPECT_EQ(file_text(s.watch / "done" / "in.png"), "input");
    EXPECT_FALSE(fs::exists(s.journal));
  }
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A huge file named as a journal (sparse: no disk, no memory) is judged by its metadata alone:
// left as it is, reported once a settling, never read.
TEST(SettleFolder, AHugeJournalIsRefusedUnread) {
  struct Case {
    std::string what;
    bool anotherUser;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"this user's", false, "it is larger than a journal can be (1073741824 bytes)"},
      {"another user's", true, "it is another user's file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherUser && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root\n", c.what.c_str());
      continue;
    }
    Station s;
    put_file(s.journal, kHead);
    fs::resize_file(s.journal, std::uint64_t{1} << 30);
    if (c.anotherUser) { ASSERT_EQ(::chown(s.journal.c_str(), 65534, 65534), 0); }
    const long before = peak_kib();
    int heard = 0;
    const FolderSettled settled = settle_folder(s.out, SettleRules{{s.watch}, [&](const RefusedJournal&) { ++heard; }});
    EXPECT_LT(peak_kib() - before, 64 * 1024);
    ASSERT_EQ(settled.refused.size(), 1u);
    EXPECT_EQ(settled.refused[0].reason, c.reason);
    EXPECT_EQ(settled.refused[0].identity.size, std::uint64_t{1} << 30);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(file_text(s.out / "sheet1.pdf"), "old");
  }
}

// A temporary file that its writer still holds locked is never published by a roll-forward: the
// journal waits until the lock is given up.
TEST(SettleFolder, APartFileStillHeldIsNotPublished) {
  Station s;
  put_file(s.journal, journal_bytes({s.own_file()}, kHead));
  {
    const Fd held(::open((s.out / s.staged).c_str(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const FolderSettled settled = settle_folder(s.out);
    EXPECT_EQ(file_text(s.out / "sheet1.pdf"), "old");
    EXPECT_TRUE(fs::exists(s.journal));
    EXPECT_TRUE(fs::exists(s.out / s.staged));
    EXPECT_EQ(settled.refused.size(), 1u);
  }
  (void)settle_folder(s.out);
  EXPECT_EQ(file_text(s.out / "sheet1.pdf"), "new");
  EXPECT_FALSE(fs::exists(s.journal));
}

// No name planted in the folder takes its lock away: the lock is the folder's own.
TEST(FolderLock, APlantedLockNameDisablesNothing) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/lock", p); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const fs::path planted = dir.file(std::string(kFolderLockName));
    c.plant(planted);
    {
      const FolderLock held(dir.path);
      EXPECT_TRUE(held.held());
      const FolderLock other(dir.path, std::chrono::milliseconds(30));
      EXPECT_TRUE(other.busy());
      EXPECT_FALSE(other.held());
    }
    FileSet set(dir.path);
    ASSERT_TRUE(set.add(dir.file("a.pdf"), bytes_of("A")));
    const auto published = set.commit();
    ASSERT_TRUE(published.has_value()) << published.error();
    EXPECT_EQ(file_text(dir.file("a.pdf")), "A");
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
  }
}

// Where nothing can be locked (flock answers ENOLCK for the folder and for the lock file alike),
// no lock file made for the attempt stays behind, one found there is left alone, and a name
// planted there that is no file still fails with a clear error.
TEST(FolderLock, WithoutLocksLeavesNoLockFileBehind) {
  if (!testing::under_quirks()) {
    EXPECT_EQ(testing::run_under_quirks(TQ_QUIRKS_LIB, {{"TQ_QUIRK_FLOCK", "enolck"}}), 0);
    return;
  }
  testing::ScratchDir dir;
  const fs::path lockFile = dir.file(std::string(kFolderLockName));
  {
    const FolderLock lock(dir.path);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.busy());
    EXPECT_FALSE(lock.error().has_value()) << *lock.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(lockFile)));
  }
  FileSet set(dir.path);
  ASSERT_TRUE(set.add(dir.file("a.pdf"), bytes_of("A")));
  const auto published = set.commit();
  ASSERT_TRUE(published.has_value()) << published.error();
  EXPECT_EQ(file_text(dir.file("a.pdf")), "A");
  EXPECT_FALSE(fs::exists(fs::symlink_status(lockFile)));
  put_file(lockFile, "");
  { const FolderLock lock(dir.path); }
  EXPECT_TRUE(fs::exists(lockFile)) << "a lock file this lock did not make is not its to remove";
  fs::remove(lockFile);
  fs::create_directory(lockFile);
  const FolderLock planted(dir.path);
  EXPECT_FALSE(planted.held());
  ASSERT_TRUE(planted.error().has_value());
  EXPECT_NE(planted.error()->find("is not a file"), std::string::npos) << *planted.error();
}

// A move never follows a link in the folder it goes to, never replaces a file, and leaves a file
// that is no longer the one recorded where it is.
TEST(MakeMove, NeverThroughALinkNeverOverAFileOnlyTheFileRecorded) {
  struct Case {
    std::string what;
    std::function<void(Station&, FileMove&)> arrange;
    bool moved;
  };
  testing::ScratchDir outside;
  const std::vector<Case> cases = {
      {"into \"done\"", [](Station&, FileMove&) {}, true},
      {"\"done\" a link to a folder elsewhere",
       [&](Station& s, FileMove&) {
         put_file(outside.file("in.png"), "outside");
         fs::create_directory_symlink(outside.path, s.watch / "done");
       },
       false},
      {"a file of that name in \"done\" already",
       [](Station& s, FileMove&) {
         fs::create_directories(s.watch / "done");
         put_file(s.watch / "done" / "in.png", "printed before");
       },
       false},
      {"another file made since with the same inode, size and time",
       [](Station&, FileMove& m) { m.identity->bornNs += 1; }, false},
      {"its link into \"done\" made already, the old name's removal cut off",
       [](Station& s, FileMove&) {
         fs::create_directories(s.watch / "done");
         fs::create_hard_link(s.station / "in.png", s.watch / "done" / "in.png");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station s;
    FileMove m{s.station / "in.png", s.watch / "done" / "in.png", identity_of(s.station / "in.png")};
    c.arrange(s, m);
    const auto made = make_move(m);
    EXPECT_EQ(made.has_value() && *made == MoveMade::Moved, c.moved);
    EXPECT_EQ(fs::exists(s.station / "in.png"), !c.moved);
    if (c.moved) { EXPECT_EQ(file_text(s.watch / "done" / "in.png"), "input"); }
  }
  EXPECT_EQ(file_text(outside.file("in.png")), "outside");
}

// A commit whose final name is a folder fails before its journal, publishing nothing.
TEST(FileSet, AFinalNameTakenByAFolderFailsBeforeTheJournal) {
  testing::ScratchDir dir;
  fs::create_directory(dir.file("b.pdf"));
  FileSet set(dir.path);
  ASSERT_TRUE(set.add(dir.file("a.pdf"), bytes_of("A")));
  ASSERT_TRUE(set.add(dir.file("b.pdf"), bytes_of("B")));
  const auto published = set.commit();
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error(), fmt::format("\"{}\" is a folder", dir.file("b.pdf").string()));
  EXPECT_FALSE(fs::exists(dir.file("a.pdf")));
}

// Who is gone: a held lock always lives; on this kernel a free lock means gone whatever the pid;
// another kernel's only after 24 hours.
TEST(WriterGone, ProbeTheLockThenJudge) {
  const WriterIdentity self = this_writer();
  const std::uint64_t otherNamespace = self.host ^ 1;
  const std::uint64_t otherKernel = self.host ^ (std::uint64_t{1} << 40);
  const pid_t ended = testing::ended_pid();
  constexpr std::int64_t kHour = 3600;
  struct Case {
    std::string what;
    NamedWriter writer;
    LockState lock;
    std::int64_t age;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"held, an ended pid of ours", {ended, self.host}, LockState::Held, 30 * kHour, false},
      {"free, an ended pid of ours", {ended, self.host}, LockState::Free, 0, true},
      {"free, our own pid, changed before this process started", {self.pid, self.host}, LockState::Free, kHour, true},
      {"free, another namespace of this kernel, just made", {self.pid, otherNamespace}, LockState::Free, 0, false},
      {"free, another namespace of this kernel, a minute old", {self.pid, otherNamespace}, LockState::Free, 60, true},
      {"free, another kernel, an hour old", {ended, otherKernel}, LockState::Free, kHour, false},
      {"free, another kernel, 25 hours old", {ended, otherKernel}, LockState::Free, 25 * kHour, true},
      {"free, no host, an hour old", {ended, std::nullopt}, LockState::Free, kHour, false},
      {"free, our namespace, a running pid that started before", {::getppid(), self.host}, LockState::Free,
       0, false},
      {"no locks, an ended pid of ours", {ended, self.host}, LockState::Unknown, 0, true},
      {"no locks, another namespace of this kernel", {ended, otherNamespace}, LockState::Unknown, kHour, false},
  };
  for (const Case& c : cases) {
    timespec changed{};
    ::clock_gettime(CLOCK_REALTIME, &changed);
    changed.tv_sec -= c.age;
    EXPECT_EQ(writer_gone(c.writer, c.lock, changed, self), c.gone) << c.what;
  }
}

// A station folder of a dead station restarted with our very identity (a container started
// again) is taken once nobody holds it, and never while somebody does.
TEST(WriterGone, AStationFolderWithOurOwnIdentityIsTakenOnlyWhenUnheld) {
  testing::ScratchDir dir;
  const WriterIdentity self = this_writer();
  const std::string name = part_file_name("station", self, 9);
  fs::create_directory(dir.file(name));
  age(dir.file(name), 60);
  {
    const Fd holder(::open(dir.file(name).c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    EXPECT_FALSE(take_if_abandoned(dir.file(name), {self.pid, self.host}, EntryKind::Folder));
  }
  const auto taken = take_if_abandoned(dir.file(name), {self.pid, self.host}, EntryKind::Folder);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(still_there(dir.file(name), *taken));
  EXPECT_FALSE(take_if_abandoned(dir.file(name), {self.pid, self.host}, EntryKind::File));
}

}  // namespace
}  // namespace tq::files
