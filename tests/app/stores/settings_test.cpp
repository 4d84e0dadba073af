/*
 * Exercises the settings store from load through save to reload, with the JSON file as the second
 * witness beside the record in memory. Loading never writes in these tests and falls back to the
 * defaults when the file is absent or holds a bad value. Saving replaces the record as a whole, in
 * memory and on disk, and the two can differ after a failed write.
 */
#include "app/stores/settings.hpp"

#include <gtest/gtest.h>

#include "tests/app/stores/store_dir.hpp"

namespace tq::stores {
namespace {

using payloads::AppSettings;
using test::fresh_dir;
using test::read_file;
using test::write_file;

TEST(SettingsStore, FileContentsGiveTheseSettings) {
  AppSettings markup;
  markup.markupBp = 2500;
  struct Case {
    std::string file;
    AppSettings expected;
  } cases[] = {
      {"{}", AppSettings{}},
      {R"({"markupBp": 2500})", markup},
      {R"({"markupBp": 2500, "apiPort": 70000})", AppSettings{}},  // one bad key: the whole file
      {R"({"markupBp": 2500, "apiPort": -1})", AppSettings{}},
      {R"({"markupBp": "2500"})", AppSettings{}},
  };
  const auto path = fresh_dir() / "settings.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(path, c.file);
    EXPECT_EQ(snapshot_settings(load_settings_store(path)), c.expected);
    EXPECT_EQ(read_file(path), c.file);  // nothing is written at load
  }
  // The cases above use AppSettings{} to mean the defaults, which holds only while both sources
  // agree.
  EXPECT_EQ(AppSettings{}, payloads::default_settings());
  EXPECT_EQ(AppSettings{}.language, "en");
  EXPECT_EQ(AppSettings{}.units, "SI");
}

TEST(SettingsStore, SaveReplacesTheWholeRecord) {
  const auto path = fresh_dir() / "settings.json";
  write_file(path, R"({"markupBp": 2500, "apiToken": "t0k"})");
  auto store = load_settings_store(path);
  // Parsing fills the absent keys with defaults, so this is already a complete record.
  auto partial = payloads::settings_from_json(R"({"shopName": "X"})");
  ASSERT_TRUE(partial.has_value());
  ASSERT_TRUE(save_settings(store, *partial).has_value());

  AppSettings expected;
  expected.shopName = "X";
  // The markup of 2500 and the token from the old file are gone: nothing is merged from the
  // earlier record.
  EXPECT_EQ(get_settings(store), expected);
  EXPECT_EQ(load_settings_json(path), expected);
  EXPECT_EQ(read_file(path), payloads::settings_to_pretty_json(expected));
}

TEST(SettingsStore, EulaAcceptedOnlyAfterAcceptEula) {
  const auto dir = fresh_dir();
  auto store = load_settings_store(dir / "settings.json");
  EXPECT_FALSE(is_eula_accepted(store));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  ASSERT_TRUE(accept_eula(store).has_value());
  EXPECT_TRUE(is_eula_accepted(store));
  EXPECT_TRUE(load_settings_json(dir / "settings.json")->eulaAccepted);
}

TEST(SettingsStore, AFailedSaveStillChangesTheRecord) {
  const auto dir = fresh_dir();
  test::write_file(dir / "file", "");
  SettingsStore store(dir / "file" / "settings.json", AppSettings{});  // a file where the folder should be
  AppSettings changed;
  changed.webhookUrl = "https://example.invalid/hook";
  auto saved = save_settings(store, changed);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "settings.json: Not a directory");
  // The record changes although the write failed, so an error from save_settings doesn't mean the
  // old settings are still in force.
  EXPECT_EQ(get_settings(store), changed);
}

}  // namespace
}  // namespace tq::stores
