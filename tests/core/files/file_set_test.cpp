// Settling a folder: which journals it acts on (only its own writer's files, moves only within a
// hot folder's watch folder, only the file recorded) and which it leaves whole; the temporary
// files of earlier versions; two writers committing one set of names into one folder at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/files/file_set.hpp"
#include "tests/support/child_guard.hpp"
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
using Entries = std::vector<std::vector<std::string>>;

/// The fields of a "move" entry of the file now at `from`.
std::vector<std::string> move_of(const fs::path& from, const fs::path& to) {
  const FileIdentity id = identity_of(from).value();
  return {"move", from.string(), to.string(), fmt::format("{}", id.device), fmt::format("{}", id.inode),
          fmt::format("{}", id.size), fmt::format("{}", id.modifiedNs)};
}

/// The same with the file's making (the later forms).
std::vector<std::string> move_made_of(const fs::path& from, const fs::path& to) {
  std::vector<std::string> move = move_of(from, to);
  move.push_back(fmt::format("{}", identity_of(from).value().bornNs));
  return move;
}

/// A folder with a crashed writer's journal for "sheet1.pdf" beside a hot folder's watch folder
/// (holding "in.png") and a private folder (holding "secret.txt").
struct Planted {
  testing::ScratchDir dir;
  fs::path out = dir.file("out");
  fs::path watch = dir.file("watch");
  fs::path secret = dir.file("private") / "secret.txt";
  WriterIdentity writer{this_writer().host, testing::ended_pid()};
  std::string staged = part_file_name("sheet1.pdf", writer, 1);
  fs::path journal = out / testing::journal_name(writer);

  Planted() {
    fs::create_directories(out);
    fs::create_directories(watch);
    fs::create_directories(secret.parent_path());
    put_file(out / "sheet1.pdf", "old");
    put_file(out / staged, "new");
    put_file(watch / "in.png", "input");
    put_file(secret, "secret");
  }
  std::vector<std::string> own_file() const { return {"file", staged, "sheet1.pdf"}; }
};

