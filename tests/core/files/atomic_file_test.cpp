#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files/atomic_file.hpp"
#include "core/files/file_set.hpp"
#include "tests/support/child_guard.hpp"
#include "tests/support/ended_process.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::files {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Final names up to the file system's limit of 255 bytes, also of characters of two and three
// bytes: the temporary name fits beside them, is one of ours, and the final file comes out whole.
TEST(StagedFile, NamesUpToTheLimitGetATemporaryNameThatFitsAndIsOurs) {
  std::string two_byte_edge;  // 123 × "é" and "abcd.pdf": a cut inside "é" would leave a broken byte
  for (int i = 0; i < 123; ++i) two_byte_edge += "\u00e9";
  two_byte_edge += "abcd.pdf";
  std::string three_byte;
  for (int i = 0; i < 83; ++i) three_byte += "\u20ac";
  three_byte += "x.pdf";
  for (const std::string& name : {std::string("sheet.pdf"), std::string(251, 'n') + ".pdf", two_byte_edge, three_byte}) {
    SCOPED_TRACE(name.size());
    ASSERT_LE(name.size(), 255u);
    testing::ScratchDir dir;
    auto file = StagedFile::create(dir.file(name));
    ASSERT_TRUE(file.has_value()) << file.error();
    const std::string temp = file->temp_path().filename().string();
    EXPECT_LE(temp.size(), 255u);
    const auto writer = part_file_writer(temp);
    ASSERT_TRUE(writer.has_value()) << temp;
    EXPECT_EQ(writer->pid, ::getpid());
    EXPECT_EQ(writer->host, this_writer().host);
    // the name part (before ".{pid}-{host}-{tag}.part") is the final name, or its start cut
    // before a whole character
    const std::string part = temp.substr(1, temp.rfind('.', temp.size() - 40) - 1);
    ASSERT_TRUE(name.starts_with(part)) << temp;
    if (part.size() < name.size()) {
      EXPECT_NE(static_cast<unsigned char>(name[part.size()]) & 0xC0, 0x80) << temp;
    }
    const std::string bytes = "%PDF-1.7 whole";
    ASSERT_TRUE(file->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).has_value());
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{temp});
    ASSERT_TRUE(file->commit().has_value());
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{name});
    EXPECT_EQ(read(dir.file(name)), bytes);
  }
}

// A staged file that is dropped or fails leaves nothing; one committed replaces the old file.
TEST(StagedFile, AnAbandonedFileLeavesNothingAndACommittedOneReplacesTheOld) {
  testing::ScratchDir dir;
  std::ofstream(dir.file("sheet.pdf")) << "old";
  {
    auto dropped = StagedFile::create(dir.file("sheet.pdf"));
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write(std::string_view("new, never finished")).has_value());
    ASSERT_TRUE(dropped->sync().has_value());
  }
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"sheet.pdf"});
  auto sealed = StagedFile::create(dir.file("sheet.pdf"));
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(sealed->write(std::string_view("new")).has_value());
  ASSERT_TRUE(sealed->seal().has_value());
  EXPECT_EQ(sealed->fd(), -1);
  EXPECT_EQ(read(dir.file("sheet.pdf")), "old");
  ASSERT_TRUE(sealed->commit().has_value());
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"sheet.pdf"});
  EXPECT_EQ(read(dir.file("sheet.pdf")), "new");
}

// A scratch file for another program: created private, never over an existing file.
TEST(NewFile, WritesAFreshPrivateFileAndRefusesAnExistingOne) {
  tq::testing::ScratchDir dir;
  const auto file = dir.file("in.png");
  const std::vector<std::uint8_t> bytes = {'p', 'n', 'g', 0, 255};
  ASSERT_TRUE(write_new_file(file, bytes));
  EXPECT_EQ(read(file), std::string("png\0\xff", 5));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(write_new_file(file, std::vector<std::uint8_t>{'x'}).error(), "File exists");
  EXPECT_EQ(read(file), std::string("png\0\xff", 5));
  EXPECT_EQ(write_new_file(dir.file("missing/in.png"), bytes).error(), "No such file or directory");
}

std::string hex_name(const std::string& name, const WriterIdentity& writer) {
  return part_file_name(name, writer, 0x0123456789abcdefull);
}

