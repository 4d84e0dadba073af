// The setup step over a temporary data folder: which store files it reads and writes, and the
// store commands it registers answering through the dispatcher.
#include "app/startup/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/payloads/settings.hpp"
#include "app/state/app_state.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;

TEST(SetupApp, WritesTheBuiltInPresetsButNotTheDefaultSettings) {
  AppFixture f;
  EXPECT_TRUE(fs::exists(f.app->data_dir() / "presets.json"));
  EXPECT_FALSE(fs::exists(f.app->data_dir() / "settings.json"));
  EXPECT_FALSE(fs::exists(f.app->data_dir() / "history.json"));
  EXPECT_EQ(f.answer("get_settings"), "ok: " + payloads::settings_to_json(payloads::default_settings()));
  EXPECT_TRUE(f.answer("list_presets").starts_with("ok: [{\"id\":"));
  EXPECT_EQ(f.answer("list_history"), "ok: []");
  EXPECT_EQ(f.answer("list_archive"), "ok: []");
}

TEST(SetupApp, TheEulaFlagIsSavedForTheNextStart) {
  testing::TempDir dir;
  const AppConfig config = testing::config_in(dir.path());
  {
    auto app = setup_app(config);
    ASSERT_TRUE(app.has_value());
    InProcessTransport ipc(**app);
    EXPECT_EQ(ipc.call("is_eula_accepted").json, "false");
    EXPECT_EQ(ipc.call("accept_eula").json, "null");
    EXPECT_EQ(ipc.call("is_eula_accepted").json, "true");
  }
  auto again = setup_app(config);
  ASSERT_TRUE(again.has_value());
  InProcessTransport ipc(**again);
  EXPECT_EQ(ipc.call("is_eula_accepted").json, "true");
  // The job status starts absent at every start.
  EXPECT_FALSE(again.value()->state<AppState>()->job_status.lock()->has_value());
}

TEST(SetupApp, AnUnreadableSettingsFileGivesTheDefaults) {
  testing::TempDir dir;
  const AppConfig config = testing::config_in(dir.path());
  fs::create_directories(config.data_dir);
  std::ofstream(config.data_dir / "settings.json") << "{\"language\": 5";
  auto app = setup_app(config);
  ASSERT_TRUE(app.has_value());
  InProcessTransport ipc(**app);
  EXPECT_EQ(ipc.call("get_settings").json, payloads::settings_to_json(payloads::default_settings()));
}

}  // namespace
}  // namespace tq::app
