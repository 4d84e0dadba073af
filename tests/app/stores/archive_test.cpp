/*
 * Checks the archive of job files kept in the "jobs" folder below a data folder: how entries are
 * named, written, listed and deleted. archive_job gets its writer as an argument, so the tests can
 * pass a real one, one that fails, or one that looks at the archive in the middle of a write. The
 * archive's time is also passed in, which makes the expected file names exact. Listing tests set
 * file times by hand instead, because the order comes from the modification time and not from the
 * number in the name.
 */
#include "app/stores/archive.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/job/job_file.hpp"
#include "tests/app/stores/store_dir.hpp"

namespace tq::stores {
namespace {

using test::fresh_dir;
using test::names_in;
using test::write_file;

// The writer handed to archive_job: it fits write_job_zip to the expected signature and turns its
// error into text. The manifest is stored with an empty last argument.
std::expected<void, std::string> write_zip(const std::filesystem::path& path, const job::JobManifest& manifest) {
  auto written = job::write_job_zip(path, manifest, {});
  if (!written) return std::unexpected(job::job_file_error_message(written.error()));
  return {};
}

// Keeps an absent name apart from an empty one, which archive_job names differently.
job::JobManifest named(std::optional<std::string> name) {
  job::JobManifest m;
  m.jobName = std::move(name);
  return m;
}

// The time is set after the write, since writing would replace it with the current one.
void touch_at(const std::filesystem::path& path, std::int64_t secs) {
  write_file(path, "");
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
}

// A missing name becomes "job", while an empty one stays empty. Dots, slashes and spaces each turn
// into an underscore, and hyphens and non-ASCII letters stay. For "../x" the three replaced
// characters follow the separating underscore, which gives four in a row before the x.
TEST(Archive, FileNamesFromJobNames) {
  struct Case {
    std::optional<std::string> jobName;
    std::string file;
  } cases[] = {
      {std::nullopt, "1700000000_job.tssjob"},
      {"Caf\xc3\xa9/ordine 12", "1700000000_Caf\xc3\xa9_ordine_12.tssjob"},
      {"", "1700000000_.tssjob"},
      {"a.b_c-d", "1700000000_a_b_c-d.tssjob"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xd9\xa3", "1700000000_\xe6\x97\xa5\xe6\x9c\xac\xd9\xa3.tssjob"},
      {"../x", "1700000000____x.tssjob"},
  };
  const auto data = fresh_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = archive_job(data, named(c.jobName), write_zip, 1700000000);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, (data / "jobs" / c.file).string());
    auto back = job::read_job_zip(*path);
    ASSERT_TRUE(back.has_value());
    // Only the file name is altered; the manifest inside keeps the job name as it was given,
    // absent or empty included.
    EXPECT_EQ(back->manifest.jobName, c.jobName);
  }
}

// All three names reduce to "a_b" in the same second, so the second and third file get "-2" and
// "-3" rather than replacing the first.
TEST(Archive, OneSecondOneNameGivesDistinctFiles) {
  const auto data = fresh_dir();
  std::vector<std::string> paths;
  for (auto name : {"a b", "a_b", "a/b"}) {
    auto path = archive_job(data, named(name), write_zip, 42);
    ASSERT_TRUE(path.has_value());
    paths.push_back(*path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{(data / "jobs" / "42_a_b.tssjob").string(),
                                             (data / "jobs" / "42_a_b-2.tssjob").string(),
                                             (data / "jobs" / "42_a_b-3.tssjob").string()}));
  for (const auto& p : paths) EXPECT_TRUE(job::read_job_zip(p).has_value());
  EXPECT_EQ(test::mode_of(data / "jobs"), 0700u);
}

TEST(Archive, AFailedWriteLeavesNothing) {
  const auto data = fresh_dir();
  auto failing = [](const std::filesystem::path&, const job::JobManifest&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("io: disk full"));
  };
  auto path = archive_job(data, named("x"), failing, 1);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), "io: disk full");
  // The jobs folder itself may remain after a failed write, but it has to be empty.
  EXPECT_TRUE(names_in(data / "jobs").empty());

  write_file(data / "file", "");
  // Here the data folder is a plain file, so no jobs folder can be made below it and the system's
  // own text comes back.
  auto blocked = archive_job(data / "file", named("x"), write_zip, 1);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Not a directory");
}

// No entry shows before its job file is whole (a kill while it is written leaves none that fails
// to open), and the name is still taken only when free.
TEST(Archive, AJobShowsOnlyOnceItsFileIsWhole) {
  const auto data = fresh_dir();
  ASSERT_TRUE(archive_job(data, named("x"), write_zip, 7).has_value());
  // This writer lists the archive before it writes anything. Only the first job may be there at
  // that moment, so the path it is given must not yet count as an entry.
  auto watched = [&](const std::filesystem::path& path, const job::JobManifest& m) -> std::expected<void, std::string> {
    const auto listed = list_archive(data);
    EXPECT_TRUE(listed.has_value() && listed->size() == 1u) << "an entry shows while its file is written";
    return write_zip(path, m);
  };
  auto second = archive_job(data, named("x"), watched, 7);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, (data / "jobs" / "7_x-2.tssjob").string());
  EXPECT_TRUE(job::read_job_zip(*second).has_value());
  EXPECT_EQ(names_in(data / "jobs").size(), 2u);
}