void write_aged(const std::filesystem::path& file, std::int64_t age_seconds) {
  std::ofstream(file) << "part";
  timespec times[2]{};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age_seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Which temporary files a cleanup takes: a locked one never; an unlocked one of this kernel by
// whether its process runs (of this namespace) or at once (of another namespace); of another
// machine only when unchanged for a day.
TEST(StalePartFiles, GoByTheWritersWholeIdentityItsLockAndTheirAge) {
  const WriterIdentity self = this_writer();
  const pid_t ended = testing::ended_pid();
  const std::uint64_t other_host = self.host ^ 0x5a5a5a5a5a5a5a5aull;
  constexpr std::int64_t kTwoDays = 2 * 24 * 60 * 60;
  struct Case {
    std::string what;
    std::string name;
    std::int64_t age;
    bool locked;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"ours, writer ended", hex_name("a.pdf", {self.host, ended}), 0, false, true},
      {"ours, writer ended, lock still held", hex_name("b.pdf", {self.host, ended}), 0, true, false},
      {"ours, this process", hex_name("c.pdf", self), 0, false, false},
      // A process started again in a PID namespace that got the dead one's inode and pid.
      {"our very identity, unlocked, from before this process started", hex_name("c2.pdf", self), kTwoDays, false, true},
      {"another namespace of this kernel, unlocked, a minute old", hex_name("c3.pdf", {self.host ^ 1, self.pid}), 60, false,
       true},
      {"another namespace of this kernel, locked", hex_name("c4.pdf", {self.host ^ 1, ended}), kTwoDays, true, false},
      {"ours, a running process that started before", hex_name("d.pdf", {self.host, ::getppid()}), 0, false, false},
      {"ours, a process id used again since", hex_name("e.pdf", {self.host, ::getppid()}), 400LL * 24 * 3600, false,
       true},
      {"another machine, ended pid, fresh", hex_name("f.pdf", {other_host, ended}), 0, false, false},
      {"another machine, our pid number, fresh", hex_name("g.pdf", {other_host, self.pid}), 3600, false, false},
      {"another machine, unchanged for two days", hex_name("h.pdf", {other_host, ended}), kTwoDays, false, true},
      {"another machine, two days, locked", hex_name("i.pdf", {other_host, ended}), kTwoDays, true, false},
      {"older form, fresh", fmt::format(".j.pdf.{}-0123456789abcdef.part", ended), 0, false, false},
      {"older form, two days", fmt::format(".k.pdf.{}-0123456789abcdef.part", ended), kTwoDays, false, true},
      {"not a temporary name", "sheet.pdf", kTwoDays, false, false},
  };
  testing::ScratchDir dir;
  std::vector<Fd> locks;
  for (const Case& c : cases) {
    write_aged(dir.file(c.name), c.age);
    if (c.locked) {
      locks.emplace_back(::open(dir.file(c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back().get(), LOCK_EX | LOCK_NB), 0);
    }
  }
  (void)settle_folder(dir.path);
  for (const Case& c : cases) {
    EXPECT_EQ(!std::filesystem::exists(dir.file(c.name)), c.removed) << c.what;
  }
}

// At its end a process removes its own temporary files only: never one of another machine or
// namespace whose process id happens to equal ours.
TEST(StalePartFiles, OwnFilesAreThoseWithOurWholeIdentity) {
  const WriterIdentity self = this_writer();
  testing::ScratchDir dir;
  const std::string ours = hex_name("sheet.pdf", self);
  const std::string same_pid_elsewhere = hex_name("sheet.pdf", {self.host ^ 1, self.pid});
  const std::string ours_ended = hex_name("other.pdf", {self.host, testing::ended_pid()});
  for (const auto& name : {ours, same_pid_elsewhere, ours_ended}) write_aged(dir.file(name), 0);
  remove_own_part_files(dir.path);
  auto names = names_in(dir.path);
  std::sort(names.begin(), names.end());
  auto expected = std::vector<std::string>{same_pid_elsewhere, ours_ended};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// A second writer in a PID namespace of its own (a container) stages a file in our folder, dated
// back so that only its lock speaks for it; our cleanups and publications into the folder run
// meanwhile. Its file stays, and its rename succeeds.
TEST(StalePartFiles, AWriterInAnotherPidNamespaceKeepsItsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root (unshare --pid)";
  if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unshare --pid is not allowed here";
  }
  testing::ScratchDir dir;
  tq::testing::Child writer = tq::testing::spawn_child(
      tq::testing::ChildCommand({"unshare", "--pid", "--fork", TQ_PART_WRITER, dir.file("theirs.pdf").string()})
          .with_input()
          .with_output());
  ASSERT_TRUE(writer.started());
  std::string staged = writer.line();
  if (staged.ends_with('\n')) staged.pop_back();
  ASSERT_TRUE(std::filesystem::exists(staged)) << staged;
  const auto their = part_file_writer(std::filesystem::path(staged).filename().string());
  ASSERT_TRUE(their.has_value());
  EXPECT_NE(their->host, this_writer().host);

  for (int i = 0; i < 20; ++i) {
    (void)settle_folder(dir.path);
    ASSERT_TRUE(write_file_atomically(dir.file("ours.json"), fmt::format("{{\"round\": {}}}", i)).has_value());
    ASSERT_TRUE(std::filesystem::exists(staged)) << "round " << i;
  }
  ASSERT_TRUE(writer.say("go\n"));
  EXPECT_EQ(writer.line(), "published\n");
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(read(dir.file("theirs.pdf")), "second writer's sheet");
  EXPECT_EQ(read(dir.file("ours.json")), "{\"round\": 19}");
  EXPECT_EQ(names_in(dir.path).size(), 2u);
}

}  // namespace
}  // namespace tq::files
