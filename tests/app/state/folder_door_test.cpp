// The next writer into a folder after a crash: a set whose commit a kill cut off (its journal
// complete, its first file renamed, the others staged) is whole again after whichever writer comes
// into the folder first, and after the next start; never half of it deleted as stale.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/quote.hpp"
#include "app/payloads/hotfolder.hpp"
#include "app/startup/setup.hpp"
#include "app/stores/file_text.hpp"
#include "core/export/output_file.hpp"
#include "core/job/job_file.hpp"
#include "tests/app/state/state_fixture.hpp"
#include "tests/support/crashed_set.hpp"
#include "tests/support/ended_process.hpp"

namespace tq::app {
namespace {

namespace fs = std::filesystem;

// Each case gets a temporary tree of its own holding the same cut-off set, lets one writer act,
// and then compares the folder's full contents with the finished set. Equality covers both
// directions: a member that is missing fails the case, and so does an entry left over.
TEST(FolderDoor, TheNextWriterIntoAFolderAfterACrashFindsTheWholeSet) {
  struct Case {
    std::string what;
    std::string file;  // what the writer adds to the folder (none: it adds nothing)
    std::function<bool(const fs::path& folder, const fs::path& root)> write;
  };
  const std::vector<Case> cases = {
      {"an export", "other.pdf",
       [](const fs::path& folder, const fs::path&) {
         (void)output::clean_output_folder(folder.string());
         // The set has to be committed by the writer itself: the return expression reaches
         // commit() only when write_output_file succeeded, and a failure of either makes the case
         // fail.
         files::FileSet set(folder);
         const std::string bytes = "%PDF other";
         const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
         return output::write_output_file((folder / "other.pdf").string(), data, &set).has_value() &&
                set.commit().has_value();
       }},
      {"a job save", "job.tssjob",
       [](const fs::path& folder, const fs::path&) {
         return job::write_job_zip(folder / "job.tssjob", job::JobManifest{}, {}).has_value();
       }},
      {"a CSV", "cost.csv",
       [](const fs::path& folder, const fs::path&) {
         return stores::write_file_text(folder / "cost.csv", "item,cost\n").has_value();
       }},
      {"a quote", "quote.pdf",
       [](const fs::path& folder, const fs::path&) {
         payloads::QuoteRequest req;
         req.shopName = "Shop";
         req.jobName = "Job";
         req.currency = "EUR";
         req.path = (folder / "quote.pdf").string();
         const auto written = export_quote_pdf(req);
         // The streamed error() is evaluated only when the expectation fails, so it is never read
         // from a result that holds a value.
         EXPECT_TRUE(written.has_value()) << written.error();
         return written.has_value();
       }},
      {"the next start", "",
       [](const fs::path& folder, const fs::path& root) {
         const AppConfig config = testing::config_in(root);
         fs::create_directories(config.data_dir);
         // The list of recent folders must be on disk before setup_app runs, one folder per line.
         // The data folder lies under "app", beside "out", so nothing written there shows up in
         // the comparison.
         tq::testing::put_file(config.data_dir / kRecentExportFoldersFile, folder.string() + "\n");
         return setup_app(config).has_value();
       }},
      {"the next start, as a hot folder's output folder", "",
       [](const fs::path& folder, const fs::path& root) {
         const AppConfig config = testing::config_in(root);
         fs::create_directories(config.data_dir);
         // No recent-folders file is written in this case, so the start can learn of the folder
         // only through the output path in hotfolders.json.
         const payloads::Hotfolder hot{"hf1", "Shop", (root / "watch").string(), folder.string(), "dtf", false};
         tq::testing::put_file(config.data_dir / "hotfolders.json", payloads::hotfolders_to_pretty_json({hot}));
         return setup_app(config).has_value();
       }},
  };
  const tq::testing::CrashedSet crashed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "out";
    fs::create_directories(folder);
    // The set is laid down under this host's name and the pid of a process that has ended, as a
    // writer killed on this machine would leave it.
    crashed.put(folder, files::WriterIdentity{files::this_writer().host, tq::testing::ended_pid()});
    // A failed writer ends the whole test here, so the later cases do not run.
    ASSERT_TRUE(c.write(folder, dir.path() / "app"));
    auto now = tq::testing::folder_texts(folder);
    // The writer's own file is checked for and then taken out, so that one expected value, the
    // crashed set in its new state, serves all cases.
    if (!c.file.empty()) {
      EXPECT_TRUE(now.contains(c.file));
      now.erase(c.file);
    }
    EXPECT_EQ(now, crashed.whole("new"));
  }
}

// A journal that may not be acted on is left as it is and logged once, however often its folder is
// settled.
TEST(FolderDoor, AJournalLeftAloneIsLoggedOnce) {
  testing::TempDir dir;
  const files::WriterIdentity killed{files::this_writer().host, tq::testing::ended_pid()};
  tq::testing::put_file(dir.path() / "junk.txt", "junk");
  const fs::path journal = dir.path() / tq::testing::journal_name(killed);
  // The journal pairs junk.txt with sheet1.pdf, but that name is not one the killed writer would
  // have given its staged file, which is the ground for the refusal.
  tq::testing::put_file(journal, tq::testing::journal_bytes({{"file", "junk.txt", "sheet1.pdf"}}));
  ExportFolders door;
  ::testing::internal::CaptureStderr();
  // Each of the three calls still reports the one refusal to its caller; only the log line is not
  // repeated.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(door.settle(dir.path()).refused.size(), 1u);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // The captured text is compared whole, so a second copy of the line would fail here.
  EXPECT_EQ(logged, fmt::format("tessaran: the file-set journal {} is left as it is: \"junk.txt\" is not its writer's "
                                "file for \"sheet1.pdf\"\n",
                                journal.string()));
  EXPECT_FALSE(fs::exists(dir.path() / "sheet1.pdf"));
  EXPECT_TRUE(fs::exists(journal));
}

}  // namespace
}  // namespace tq::app
