// Hot folders in the running application: the watcher started by the setup step with a short scan
// period, the store commands and the page's answer to "hotfolder-pdf" through the command surface.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "app/payloads/presets.hpp"
#include "app/shell/in_process.hpp"
#include "app/startup/setup.hpp"
#include "core/base64/base64.hpp"
#include "core/json/json.hpp"
#include "tests/app/automation/hotfolder/hotfolder_fixtures.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::automation {
namespace {

using namespace testing;
using app::InProcessTransport;

/// An App whose watcher passes every 20 ms and offers an unanswered PDF again after `reoffer`,
/// with small_preset stored and a hot folder on `watch` saved through upsert_hotfolder.
struct LiveApp {
  // Declared first because watch and out are built from it, and destroyed last, so the folders
  // outlive the application using them.
  app::testing::TempDir dir;
  fs::path watch = dir.path() / "watch";
  fs::path out = dir.path() / "out";
  std::unique_ptr<app::App> app;
  std::unique_ptr<InProcessTransport> ipc;

  // The long default keeps a PDF from being offered twice in tests that are not about the repeat.
  explicit LiveApp(std::chrono::milliseconds reoffer = std::chrono::minutes(10)) {
    auto config = app::testing::config_in(dir.path());
    config.hotfolder_scan_period = std::chrono::milliseconds(20);
    config.hotfolder_pdf_reoffer = reoffer;
    fs::create_directories(config.data_dir);
    fs::create_directories(watch);
    // The folders and presets have to be on disk before setup_app() starts the application on
    // them.
    write_file(config.data_dir / "presets.json", payloads::presets_to_pretty_json({small_preset()}));
    auto made = app::setup_app(config);
    // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(made.has_value());
    app = std::move(*made);
    ipc = std::make_unique<InProcessTransport>(*app);
  }
  ~LiveApp() {
    // The transport was built on *app, so it goes before the App does.
    ipc.reset();
    app.reset();
  }

  // The paths go through the JSON writer for quoting and escaping. Key order matters too: the
  // store test compares this text character by character with the command's answer.
  std::string folder_json() const {
    return fmt::format(R"({{"id":"hf1","name":"Shop","watchDir":{},"outDir":{},"presetId":"dtf","enabled":true}})",
                       json::to_compact(watch.string()), json::to_compact(out.string()));
  }
  // Payloads of the events with this name so far, in the order they were recorded.
  std::vector<std::string> of(std::string_view name) const {
    std::vector<std::string> got;
    for (const auto& e : ipc->events()) {
      if (e.name == name) got.push_back(e.json);
    }
    return got;
  }
};

TEST(HotfolderInTheApp, StoreCommandsAnswerTheWholeList) {
  LiveApp live;
  EXPECT_EQ(live.ipc->call("list_hotfolders").json, "[]");
  const auto up = live.ipc->call("upsert_hotfolder", fmt::format(R"({{"hotfolder":{}}})", live.folder_json()));
  ASSERT_TRUE(up.ok) << up.json;
  EXPECT_EQ(up.json, "[" + live.folder_json() + "]");
  EXPECT_EQ(live.ipc->call("list_hotfolders").json, up.json);
  // Has every key of folder_json() except "enabled", so the command must refuse it.
  const auto incomplete = live.ipc->call("upsert_hotfolder", R"({"hotfolder":{"id":"x","name":"x","watchDir":"w","outDir":"o","presetId":"p"}})");
  EXPECT_FALSE(incomplete.ok);
  EXPECT_EQ(live.ipc->call("delete_hotfolder", R"({"id":"hf1"})").json, "[]");
  // Deleting an id that is already gone is no error and answers the same empty list.
  EXPECT_EQ(live.ipc->call("delete_hotfolder", R"({"id":"hf1"})").json, "[]");
}

TEST(HotfolderInTheApp, AnImageDroppedIntoTheWatchFolderIsExportedAndMovedToDone) {
  LiveApp live;
  ASSERT_TRUE(live.ipc->call("upsert_hotfolder", fmt::format(R"({{"hotfolder":{}}})", live.folder_json())).ok);
  // Written under another name and then renamed, so a watcher passing every 20 ms cannot meet a
  // half-written PNG under its final name.
  write_file(live.watch / "logo_x3.png.tmp", png_file());
  fs::rename(live.watch / "logo_x3.png.tmp", live.watch / "logo_x3.png");
  ASSERT_TRUE(eventually([&] { return !live.of("hotfolder-log").empty(); }));
  const std::string input = (live.watch / "logo_x3.png").string();
  EXPECT_EQ(live.of("hotfolder-log")[0], json::to_compact("[Shop] " + input + " → 2 file(s)"));
  // Polled separately, since the log entry does not show that the move has already happened.
  EXPECT_TRUE(eventually([&] { return fs::exists(live.watch / "done" / "logo_x3.png"); }));
  // The default pattern "{job}_{date}-{time}": one PDF and the preview beside it.
  const auto files = names_in(live.out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].starts_with("logo_x3_") && files[0].ends_with("_DTF_preview.png")) << files[0];
  EXPECT_TRUE(files[1].ends_with("_DTF_seg01_72.pdf")) << files[1];
}

