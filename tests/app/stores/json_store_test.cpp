#include "app/stores/json_store.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/stores/history.hpp"
#include "app/stores/presets.hpp"
#include "app/stores/settings.hpp"
#include "app/stores/stores.hpp"
#include "core/files/staged_file.hpp"
#include "tests/app/stores/store_dir.hpp"
#include "tests/support/ended_process.hpp"

namespace tq::stores {
namespace {

using payloads::AppSettings;
using payloads::HistoryRecord;
using payloads::Hotfolder;
using test::fresh_dir;
using test::mode_of;
using test::names_in;
using test::read_file;
using test::write_file;

HistoryRecord record(std::int64_t ts, std::string job = "job") {
  return HistoryRecord{ts, std::move(job), "DTF roll 560 mm", 1, 1000000, 560000000000, 0.25, 1999, "EUR"};
}

// What a store holds after loading, as the store's own pretty text, so that one table covers all
// four content types.
struct StoreCase {
  std::string name;
  std::string file;
  std::function<std::string(const std::filesystem::path&)> load;       // the loaded content as text
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> change;  // one change
  std::string whenNothingRead;  // the content's text when the file gives nothing
  std::string valid;            // a file that reads
  std::string validRead;        // its content's text
};

std::vector<StoreCase> store_cases() {
  const Hotfolder folder{"hf-1", "Shirts", "/in", "/out", "builtin-dtf-560", true};
  return {
      {"settings", "settings.json",
       [](const auto& p) { return payloads::settings_to_pretty_json(load_settings_store(p).copy()); },
       [](const auto& p) -> std::expected<void, std::string> { auto s = load_settings_store(p); return accept_eula(s); },
       payloads::settings_to_pretty_json(payloads::default_settings()), R"({"markupBp": 2500, "unknown": [1]})",
       [] { AppSettings s; s.markupBp = 2500; return payloads::settings_to_pretty_json(s); }()},
      {"presets", "presets.json",
       [](const auto& p) { return payloads::presets_to_pretty_json(load_preset_store(p).copy()); },
       [](const auto& p) -> std::expected<void, std::string> {
         auto s = load_preset_store(p);
         if (auto list = preset_delete(s, "none"); !list) return std::unexpected(list.error());
         return {};
       },
       payloads::presets_to_pretty_json(builtin_presets()), payloads::presets_to_pretty_json({builtin_presets()[2]}),
       payloads::presets_to_pretty_json({builtin_presets()[2]})},
      {"history", "history.json",
       [](const auto& p) { return payloads::history_to_pretty_json(load_history_store(p).copy()); },
       [](const auto& p) -> std::expected<void, std::string> { auto s = load_history_store(p); return add_history(s, record(9)); },
       "[]", payloads::history_to_pretty_json({record(1)}), payloads::history_to_pretty_json({record(1)})},
      {"hotfolders", "hotfolders.json",
       [](const auto& p) { return payloads::hotfolders_to_pretty_json(load_hotfolder_store(p).copy()); },
       [folder](const auto& p) -> std::expected<void, std::string> {
         auto s = load_hotfolder_store(p);
         return s.change([&](std::vector<Hotfolder>& list) { list.push_back(folder); });
       },
       "[]", payloads::hotfolders_to_pretty_json({folder}), payloads::hotfolders_to_pretty_json({folder})},
  };
}

TEST(JsonStores, MissingUnreadableAndValidFiles) {
  for (const StoreCase& c : store_cases()) {
    SCOPED_TRACE(c.name);
    const auto dir = fresh_dir() / c.name;
    std::filesystem::create_directories(dir);
    const auto path = dir / c.file;

    // Missing: the defaults (only the presets write theirs at once).
    EXPECT_EQ(c.load(path), c.whenNothingRead);
    EXPECT_EQ(std::filesystem::exists(path), c.name == "presets");
    std::filesystem::remove(path);

    // An empty file is as good as missing and is not kept aside.
    write_file(path, "");
    EXPECT_EQ(c.load(path), c.whenNothingRead);
    std::filesystem::remove(path);

    // Unreadable (not JSON, one bad entry, wrong shape): defaults, the file untouched at load, and
    // set aside under its own name before the first write replaces it.
    for (std::string bad : {"{not json", R"([{"ts": 1}])", "42"}) {
      SCOPED_TRACE(bad);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      write_file(path, bad);
      EXPECT_EQ(c.load(path), c.whenNothingRead);
      EXPECT_EQ(read_file(path), bad);
      ASSERT_TRUE(c.change(path).has_value());
      const auto names = names_in(dir);
      ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
      EXPECT_EQ(names[0], c.file);
      EXPECT_TRUE(names[1].starts_with(c.file + ".unreadable-")) << names[1];
      EXPECT_EQ(read_file(dir / names[1]), bad);
      // The new file reads: a further load and change sets nothing else aside.
      ASSERT_TRUE(c.change(path).has_value());
      EXPECT_EQ(names_in(dir).size(), 2u);
    }

    // Valid: its content; unknown keys are read past.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_file(path, c.valid);
    EXPECT_EQ(c.load(path), c.validRead);
    EXPECT_EQ(read_file(path), c.valid);
  }
}

TEST(JsonStores, SavingCreatesTheFolderPrivateAndLeavesNoTemporaryFile) {
  const auto data = fresh_dir() / "new" / "Tessaran";
  auto settings = load_settings_store(data / "settings.json");
  // A staging file left by a crashed writer of this machine: the next save clears it.
  ASSERT_TRUE(accept_eula(settings).has_value());
  const files::WriterIdentity crashed{files::this_writer().host, testing::ended_pid()};
  const std::string left = files::part_file_name("settings.json", crashed, 1);
  write_file(data / left, "old");
  ASSERT_TRUE(accept_eula(settings).has_value());

  EXPECT_EQ(names_in(data), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data.parent_path()), 0700u);
  EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
  EXPECT_TRUE(load_settings_json(data / "settings.json")->eulaAccepted);

