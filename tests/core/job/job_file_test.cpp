#include "core/job/job_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/files/staged_file.hpp"
#include "core/job/manifest_json.hpp"
#include "core/job/zip_archive.hpp"
#include "tests/core/job/zip_bytes.hpp"
#include "tests/support/hostile_files.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::job {
namespace {

using test::bytes_of;
using test::get16;
using test::get32;
using test::put16;
using test::put32;
using test::read_file;
using test::write_file;

image::SharedBytes shared(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

std::string text_of(const image::SharedBytes& bytes) { return {bytes->begin(), bytes->end()}; }

class JobArchive : public ::testing::Test {
 protected:
  // Tests call this many times and count on getting the same folder back within one test.
  std::filesystem::path dir() {
    return tq::testing::test_folder("job");
  }

  // An archive of raw entries, in the given order, as another ZIP tool may have made it.
  std::filesystem::path raw_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The name is fixed and the file is truncated on opening, so a second call in the same test
    // replaces the first archive. Entries are stored uncompressed, which keeps their bytes
    // readable in the file and lets tests work out where to damage them.
    const auto path = dir() / "raw.tssjob";
    ZipOutputFile out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ZipWriter zip(out);
    for (const auto& [name, data] : entries) {
      EXPECT_TRUE(zip.add(name, bytes_of(data), ZipMethod::Stored).has_value());
    }
    // Finishing writes the central directory, so it has to come before the file is closed.
    EXPECT_TRUE(zip.finish().has_value());
    EXPECT_TRUE(out.close().has_value());
    return path;
  }
};

// Stand-in manifest text for the archive layer: "v{version}", then " {sourceHash}" per artwork.
std::expected<JobManifest, std::string> parse_stand_in(std::string_view text) {
  if (!text.starts_with('v')) return std::unexpected(std::string("expected value at line 1 column 1"));
  JobManifest manifest;
  auto blank = text.find(' ');
  // The count runs one past the digits and takes in the blank, where the number parser stops.
  // Digits must follow the v, since std::stoul throws without them. For example, "v1 abc123 empty"
  // gives version 1 and artworks a1 and a2 with the hashes abc123 and empty.
  manifest.schemaVersion = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(1, blank))));
  while (blank != std::string_view::npos) {
    const auto next = text.find(' ', blank + 1);
    Artwork artwork;
    artwork.id = fmt::format("a{}", manifest.artworks.size() + 1);
    artwork.sourceHash = std::string(text.substr(blank + 1, next == std::string_view::npos ? next : next - blank - 1));
    manifest.artworks.push_back(artwork);
    blank = next;
  }
  return manifest;
}

std::string read_error(const std::filesystem::path& path) {
  auto job = detail::read_job_archive(path, parse_stand_in);
  return job ? std::string("ok") : job_file_error_message(job.error());
}

