// The setup step over a temporary data folder: which store files it reads and writes, the store
// commands it registers answering through the dispatcher, and what a dead writer left there.
#include "app/startup/setup.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "app/payloads/settings.hpp"
#include "app/state/app_state.hpp"
#include "app/stores/archive.hpp"
#include "core/files/staged_file.hpp"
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

/// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(SetupApp, WhatADeadWriterLeftInTheDataFolderGoesAtTheStart) {
  testing::TempDir dir;
  const AppConfig config = testing::config_in(dir.path());
  const fs::path jobs = config.data_dir / stores::kArchiveFolder;
  ASSERT_TRUE(setup_app(config).has_value());  // a first run: the start after it writes nothing
  fs::create_directories(jobs);
  // A writer that ends halfway through its saves: its staging files stay behind, unlocked, under
  // its own process id.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    auto settings = files::StagedFile::create(config.data_dir / "settings.json");
    auto archived = files::StagedFile::create(jobs / "1_job.tssjob");
    const bool written = settings && archived && settings->write("{\"language\":") && archived->write("PK");
    ::_exit(written ? 0 : 1);  // no destructor runs: the files stay as a killed writer leaves them
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto part = [](const std::set<std::string>& names) {
    return std::ranges::count_if(names, [](const std::string& n) { return n.ends_with(".part"); });
  };
  ASSERT_EQ(part(names_in(config.data_dir)), 1);
  ASSERT_EQ(part(names_in(jobs)), 1);

  auto app = setup_app(config);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(part(names_in(config.data_dir)), 0);
  EXPECT_EQ(names_in(jobs), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(config.data_dir / "settings.json"));
}

}  // namespace
}  // namespace tq::app