  // The other stores hold no secret: the usual mode.
  auto history = load_history_store(data / "history.json");
  ASSERT_TRUE(add_history(history, record(1)).has_value());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(data / "history.json"), 0666u & ~mask);
}

TEST(JsonStores, AFailedWriteKeepsTheChangeInMemoryAndLeavesNoTemporaryFile) {
  const auto dir = fresh_dir();
  HistoryStore store(dir / "history.json", {record(1)});
  std::filesystem::create_directories(dir / "history.json" / "in the way");  // the rename cannot replace it

  auto added = add_history(store, record(2));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), "history.json: Is a directory");
  EXPECT_EQ(list_history(store).size(), 2u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});

  std::filesystem::remove_all(dir / "history.json");
  ASSERT_TRUE(add_history(store, record(3)).has_value());
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});
  EXPECT_EQ(load_json<std::vector<HistoryRecord>>(dir / "history.json")->size(), 3u);
}

TEST(JsonStores, AFileThatCannotBeSetAsideIsNotOverwritten) {
  // A name so long that no longer name fits beside it: the rename aside fails.
  const auto path = fresh_dir() / (std::string(240, 'h') + ".json");
  write_file(path, "{broken");
  auto store = load_history_store(path);
  auto added = add_history(store, record(1));
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(added.error().starts_with("cannot set aside the unreadable hhh")) << added.error();
  EXPECT_EQ(read_file(path), "{broken");
  EXPECT_EQ(list_history(store).size(), 1u);
}

// A writer killed at any moment leaves the old or the new content, never a mix or a part.
TEST(JsonStores, AKilledSaveLeavesTheOldOrTheNewFile) {
  const auto path = fresh_dir() / "history.json";
  std::vector<HistoryRecord> a(3000, record(1, "first"));
  std::vector<HistoryRecord> b(2000, record(2, "second, longer name"));
  ASSERT_TRUE(save_json_atomic(path, a).has_value());
  const std::string textA = payloads::history_to_pretty_json(a);
  const std::string textB = payloads::history_to_pretty_json(b);

  std::mt19937 random(7);
  int sawA = 0;
  int sawB = 0;
  for (int round = 0; round < 24; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_json_atomic(path, i % 2 == 0 ? b : a);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = read_file(path);
    ASSERT_TRUE(now == textA || now == textB) << "round " << round << ": " << now.size() << " bytes";
    (now == textA ? sawA : sawB)++;
  }
  EXPECT_GT(sawA + sawB, 0);
  // What the killed writers left beside it goes at the next save.
  ASSERT_TRUE(save_json_atomic(path, a).has_value());
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"history.json"});
}

/// A small tmpfs of the test's own, mounted over a fresh folder and unmounted when it goes; not
/// there when mounting is not allowed.
struct SmallTmpfs {
  std::filesystem::path path;
  bool mounted = false;
  explicit SmallTmpfs(std::filesystem::path where) : path(std::move(where)) {
    mounted = ::geteuid() == 0 && ::mount("tqtest", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallTmpfs() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
};

// A full disk: every store's save fails with its file's name and the system's text, and leaves
// the old file and no temporary beside it.
TEST(JsonStores, ASaveOntoAFullDiskNamesTheFileAndLeavesNoTemporary) {
  SmallTmpfs disk(fresh_dir());
  if (!disk.mounted) GTEST_SKIP() << "a small tmpfs needs root and the right to mount";
  const auto& dir = disk.path;
  HistoryStore history(dir / "history.json", {});
  ASSERT_TRUE(add_history(history, record(1)).has_value());
  const std::string before = read_file(dir / "history.json");
  {
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
  }
  auto settings = load_settings_store(dir / "settings.json");
  std::vector<HistoryRecord> many(200, record(2, std::string(100, 'n')));
  const std::vector<Hotfolder> folders(20, Hotfolder{"hf-1", std::string(300, 's'), "/in", "/out", "p", true});
  const std::vector<std::pair<std::string, std::expected<void, std::string>>> saves = {
      {"history.json", save_json_atomic(dir / "history.json", many)},
      {"settings.json", accept_eula(settings)},
      {"hotfolders.json", save_json_atomic(dir / "hotfolders.json", folders)},
  };
  for (const auto& [file, saved] : saves) {
    ASSERT_FALSE(saved.has_value()) << file;
    EXPECT_EQ(saved.error(), file + ": No space left on device");
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"filler", "history.json"}));
  EXPECT_EQ(read_file(dir / "history.json"), before);
}

}  // namespace
}  // namespace tq::stores