TEST(HotfolderInTheApp, APdfIsOfferedOncePerReofferTimeUntilAnswered) {
  using Clock = std::chrono::steady_clock;
  // Fifteen scan periods of 20 ms, so an offer made again on each pass would come far too early
  // and fail the time check.
  const auto reoffer = std::chrono::milliseconds(300);
  LiveApp live(reoffer);
  // The offers' times are taken as they are emitted, which a busy machine may do late (the first
  // later than the second), so the second is measured from a moment before the PDF existed: the
  // first offer's own time cannot come before that.
  std::mutex offers_mutex;
  std::vector<Clock::time_point> offered;
  // Subscribed before the hot folder is saved, so the first offer cannot be missed. The callback
  // may run on another thread than the test, hence the lock round the vector.
  const int listener = live.app->events().subscribe([&](const std::string& event, const std::string&) {
    if (event != "hotfolder-pdf") return;
    const std::lock_guard lock(offers_mutex);
    offered.push_back(Clock::now());
  });
  ASSERT_TRUE(live.ipc->call("upsert_hotfolder", fmt::format(R"({{"hotfolder":{}}})", live.folder_json())).ok);
  const auto before_the_pdf = Clock::now();
  write_file(live.watch / "doc.pdf", pdf_file());
  const std::string path = (live.watch / "doc.pdf").string();
  const std::string offer = json::to_compact(HotfolderPdfEvent{"hf1", path});

  ASSERT_TRUE(eventually([&] { return live.of("hotfolder-pdf").size() == 2; }));
  // The listener refers to offered and its mutex, which are destroyed before live; left
  // subscribed, it could write to them after they are gone.
  live.app->events().unsubscribe(listener);
  {
    const std::lock_guard lock(offers_mutex);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_GE(offered[1] - before_the_pdf, reoffer);
  }
  // The repeated offer must carry exactly the same folder id and path as the first.
  EXPECT_EQ(live.of("hotfolder-pdf"), (std::vector<std::string>{offer, offer}));

  const std::string page = base64::encode(png_file(40, 20));
  // Plays the page's part: one rendered page as base64 PNG with its size in millimetres, and no
  // error.
  const std::string args = fmt::format(R"({{"hfId":"hf1","path":{},"pages":[{{"pngB64":"{}","widthMm":20,"heightMm":10}}],"error":null}})",
                                       json::to_compact(path), page);
  const auto answered = live.ipc->call("hotfolder_process_pdf", args);
  ASSERT_TRUE(answered.ok) << answered.json;
  EXPECT_EQ(answered.json, "null");
  // Checked without waiting: the file has to be in "done" by the time the command answers.
  EXPECT_TRUE(fs::exists(live.watch / "done" / "doc.pdf"));
  EXPECT_EQ(live.of("hotfolder-log").back(), json::to_compact("[Shop] " + path + " → 2 file(s)"));
  const auto again = live.ipc->call("hotfolder_process_pdf", args);
  // The first answer used up the pending entry, so the same arguments are now refused.
  EXPECT_EQ(InProcessTransport::rejection(again), "not a pending hot-folder PDF: " + path);
}

TEST(HotfolderInTheApp, AnswersForAnUnknownPathAreRefused) {
  LiveApp live;
  // This path was never offered, so the command must reject it by name, even with a well-formed
  // body.
  const auto r = live.ipc->call("hotfolder_process_pdf", R"({"hfId":"hf1","path":"/etc/passwd","pages":[]})");
  EXPECT_EQ(InProcessTransport::rejection(r), "not a pending hot-folder PDF: /etc/passwd");
  // Lacks "pages", so only the failure is checked, not its wording.
  const auto unread = live.ipc->call("hotfolder_process_pdf", R"({"hfId":"hf1","path":"/x.pdf"})");
  EXPECT_FALSE(unread.ok);
}

}  // namespace
}  // namespace tq::automation