TEST(Archive, ListingKeepsJobFilesNewestFirst) {
  const auto data = fresh_dir();
  // Listing a fresh data folder gives an empty list and also creates the jobs folder, which the
  // files below need.
  auto empty = list_archive(data);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const auto jobs = data / "jobs";
  EXPECT_TRUE(std::filesystem::is_directory(jobs));

  touch_at(jobs / "old.tssjob", 100);
  touch_at(jobs / "new.tssjob", 300);
  touch_at(jobs / "same1.tssjob", 200);
  touch_at(jobs / "same2.tssjob", 200);
  touch_at(jobs / "two.dots.tssjob", 150);
  // This and the next three names must be left out: the extension is matched by case, needs a stem
  // before it and has to come last. Their time of 400 would put them at the front if they were
  // listed.
  touch_at(jobs / "order.TSSJOB", 400);
  touch_at(jobs / ".tssjob", 400);
  touch_at(jobs / "a.tssjob.bak", 400);
  touch_at(jobs / "noext", 400);
  // A folder with the right extension is listed too. Its time of 50 puts it last.
  std::filesystem::create_directory(jobs / "folder.tssjob");
  std::filesystem::last_write_time(jobs / "folder.tssjob", std::chrono::file_clock::from_sys(
                                                              std::chrono::sys_seconds(std::chrono::seconds(50))));

  auto listed = list_archive(data);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& e : *listed) {
    names.push_back(e.name);
    EXPECT_EQ(e.path, (jobs / (e.name + ".tssjob")).string());
  }
  // Equal times keep the listing's own order.
  std::vector<std::string> sameOrder;
  // The order of a directory iteration is unspecified, so the expected order of the two equal
  // times is read from the folder itself. The 7 cut off is the length of ".tssjob".
  for (const auto& entry : std::filesystem::directory_iterator(jobs)) {
    const auto n = entry.path().filename().string();
    if (n.starts_with("same")) sameOrder.push_back(n.substr(0, n.size() - 7));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"new", sameOrder[0], sameOrder[1], "two.dots", "old", "folder"}));
  EXPECT_EQ((*listed)[0].modified, 300);
}

TEST(Archive, ListingShowsUndecodableNamesWithTheReplacementCharacter) {
  const auto data = fresh_dir();
  ASSERT_TRUE(archive_dir(data).has_value());
  // A lone 0xff byte is not valid UTF-8; the name must come back with U+FFFD in its place, three
  // bytes in UTF-8.
  touch_at(data / "jobs" / "bad\xff.tssjob", 1);
  auto listed = list_archive(data);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "bad\xef\xbf\xbd");
}

TEST(Archive, DeleteOnlyJobFilesOfTheArchive) {
  const auto data = fresh_dir();
  const auto jobs = *archive_dir(data);
  write_file(jobs / "a.tssjob.bak", "");
  write_file(jobs / "keep.tssjob", "");
  write_file(data / "outside.tssjob", "");
  std::filesystem::create_symlink(data / "outside.tssjob", jobs / "link.tssjob");

  // The extension is checked first, so a.TSSJOB is refused for its name although no such file
  // exists. The place comes next: ".." is resolved before the comparison, and a subfolder does not
  // count as the archive. Only gone.tssjob passes both and fails in the deletion itself.
  struct Case {
    std::filesystem::path path;
    std::string error;  // empty: deleted
  } cases[] = {
      {jobs / "a.tssjob.bak", "not a job file"},
      {jobs / "a.TSSJOB", "not a job file"},
      {data / "outside.tssjob", "not a job file of the archive"},
      {jobs / ".." / "outside.tssjob", "not a job file of the archive"},
      {jobs / "sub" / "x.tssjob", "not a job file of the archive"},
      {jobs / "gone.tssjob", "No such file or directory"},
      {jobs / "link.tssjob", ""},
      {jobs / "." / "keep.tssjob", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto deleted = delete_archived(data, c.path.string());
    if (c.error.empty()) {
      EXPECT_TRUE(deleted.has_value()) << deleted.error();
    } else {
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error(), c.error);
    }
  }
  // The refused file is all that remains, so the link and the file reached through "." are both
  // gone.
  EXPECT_EQ(names_in(jobs), std::vector<std::string>{"a.tssjob.bak"});
  EXPECT_TRUE(std::filesystem::exists(data / "outside.tssjob"));  // the link went, not its target
}

}  // namespace
}  // namespace tq::stores