TEST_F(JobArchive, RoundTripKeepsEveryAssetByteForByte) {
  const auto path = dir() / "job.tssjob";
  std::string binary;
  // Since 7 is odd, the pattern runs through all 256 byte values, NUL and line ends included, and
  // 70000 bytes is more than a 16-bit length can hold.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 7));
  // No artwork names vec:abc123 itself; it comes back because it belongs to the hash abc123. The
  // zero-length asset must come back as an entry too, not vanish.
  JobAssets assets{{"abc123", shared(binary)}, {"vec:abc123", shared("<svg/>")}, {"empty", shared("")}};
  ASSERT_TRUE(detail::write_job_archive(path, "v1 abc123 empty", assets).has_value());

  auto job = detail::read_job_archive(path, parse_stand_in);
  ASSERT_TRUE(job.has_value()) << job_file_error_message(job.error());
  EXPECT_EQ(job->manifest.schemaVersion, 1u);
  ASSERT_EQ(job->assets.size(), 3u);
  for (const auto& [key, bytes] : assets) EXPECT_EQ(text_of(job->assets.at(key)), text_of(bytes)) << key;

  // Nothing but the archive itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

TEST_F(JobArchive, ReadingFailsWithTheTextOfEachCase) {
  const auto good = [&](std::string manifest) { return raw_archive({{"manifest.json", manifest}, {"assets/k", "x"}}); };
  struct Case {
    const char* name;
    // A function rather than a path, because the cases share raw.tssjob: each archive has to be
    // made just before it is read, or a later case would overwrite it.
    std::function<std::filesystem::path()> make;
    std::string text;  // exact, or a prefix when it ends in ':'
  };
  const Case cases[] = {
      {"readable", [&] { return good("v1"); }, "ok"},
      {"version 0", [&] { return good("v0"); }, "ok"},
      {"no manifest", [&] { return raw_archive({{"assets/k", "x"}}); },
       "corrupt job file: manifest.json missing: specified file not found in archive"},
      {"manifest name in other case", [&] { return raw_archive({{"Manifest.json", "v1"}}); },
       "corrupt job file: manifest.json missing: specified file not found in archive"},
      {"bad manifest text", [&] { return good("{"); }, "corrupt job file: expected value at line 1 column 1"},
      {"missing path", [&] { return dir() / "nowhere.tssjob"; }, "io: No such file or directory"},
      {"a folder", [&] { return dir(); }, "io: " + dir().string() + ": not a regular file (a folder)"},
      {"not a zip",
       [&] {
         write_file(dir() / "plain.txt", {'h', 'i'});
         return dir() / "plain.txt";
       },
       "corrupt job file: invalid Zip archive:"},
      {"truncated",
       [&] {
         const auto path = good("v1");
         auto raw = read_file(path);
         // The end record takes 22 bytes, so cutting 30 removes it whole along with the last 8
         // bytes of the central directory.
         raw.resize(raw.size() - 30);
         write_file(path, raw);
         return path;
       },
       "corrupt job file: invalid Zip archive:"},
      {"bad asset crc",
       [&] {
         const auto path = raw_archive({{"manifest.json", "v1 k"}, {"assets/k", "xyz"}});
         auto raw = read_file(path);
         // Counting back 22 bytes for the end record, 46 for each of the two central headers, and
         // 13 and 8 for the two names leads to the start of the central directory; the 2 then
         // lands inside the stored data. Flipping a bit there leaves every length right, so the
         // checksum alone can tell. The count changes with any entry name or extra field.
         raw[raw.size() - 22 - 2 * 46 - 13 - 8 - 2] ^= 1;  // last byte of the asset's data
         write_file(path, raw);
         return path;
       },
       "corrupt job file: Invalid checksum"},
      {"bad crc of an asset no artwork uses",
       [&] {
         const auto path = raw_archive({{"manifest.json", "v1 other"}, {"assets/k", "xyz"}});
         auto raw = read_file(path);
         // The same damage goes unnoticed here because no artwork uses k, so its data is never
         // read. The hash other has no entry at all, and that is no error either.
         raw[raw.size() - 22 - 2 * 46 - 13 - 8 - 2] ^= 1;
         write_file(path, raw);
         return path;
       },
       "ok"},
      {"unsupported schema reads no asset",
       [&] {
         const auto path = raw_archive({{"manifest.json", "v2"}, {"assets/k", "xyz"}});
         auto raw = read_file(path);
         raw[raw.size() - 22 - 2 * 46 - 13 - 8 - 2] ^= 1;
         write_file(path, raw);
         return path;
       },
       "unsupported schema version 2 (max 1)"},
      {"encrypted entry that is no asset",
       [&] {
         const auto path = raw_archive({{"manifest.json", "v1"}, {"notes.txt", "n"}});
         auto raw = read_file(path);
         // Offset 16 of the end record holds where the central directory starts. Skipping the
         // first header and its 13-byte name reaches the header of notes.txt, whose flags sit at
         // offset 8; bit 0 marks the entry as encrypted. The archive is refused even though
         // nothing would read that entry.
         const std::size_t central = get32(raw, raw.size() - 22 + 16);
         put16(raw, central + 46 + 13 + 8, 1);
         write_file(path, raw);
         return path;
       },
       "corrupt job file: unsupported Zip archive:"},
      {"damaged data of an entry that is not read",
       [&] {
         const auto path = raw_archive({{"manifest.json", "v1"}, {"notes.txt", "n"}});
         auto raw = read_file(path);
         raw[raw.size() - 22 - 46 - 13 - 46 - 9 - 1] ^= 1;
         write_file(path, raw);
         return path;
       },
       "ok"},
      {"hash with a slash", [&] { return good("v1 ../x"); }, "corrupt job file: artwork `a1`"},
      {"hash with a backslash", [&] { return good("v1 a\\b"); }, "corrupt job file: artwork `a1`"},
      {"hash with a leading dot", [&] { return good("v1 .hidden"); }, "corrupt job file: artwork `a1`"},
      {"hash with two dots", [&] { return good("v1 a..b"); }, "corrupt job file: artwork `a1`"},
      {"hash with a NUL", [&] { return good(std::string("v1 a\0b", 6)); }, "corrupt job file: artwork `a1`"},
      {"hash made by the system",
       [&] { return good("v1 3f2a9c0d4e5b6a7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7-clean2"); }, "ok"},
      {"sample id as hash", [&] { return good("v1 sample-star"); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = read_error(c.make());
    const std::string want = c.text;
    // A closing backtick marks a prefix as well: the hash cases check which artwork is blamed and
    // leave the rest of the message open.
    if (want.ends_with(':') || want.ends_with('`')) {
      EXPECT_TRUE(text.starts_with(want)) << text;
    } else {
      EXPECT_EQ(text, want);
    }
  }
}

TEST_F(JobArchive, AssetKeysComeFromEntryNames) {
  // The key is what follows "assets/". Were the slash not required, assetsX would give the key X,
  // which an artwork does use, and a fourth asset would appear. The manifest is found in the
  // middle of the archive, vec:h is loaded although there is no assets/h, and of two entries with
  // one name the later wins.
  const auto path = raw_archive({{"assets/ab", "1"},
                                 {"assets/vec:h", "v"},
                                 {"assets/unused", "u"},
                                 {"assetsX", "2"},
                                 {"asset", "3"},
                                 {"manifest.json", "v1 ab h dup X"},
                                 {"assets/dup", "first"},
                                 {"assets/dup", "second"}});
  auto job = detail::read_job_archive(path, parse_stand_in);
  ASSERT_TRUE(job.has_value()) << job_file_error_message(job.error());
  ASSERT_EQ(job->assets.size(), 3u);  // only what the artworks use
  EXPECT_EQ(text_of(job->assets.at("ab")), "1");
  EXPECT_EQ(text_of(job->assets.at("vec:h")), "v");
  EXPECT_EQ(text_of(job->assets.at("dup")), "second");
}

// Entries that inflate past what they may hold: refused by their declared size before any of
// their data is inflated, or never inflated at all when no artwork uses them.
TEST_F(JobArchive, EntriesAreInflatedOnlyWhenUsedAndWithinTheirLimits) {
  // The count is in MiB: 3072 of them make the 3221225472 bytes named in the messages, three times
  // the 1 GiB limit for an asset. The 1024 MiB of spaces likewise exceed the 64 MiB limit for a
  // manifest.
  const tq::test::Inflating gib3 = tq::test::repeated_deflate(0, 3072);  // 3 GiB of zeros in about 3 MB
  const tq::test::Inflating spaces = tq::test::repeated_deflate(' ', 1024);
  struct Case {
    const char* name;
    std::vector<tq::test::ZipRawEntry> entries;
    std::string text;
  };
  const Case cases[] = {
      {"unused 3 GiB asset", {tq::test::stored_entry("manifest.json", "v1 h"), tq::test::stored_entry("assets/h", "x"),
                              tq::test::deflated_entry("assets/unused", gib3)}, "ok"},
      {"used 3 GiB asset", {tq::test::stored_entry("manifest.json", "v1 h"), tq::test::deflated_entry("assets/h", gib3)},
       "corrupt job file: big.tssjob: assets/h inflates to 3221225472 bytes, more than the 1 GiB an embedded source may hold"},
      {"used 3 GiB vector source", {tq::test::stored_entry("manifest.json", "v1 h"), tq::test::deflated_entry("assets/vec:h", gib3)},
       "corrupt job file: big.tssjob: assets/vec:h inflates to 3221225472 bytes, more than the 1 GiB an embedded source may hold"},
      {"manifest of 1 GiB of spaces", {tq::test::deflated_entry("manifest.json", spaces)},
       "corrupt job file: big.tssjob: manifest.json inflates to 1073741824 bytes, more than the 64 MiB a manifest may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir() / "big.tssjob";
    write_file(path, tq::test::zip_of(c.entries));
    EXPECT_EQ(read_error(path), c.text);
  }
  // A manifest that declares less than it inflates to stops at its declared size.
  tq::test::ZipRawEntry lying = tq::test::deflated_entry("manifest.json", spaces);
  // A declared 1000 bytes passes the limit on the declared size, so it is the check made while
  // inflating that has to stop this one.
  lying.size = 1000;
  write_file(dir() / "big.tssjob", tq::test::zip_of({lying}));
  EXPECT_EQ(read_error(dir() / "big.tssjob"), "corrupt job file: entry data is longer than its declared size");
}

TEST_F(JobArchive, WritingIntoAMissingFolderCreatesNothing) {
  auto written = detail::write_job_archive(dir() / "no" / "job.tssjob", "v1", {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(job_file_error_message(written.error()), "io: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir() / "no"));
}

TEST_F(JobArchive, AFailedSaveKeepsTheJobFileAlreadyThere) {
  const auto path = dir() / "job.tssjob";
  ASSERT_TRUE(detail::write_job_archive(path, "v1", {{"old", shared("old bytes")}}).has_value());
  const auto before = read_file(path);

  // Let the file system refuse the write part-way: files may grow to 64 KiB only.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Going over the limit normally kills the process with SIGXFSZ; with that signal ignored, the
  // write fails with "File too large" instead. Just the soft limit is lowered, so it can be raised
  // again without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The failure depends on assets being written uncompressed: 1 MiB of a single letter would
  // deflate to about 1 KiB and fit under the limit.
  auto written = detail::write_job_archive(path, "v1", {{"new", shared(std::string(1 << 20, 'n'))}});
  // Restored before any assertion, since a failing ASSERT leaves the function and the limit would
  // stay on for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &saved);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(job_file_error_message(written.error()), "io: File too large");
  EXPECT_EQ(read_file(path), before);
  // The failed save must also have removed its own staging file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

// A save killed midway over an existing job leaves that job whole and its staging file beside
// it; the next save into the folder clears the staging file.
TEST_F(JobArchive, AKilledSaveLeavesTheOldJobAndTheNextSaveClearsItsTemporaryFile) {
  const auto folder = dir() / "killed";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto path = folder / "job.tssjob";
  ASSERT_TRUE(detail::write_job_archive(path, "v1", {{"old", shared("old bytes")}}).has_value());
  const auto before = read_file(path);
  // 64 MiB keeps the child writing long enough for the parent to see its staging file.
  const JobAssets big{{"new", shared(std::string(64 << 20, 'n'))}};

  bool caught = false;
  for (int round = 0; round < 20 && !caught; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffered output it inherited from the test process.
    if (child == 0) ::_exit(detail::write_job_archive(path, "v1", big).has_value() ? 0 : 1);
    // Kill it once its staging file is there (or find that it finished first and try again).
    while (!caught) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The staging file's name carries the process id of its writer, which tells this child's
        // file from any other.
        if (files::part_file_pid(entry.path().filename().string()) == child) caught = true;
      }
      // If the child has already finished, this reaps it and the round ends uncaught. When it was
      // caught, the wait is skipped and the child is left for the kill and blocking wait below, so
      // it is reaped once either way.
      if (caught || ::waitpid(child, nullptr, WNOHANG) == child) break;
    }
    if (caught) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      // The child is dead by now, so the file can no longer change between this look and the
      // checks after the loop.
      if (read_file(path) != before) caught = false;  // the rename came first: not a kill midway
    }
    if (!caught) {
      // Puts the old job back for the next round. Later rounds still compare with the bytes read
      // at the start, which works because the same content saves to the same bytes.
      ASSERT_TRUE(detail::write_job_archive(path, "v1", {{"old", shared("old bytes")}}).has_value());
    }
  }
  ASSERT_TRUE(caught) << "no save was caught midway";
  // The two files are the untouched job and the staging file the killed child left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);

  ASSERT_TRUE(detail::write_job_archive(path, "v1", {{"later", shared("later bytes")}}).has_value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_EQ(read_error(path), "ok");
}

JobManifest example_manifest() {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/examples/manifest.json", std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  // If the example cannot be opened, the text is empty, the expectation fails and a default
  // manifest is returned, so callers should check for artworks before using the first.
  auto manifest = read_manifest_text(buf.str());
  EXPECT_TRUE(manifest.has_value());
  return manifest.value_or(JobManifest{});
}

TEST_F(JobArchive, SaveAndLoadKeepTheManifestAndTheAssets) {
  JobManifest manifest = example_manifest();
  // Quotes, a backslash, a tab and a two-byte UTF-8 letter have to survive the escaping in the
  // JSON text.
  manifest.jobName = "Order \"7\" \\ tab\there \xc3\xa9";
  const auto path = dir() / "job.tssjob";
  ASSERT_FALSE(manifest.artworks.empty());
  const std::string hash = manifest.artworks[0].sourceHash;
  const JobAssets assets{{hash, shared("png bytes")}, {"vec:" + hash, shared("%PDF-1.7")}, {"abc", shared("unused")}};
  ASSERT_TRUE(write_job_zip(path, manifest, assets).has_value());

  auto job = read_job_zip(path);
  ASSERT_TRUE(job.has_value()) << job_file_error_message(job.error());
  EXPECT_EQ(job->manifest, manifest);
  // Of the three assets, abc does not come back because no artwork uses it.
  ASSERT_EQ(job->assets.size(), 2u);
  EXPECT_EQ(text_of(job->assets.at("vec:" + hash)), "%PDF-1.7");

  // The stored manifest is the indented text, deflated.
  ZipReader zip = ZipReader::open(::open(path.c_str(), O_RDONLY)).value();
  ASSERT_EQ(zip.entries().at(0).name, "manifest.json");
  // Method 8 is deflate.
  EXPECT_EQ(zip.entries()[0].method, 8u);
  const auto stored = zip.read_entry(0).value();
  EXPECT_EQ(std::string(stored.begin(), stored.end()), manifest_file_text(manifest));

  // A second save over the first gives the same bytes.
  const auto first = read_file(path);
  // A time of saving stored in the archive could break this equality.
  ASSERT_TRUE(write_job_zip(path, manifest, assets).has_value());
  EXPECT_EQ(read_file(path), first);
}

TEST_F(JobArchive, TheVersionIsLookedAtAfterTheWholeManifestIsRead) {
  const auto with_manifest = [&](const std::string& text) {
    const auto path = raw_archive({{"manifest.json", text}});
    auto job = read_job_zip(path);
    return job ? std::string("ok") : job_file_error_message(job.error());
  };
  // Everything after the version field, on one line, so that error columns can be counted. Each
  // opening such as {"schemaVersion":1, is 19 characters long.
  const std::string rest =
      R"("preset":{"id":"p","name":"P","printMode":"dtf","widthUm":1,"marginUm":0,"gutterUm":0,"bleedUm":0,)"
      R"("exportDpi":300,"costModel":"perMeter","costValue":0,"currency":"EUR","rollLengthStepUm":0},)"
      R"("items":[],"artworks":[]})";
  EXPECT_EQ(with_manifest(R"({"schemaVersion":0,)" + rest), "ok");
  EXPECT_EQ(with_manifest(R"({"schemaVersion":2,)" + rest), "unsupported schema version 2 (max 1)");
  // The missing field is reported rather than version 2, because the manifest is read in full
  // first. Column 44 is the closing brace, where it becomes certain that preset is absent.
  EXPECT_EQ(with_manifest(R"({"schemaVersion":2,"items":[],"artworks":[]})"),
            "corrupt job file: missing field `preset` at line 1 column 44");
  EXPECT_EQ(with_manifest(R"({"schemaVersion":-1,)" + rest),
            "corrupt job file: invalid value: integer `-1`, expected u32 at line 1 column 19");
  // The blank and the x follow the complete object, so the x stands two columns after its end.
  EXPECT_EQ(with_manifest(R"({"schemaVersion":1,)" + rest + " x"),
            "corrupt job file: trailing characters at line 1 column " + std::to_string(19 + rest.size() + 2));
  // A UTF-8 byte order mark is not skipped but refused as an unexpected start of the text.
  EXPECT_TRUE(with_manifest("\xef\xbb\xbf{}").starts_with("corrupt job file: expected value at line 1")) ;
}

}  // namespace
}  // namespace tq::job