// A planted or broken journal changes no file and stays as it is, reported; one that keeps to the
// rules is finished, except a move whose file was replaced since.
TEST(SettleFolder, ActsOnlyOnJournalsThatDirectTheirOwnWritersFiles) {
  struct Case {
    std::string what;
    std::function<Entries(Planted&)> entries;
    std::string_view head = "tessaran file set 2\n";
    bool published = false;  // "sheet1.pdf" is the set's ("new"), and the journal is gone
    bool moved = false;      // "in.png" went into "done"
    bool anotherUser = false;
  };
  const std::vector<Case> cases = {
      {"a file that is no temporary file", [](Planted& p) {
         put_file(p.out / "junk.txt", "junk");
         return Entries{{"file", "junk.txt", "sheet1.pdf"}};
       }},
      {"another writer's temporary file", [](Planted& p) {
         const std::string theirs = part_file_name("sheet1.pdf", {p.writer.host ^ 1, p.writer.pid}, 7);
         put_file(p.out / theirs, "theirs");
         return Entries{{"file", theirs, "sheet1.pdf"}};
       }},
      {"its writer's file of another name", [](Planted& p) {
         const std::string other = part_file_name("other.pdf", p.writer, 2);
         put_file(p.out / other, "other");
         return Entries{{"file", other, "sheet1.pdf"}};
       }},
      {"a final name this code keeps for itself", [](Planted& p) {
         const std::string lock = part_file_name(std::string(kFolderLockName), p.writer, 3);
         put_file(p.out / lock, "x");
         return Entries{p.own_file(), {"file", lock, std::string(kFolderLockName)}};
       }},
      {"a move of a private file into the watch folder", [](Planted& p) {
         return Entries{p.own_file(), move_of(p.secret, p.watch / "done" / "secret.txt")};
       }},
      {"a move out of the watch folder", [](Planted& p) {
         return Entries{p.own_file(), move_of(p.watch / "in.png", p.secret.parent_path() / "in.png")};
       }},
      {"a move within a folder that is no hot folder's", [](Planted& p) {
         return Entries{p.own_file(), move_of(p.secret, p.secret.parent_path() / "done" / "secret.txt")};
       }},
      {"a move that climbs out through \"..\"", [](Planted& p) {
         auto move = move_of(p.watch / "in.png", p.watch / "done" / "in.png");
         move[2] = (p.watch / "done" / ".." / ".." / "in.png").string();
         return Entries{p.own_file(), move};
       }},
      {"an earlier journal whose move carries no identity", [](Planted& p) {
         return Entries{p.own_file(), {"move", (p.watch / "in.png").string(), (p.watch / "done" / "in.png").string()}};
       }, "tessaran file set 1\n"},
      {"another user's journal", [](Planted& p) { return Entries{p.own_file()}; }, "tessaran file set 2\n", false, false,
       true},
      {"its own files and a move into \"done\"", [](Planted& p) {
         return Entries{p.own_file(), move_of(p.watch / "in.png", p.watch / "done" / "in.png")};
       }, "tessaran file set 2\n", true, true},
      {"an input replaced after the set was made", [](Planted& p) {
         auto move = move_of(p.watch / "in.png", p.watch / "done" / "in.png");
         fs::remove(p.watch / "in.png");
         put_file(p.watch / "in.png", "corrected input");
         return Entries{p.own_file(), move};
       }, "tessaran file set 2\n", true, false},
      {"an input whose status-change time moved since it was recorded (a claim's link and unlink on a share "
       "that caches attributes), its content the same",
       [](Planted& p) {
         // Recorded with the status change standing in for the making, moved 0.3 ms since (where
         // the file system keeps births, the making recorded is the true one, and stays).
         auto move = move_of(p.watch / "in.png", p.watch / "done" / "in.png");
         const bool births = moved_identity_of(p.watch / "in.png")->bornNs != 0;
         move.push_back(fmt::format("{}", identity_of(p.watch / "in.png")->bornNs - (births ? 0 : 300'000)));
         return Entries{p.own_file(), move};
       }, "tessaran file set 3\n", true, true},
      {"an earlier journal of files only", [](Planted& p) { return Entries{p.own_file()}; }, "tessaran file set 1\n", true},
      {"a set that never replaces, one of whose names another file has", [](Planted& p) {
         return Entries{p.own_file(), move_made_of(p.watch / "in.png", p.watch / "done" / "in.png")};
       }, "tessaran file set 4\n"},
      {"a set that never replaces, its names free", [](Planted& p) {
         fs::remove(p.out / "sheet1.pdf");
         return Entries{p.own_file(), move_made_of(p.watch / "in.png", p.watch / "done" / "in.png")};
       }, "tessaran file set 4\n", true, true},
      {"a set that never replaces, cut off between the link of a rename and its unlink", [](Planted& p) {
         fs::remove(p.out / "sheet1.pdf");
         fs::create_hard_link(p.out / p.staged, p.out / "sheet1.pdf");
         return Entries{p.own_file()};
       }, "tessaran file set 4\n", true},
      {"a move from a station's folder in \"processing\"", [](Planted& p) {
         const fs::path station = p.watch / "processing" / part_file_name("station", p.writer, 4);
         fs::create_directories(station);
         fs::rename(p.watch / "in.png", station / "in.png");
         return Entries{p.own_file(), move_of(station / "in.png", p.watch / "done" / "in.png")};
       }, "tessaran file set 2\n", true, true},
      {"a move from a folder in \"processing\" that is no station's", [](Planted& p) {
         const fs::path other = p.watch / "processing" / "other";
         fs::create_directories(other);
         fs::rename(p.watch / "in.png", other / "in.png");
         return Entries{p.own_file(), move_of(other / "in.png", p.watch / "done" / "in.png")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherUser && ::geteuid() != 0) {
      std::printf("skipped \"%s\": a journal of another user needs root to make\n", c.what.c_str());
      continue;
    }
    Planted p;
    const Entries entries = c.entries(p);
    put_file(p.journal, journal_bytes(entries, c.head));
    const std::string input_now = file_text(p.watch / "in.png");
    if (c.anotherUser) {
      ASSERT_EQ(::chown(p.journal.c_str(), 65534, 65534), 0);
    }
    const FolderSettled settled = settle_folder(p.out, SettleRules{{p.watch}});
    EXPECT_EQ(file_text(p.out / "sheet1.pdf"), c.published ? "new" : "old");
    EXPECT_EQ(fs::exists(p.journal), !c.published);
    EXPECT_EQ(file_text(p.secret), "secret");
    EXPECT_FALSE(fs::exists(p.watch / "done" / "secret.txt"));
    EXPECT_FALSE(fs::exists(p.secret.parent_path() / "in.png"));
    EXPECT_EQ(fs::exists(p.watch / "done" / "in.png"), c.moved);
    if (!c.moved) {
      EXPECT_EQ(file_text(p.watch / "in.png"), input_now);
    }
    EXPECT_EQ(settled.moved.size(), c.moved ? 1u : 0u);
    if (c.published) {
      EXPECT_TRUE(settled.refused.empty());
    } else {
      ASSERT_EQ(settled.refused.size(), 1u);
      EXPECT_EQ(settled.refused[0].journal, p.journal);
      // Left whole: a later settling finds the same journal and its writer's files.
      for (const auto& e : entries) {
        if (e[0] == "file" && is_part_file_for(e[1], e[2], p.writer)) {
          EXPECT_TRUE(fs::exists(p.out / e[1])) << e[1];
        }
      }
      EXPECT_EQ(settle_folder(p.out, SettleRules{{p.watch}}).refused.size(), 1u);
    }
  }
}

// A file that takes one of a set's names before its commit, or before the roll-forward of a set a
// crash cut off, is never replaced, and none of the set's files shows beside it: the commit is
// refused with nothing of the set left, the journal waits (reported) until that file has gone.
TEST(FileSet, AFileUnderAFinalNameIsNeverReplacedAndTheSetNeverShowsBesideIt) {
  {
    testing::ScratchDir dir;
    {
      FileSet set(dir.path);
      for (const char* name : {"sheet1.pdf", "sheet2.pdf"}) {
        const std::string bytes = fmt::format("ours {}", name);
        ASSERT_TRUE(set.add(dir.file(name), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
      }
      put_file(dir.file("sheet2.pdf"), "theirs");
      const auto committed = set.commit();
      ASSERT_FALSE(committed.has_value());
      EXPECT_EQ(committed.error(), taken_name_text(dir.file("sheet2.pdf").string()));
    }
    EXPECT_EQ(testing::folder_texts(dir.path), (std::map<std::string, std::string>{{"sheet2.pdf", "theirs"}}));
  }
  {
    // Killed before its first rename: its journal and its three files under their temporary names.
    testing::ScratchDir dir;
    const WriterIdentity writer{this_writer().host, testing::ended_pid()};
    const testing::CrashedSet crashed{3};
    Entries entries;
    for (int i = 1; i <= 3; ++i) {
      const std::string temp = part_file_name(crashed.name(i), writer, 0x1000 + static_cast<std::uint64_t>(i));
      entries.push_back({"file", temp, crashed.name(i)});
      put_file(dir.file(temp), fmt::format("new {}", i));
    }
    const fs::path journal = dir.file(testing::journal_name(writer));
    put_file(journal, journal_bytes(entries, "tessaran file set 4\n"));
    put_file(dir.file("sheet3.pdf"), "theirs");
    std::vector<std::string> told;
    const SettleRules rules{{}, [&](const RefusedJournal& r) { told.push_back(r.reason); }};
    for (int pass = 0; pass < 2; ++pass) {
      const FolderSettled settled = settle_folder(dir.path, rules);
      ASSERT_EQ(settled.refused.size(), 1u);
      EXPECT_FALSE(settled.refused[0].waiting);
      EXPECT_EQ(file_text(dir.file("sheet3.pdf")), "theirs");
      EXPECT_FALSE(fs::exists(dir.file("sheet1.pdf")));
      EXPECT_FALSE(fs::exists(dir.file("sheet2.pdf")));
      EXPECT_TRUE(fs::exists(journal));
      for (const auto& e : entries) EXPECT_TRUE(fs::exists(dir.file(e[1]))) << e[1];
    }
    EXPECT_EQ(told, std::vector<std::string>(2, taken_name_text("sheet3.pdf")));
    // Once the operator has moved that file away, the set appears whole.
    fs::rename(dir.file("sheet3.pdf"), dir.path.parent_path() / (dir.path.filename().string() + "-theirs.pdf"));
    EXPECT_TRUE(settle_folder(dir.path, rules).refused.empty());
    EXPECT_EQ(testing::folder_texts(dir.path), crashed.whole("new"));
    fs::remove(dir.path.parent_path() / (dir.path.filename().string() + "-theirs.pdf"));
  }
}

// The temporary files of earlier versions beside our own go once they are a day old; nothing
// else of those names.
TEST(SettleFolder, RemovesEarlierVersionsTemporaryFilesADayOld) {
  struct Case {
    std::string name;
    std::int64_t age;
    bool removed;
  };
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const std::vector<Case> cases = {
      {"settings.json.tmp", 2 * kDay, true},   {"presets.json.tmp", 3600, false},
      {"job.tssjob.3f9a0c.tmp", 2 * kDay, true}, {"job.tssjob.3f9a0c.tmp.keep", 2 * kDay, false},
      {"notes.tmp", 2 * kDay, false},          {"settings.json", 2 * kDay, false},
  };
  testing::ScratchDir dir;
  for (const Case& c : cases) {
    put_file(dir.file(c.name), "x");
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= c.age;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(c.name).c_str(), times, 0), 0);
  }
  (void)settle_folder(dir.path);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.file(c.name)), c.removed) << c.name;
}

bool a_journal_in(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (is_file_set_journal(e.path().filename().string())) return true;
  }
  return false;
}

// The forced end of a process waits for a commit under way in the folder, which ends whole; a
// folder whose lock another holder keeps past the patience is left for the next settling.
TEST(RemoveOwnUnpublishedFiles, WaitsForACommitUnderWayAndLeavesABusyFolderAlone) {
  testing::ScratchDir dir;
  ASSERT_EQ(::setenv("TQ_TEST_RENAME_DELAY_MS", "40", 1), 0);
  FileSet set(dir.path);
  for (int i = 1; i <= 4; ++i) {
    const std::string bytes = fmt::format("new {}", i);
    ASSERT_TRUE(set.add(dir.file(fmt::format("sheet{}.pdf", i)),
                        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  std::atomic<bool> committed{false};
  std::thread committing([&] {
    EXPECT_TRUE(set.commit().has_value());
    committed = true;
  });
  // The commit holds the folder's lock once its journal is there.
  while (!a_journal_in(dir.path) && !committed) std::this_thread::yield();
  remove_own_unpublished_files(dir.path);
  EXPECT_EQ(testing::folder_texts(dir.path), testing::CrashedSet{4}.whole("new"));
  committing.join();
  ::unsetenv("TQ_TEST_RENAME_DELAY_MS");

  auto staged = StagedFile::create(dir.file("late.pdf"));
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->seal().has_value());
  const fs::path temp = staged->temp_path();
  staged->release();
  {
    const FolderLock held(dir.path);
    remove_own_unpublished_files(dir.path, {}, std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(temp));
  }
  remove_own_unpublished_files(dir.path, {}, std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(temp));
}

tq::testing::Child start_writer(const fs::path& folder, const std::string& tag, int count, std::string mode) {
  std::vector<std::string> args = {TQ_SET_WRITER, folder.string(), tag, std::to_string(count)};
  if (!mode.empty()) args.push_back(std::move(mode));
  return tq::testing::spawn_child(tq::testing::ChildCommand(std::move(args)).with_input().with_output());
}

/// What two writers "A" and "B" (of those modes) said and how they ended, both told to commit at once.
struct Race {
  std::string said[2];
  int ended[2] = {-1, -1};
};
Race race_two_writers(const fs::path& folder, int count, const std::string& modeA, const std::string& modeB) {
  tq::testing::Child a = start_writer(folder, "A", count, modeA);
  tq::testing::Child b = start_writer(folder, "B", count, modeB);
  Race race;
  EXPECT_EQ(a.line(), "staged\n");
  EXPECT_EQ(b.line(), "staged\n");
  EXPECT_TRUE(a.say("go\n"));
  EXPECT_TRUE(b.say("go\n"));
  race.said[0] = a.line();
  race.said[1] = b.line();
  race.ended[0] = a.wait();
  race.ended[1] = b.wait();
  return race;
}

// Two processes publish a set of the same names into one folder at the same moment, each rename
// slowed down as on a network share: every round the folder ends as one writer's whole set. Sets
// that may replace both publish, the later over the earlier; sets that never replace publish once,
// the other one refused with nothing of it left (before its journal, or its renames taken back).
TEST(FileSetCommit, TwoWritersOfOneFolderNeverInterleave) {
  constexpr int kRounds = 20;
  constexpr int kFiles = 4;
  ASSERT_EQ(::setenv("TQ_TEST_RENAME_DELAY_MS", "40", 1), 0);
  for (const bool replaces : {true, false}) {
    SCOPED_TRACE(replaces ? "sets that may replace" : "sets that never replace");
    testing::ScratchDir dir;
    int won[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      if (!replaces) {
        for (int i = 1; i <= kFiles; ++i) fs::remove(dir.file(fmt::format("sheet{}.pdf", i)));
      }
      const Race race = race_two_writers(dir.path, kFiles, replaces ? "replace" : "", replaces ? "replace" : "");
      const auto& [said, ended] = race;
      const std::string tag = file_text(dir.file("sheet1.pdf")).substr(0, 1);
      for (int w = 0; w < 2; ++w) {
        const bool winner = tag == (w == 0 ? "A" : "B");
        if (replaces || winner) {
          EXPECT_EQ(said[w], "published\n") << w;
          EXPECT_EQ(ended[w], 0) << w;
        } else {
          EXPECT_NE(said[w].find("which the set does not replace"), std::string::npos) << said[w];
          EXPECT_EQ(ended[w], 1) << w;
        }
      }
      std::map<std::string, std::string> whole;
      for (int i = 1; i <= kFiles; ++i) whole[fmt::format("sheet{}.pdf", i)] = fmt::format("{} {}", tag, i);
      ASSERT_EQ(testing::folder_texts(dir.path), whole) << "the folder holds a mix of the two sets, or what is left of one";
      ++won[tag == "A" ? 0 : 1];
    }
    std::printf("%d rounds: A's set %d times, B's %d times\n", kRounds, won[0], won[1]);
  }
  ::unsetenv("TQ_TEST_RENAME_DELAY_MS");
}

// On a share whose locks do not reach from one writer to the other (here: none at all), two
// processes publish sets of the same names at once, one renaming from the first file, the other
// from the last: each round the folder holds one whole set or none (each that met the other's file
// took its renames back), never a mix, and nothing else of either.
TEST(FileSetCommit, TwoWritersWithoutALockNeverMixTheirSets) {
  if (!testing::under_quirks()) {
    EXPECT_EQ(testing::run_under_quirks(TQ_QUIRKS_LIB, {{"TQ_QUIRK_FLOCK", "enolck"}, {"TQ_TEST_RENAME_DELAY_MS", "20"}}), 0);
    return;
  }
  constexpr int kRounds = 20;
  constexpr int kFiles = 4;
  testing::ScratchDir dir;
  int outcomes[3] = {0, 0, 0};  // A's set, B's set, none
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
    const Race race = race_two_writers(dir.path, kFiles, "", "reverse");
    const auto& [said, ended] = race;
    std::map<std::string, std::string> now = testing::folder_texts(dir.path);
    now.erase(std::string(kFolderLockName));
    std::string winner;
    for (int w = 0; w < 2; ++w) {
      if (ended[w] == 0) {
        EXPECT_EQ(said[w], "published\n");
        EXPECT_TRUE(winner.empty()) << "both sets published under one set of names";
        winner = w == 0 ? "A" : "B";
      } else {
        EXPECT_NE(said[w].find("which the set does not replace"), std::string::npos) << said[w];
      }
    }
    std::map<std::string, std::string> expected;
    for (int i = 1; !winner.empty() && i <= kFiles; ++i) {
      expected[fmt::format("sheet{}.pdf", i)] = fmt::format("{} {}", winner, i);
    }
    ASSERT_EQ(now, expected) << "a mix of the two sets, or what is left of one";
    ++outcomes[winner == "A" ? 0 : winner == "B" ? 1 : 2];
  }
  std::printf("%d rounds: A's set %d times, B's %d times, none %d times\n", kRounds, outcomes[0], outcomes[1], outcomes[2]);
}

// Where checks are built in, a set whose journal would name one final name twice is a fault of the
// program that makes it: the commit aborts before the journal is on the disk.
TEST(FileSetCommit, ASetNamingOneFileTwiceIsCaughtBeforeItsJournal) {
  if constexpr (!check::kEnabled) GTEST_SKIP() << "built without invariant checks";
  testing::ScratchDir dir;
  const std::vector<std::uint8_t> bytes{'p', 'd', 'f'};
  EXPECT_DEATH(
      {
        FileSet set(dir.path);
        (void)set.add(dir.file("sheet1.pdf"), bytes);
        (void)set.add(dir.file("sheet1.pdf"), bytes);
        (void)set.commit();
      },
      "invariant failed: set journal: \"sheet1.pdf\" is named twice");
  EXPECT_FALSE(fs::exists(dir.file("sheet1.pdf")));
}

// A set whose move of an input is fenced publishes nothing once that input has gone from where
// the set found it (another station took it back) or is no longer the same file (rewritten, or
// another file renamed over it): the commit fails before its journal, and the set's files go.
TEST(FileSet, AFencedMoveWhoseFileWentOrChangedStopsTheSetBeforeItsJournal) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& input, const fs::path& elsewhere)> meddle;
    bool published;
  };
  const std::string data = "the sheet";
  const Case cases[] = {
      {"left alone", [](const fs::path&, const fs::path&) {}, true},
      {"taken back", [](const fs::path& input, const fs::path& elsewhere) { fs::rename(input, elsewhere); }, false},
      {"rewritten in place", [](const fs::path& input, const fs::path&) { put_file(input, "a longer new content"); }, false},
      {"another file renamed over it",
       [](const fs::path& input, const fs::path& elsewhere) {
         put_file(elsewhere, "other");
         fs::rename(elsewhere, input);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScratchDir dir;
    const fs::path out = dir.file("out"), station = dir.file("station");
    fs::create_directories(out);
    fs::create_directories(station);
    put_file(station / "in.png", "input");
    const FileIdentity claimed = identity_of(station / "in.png").value();
    {
      FileSet set(out);
      ASSERT_TRUE(set.add(out / "sheet.pdf", {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}).has_value());
      set.then_move({station / "in.png", dir.file("done.png"), claimed, true});
      c.meddle(station / "in.png", dir.file("elsewhere.png"));
      const auto committed = set.commit();
      EXPECT_EQ(committed.has_value(), c.published);
      if (!c.published) {
        EXPECT_EQ(committed.error(), kFenceLostText);
      }
    }
    EXPECT_EQ(names_in(out), c.published ? std::vector<std::string>{"sheet.pdf"} : std::vector<std::string>{})
        << "the whole set, or nothing of it and no journal";
    EXPECT_EQ(fs::exists(dir.file("done.png")), c.published);
  }
}

}  // namespace
}  // namespace tq::files
