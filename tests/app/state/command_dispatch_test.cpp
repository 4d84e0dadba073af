// The dispatcher over the real command table, through the in-process transport: matching, the two
// routes, argument and injection failures, panicking bodies and the crash log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/payloads/command_args.hpp"
#include "app/state/app_state.hpp"
#include "app/state/command_binding.hpp"
#include "app/state/crash_log.hpp"
#include "tests/app/state/state_fixture.hpp"

namespace tq::app {
namespace {

using testing::AppFixture;
using testing::TempDir;

// The command surface's two lists.
const std::vector<std::string> kSync = {
    "accept_eula", "is_eula_accepted", "get_settings", "save_settings", "list_presets", "upsert_preset",
    "delete_preset", "import_presets", "export_presets", "list_history", "add_history", "clear_history",
    "export_history_csv", "list_archive", "archive_job", "delete_archived", "preview_quote_pdf", "export_quote_pdf",
    "compute_cost", "export_csv_report", "list_hotfolders", "upsert_hotfolder", "delete_hotfolder", "load_job",
    "save_autosave", "check_autosave", "clear_autosave", "export_name_taken", "marks_clearance",
    "clean_artwork_alpha", "validate_trueshape", "vector_sources", "drop_export_rasters", "gs_available",
    "ai_status", "ai_classify", "remove_artwork", "prune_artworks", "load_samples", "optimize", "optimize_by_group",
    "save_job", "read_file_b64", "system_info", "open_docs", "publish_job_status", "ai_restore_original"};
// Together with kSync this must name exactly the commands of the argument table. A command belongs
// in one list only, since the list decides which thread its reply is expected from.
const std::vector<std::string> kAsync = {
    "import_files", "import_rendered", "import_order_csv", "ai_remove_background", "ai_upscale",
    "ai_upscale_preview", "hotfolder_process_pdf", "export_job", "batch_export", "optimize_best",
    "optimize_trueshape", "suggest_material", "cut_outlines", "marks_preview", "render_preview",
    "register_export_raster"};

// Checks the names against the argument table first, then calls each command once, so a command
// listed but not registered is caught as well.
TEST(command_table, EveryCommandIsRegisteredOnItsRoute) {
  // The counts are fixed, so adding or removing a command means changing its list and this number
  // together.
  ASSERT_EQ(kSync.size(), 47u);
  ASSERT_EQ(kAsync.size(), 16u);
  std::set<std::string> listed(kSync.begin(), kSync.end());
  listed.insert(kAsync.begin(), kAsync.end());
  std::set<std::string> tabled;
  for (const auto& e : payloads::command_args_table()) tabled.insert(std::string(e.command));
  EXPECT_EQ(tabled, listed);

  AppFixture f;
  for (const auto* names : {&kSync, &kAsync}) {
    // The address of the list tells the route: replies to kSync names must come on the calling
    // thread, those to kAsync names must not.
    const bool sync = names == &kSync;
    for (const auto& name : *names) {
      SCOPED_TRACE(name);
      // An empty argument object: a command with keys names its first one, the others run.
      const auto reply = f.ipc->call(name, "{}");
      const std::string text = InProcessTransport::rejection(reply);
      EXPECT_NE(text, command_not_found_text(name));
      EXPECT_EQ(reply.answered_on_caller, sync);
      const auto args = payloads::find_command_args(name);
      ASSERT_TRUE(args.has_value());
      // With "{}" the first key is the first to be missed, so this expects each command's first
      // key to be a required one. For export_name_taken that key is outDir.
      if (!args->keys.empty()) {
        const std::string key(args->keys.front());
        EXPECT_EQ(text, fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                    name, name, key));
      } else {
        // Without keys the body really runs here. It may still fail for a reason of its own, but
        // not over its arguments.
        EXPECT_FALSE(text.starts_with("invalid args")) << text;
      }
    }
  }
}

// Names are compared as they stand: a change of case, a trailing space or a newline makes another
// name, and the text repeats it unchanged.
TEST(command_dispatch, NamesMatchExactly) {
  // answer() gives "ok: " and the JSON for a success, and the bare text for a rejection, without
  // the JSON quotes.
  AppFixture f;
  for (const char* name : {"OPTIMIZE", "Optimize", "optimize ", "", "no_such_command", "system_info\n"}) {
    EXPECT_EQ(f.answer(name), fmt::format("Command {} not found", name));
  }
  // The rejection travels as a JSON string.
  const auto r = f.ipc->call("nope");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Command nope not found\"");
}

// In the second call both outDir and jobName are missing, yet only outDir is named, because
// reading stops at the first failure.
TEST(command_dispatch, ArgumentsAreReadInOrderAndTheFirstFailureWins) {
  AppFixture f;
  auto missing = [](const char* key) {
    return fmt::format("invalid args `{}` for command `export_name_taken`: command export_name_taken missing required key {}", key, key);
  };
  EXPECT_EQ(f.answer("export_name_taken", R"({"outDir":"/o","presetName":"p"})"), missing("jobName"));
  EXPECT_EQ(f.answer("export_name_taken", R"({"presetName":"p"})"), missing("outDir"));
  // A payload that is no object misses every key; raw bytes name the bytes payload.
  EXPECT_EQ(f.answer("export_name_taken", "[1,2]"), missing("outDir"));
  // A bytes payload gets its own text instead of "missing required key", since there is no JSON to
  // look the key up in.
  EXPECT_EQ(InProcessTransport::rejection(f.ipc->call_bytes("open_docs", {1, 2, 3})),
            "invalid args `page` for command `open_docs`: command open_docs expected a value for key page but the IPC "
            "call used a bytes payload");
  // Commands without arguments never look at the payload.
  EXPECT_TRUE(f.ipc->call_bytes("system_info", {0xff}).ok);
  // JSON of an unfitting shape passes when no key is read, but text that does not parse is refused
  // even then.
  EXPECT_TRUE(f.ipc->call("system_info", "[\"x\"]").ok);
  // A text payload that is not JSON at all.
  EXPECT_TRUE(f.answer("system_info", "{").starts_with("invalid JSON payload for command system_info: "));
}

TEST(command_dispatch, OptionalArgumentsMayBeNullOrLeftOut) {
  AppFixture f;
  // An optional argument left out, null, or given.
  const std::string missing = R"(ok: [{"kind":"error","path":"/nonexistent/a.png","message":"corrupt file: file not found"}])";
  // A file that cannot be read is an item of kind "error" inside a successful reply, so one bad
  // path does not reject the whole call.
  EXPECT_EQ(f.answer("import_files", R"({"paths":["/nonexistent/a.png"]})"), missing);
  EXPECT_EQ(f.answer("import_files", R"({"paths":["/nonexistent/a.png"],"fallback":null})"), missing);
  // With no paths there is nothing to import, so the reply depends on reading the fallback alone.
  EXPECT_EQ(f.answer("import_files", R"({"paths":[],"fallback":{"dpi":300}})"), "ok: []");
  // The dpi given as a string fits no form of the fallback, and the text then names the type and
  // not the field at fault.
  EXPECT_EQ(f.answer("import_files", R"({"paths":[],"fallback":{"dpi":"300"}})"),
            "invalid args `fallback` for command `import_files`: data did not match any variant of untagged enum "
            "PhysicalFallback");
  EXPECT_EQ(f.answer("compute_cost", R"({})"),
            "invalid args `preset` for command `compute_cost`: command compute_cost missing required key preset");
  // Variant names are matched with their case, so "Photo" is not "photo".
  EXPECT_EQ(f.answer("ai_upscale", R"({"id":"a","scale":4,"model":"Photo"})"),
            "invalid args `model` for command `ai_upscale`: unknown variant `Photo`, expected `photo` or `art`");
  // The null model gets past the argument reading: this text comes from the command itself.
  EXPECT_EQ(f.answer("ai_upscale_preview", R"({"id":"a","model":null})"), "AI assets not installed");
  // 256 is one above the largest u8 and fails while the arguments are read. The 0 below fits, so
  // the body runs and finds no artwork "a".
  EXPECT_EQ(f.answer("clean_artwork_alpha", R"({"id":"a","threshold":256})"),
            "invalid args `threshold` for command `clean_artwork_alpha`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(f.answer("clean_artwork_alpha", R"({"id":"a","threshold":0})"), "artwork not found");
}

// Never handed to the registry, so that t_store asks for a state that is missing.
struct Unregistered {};

// The quotes and the newline in the text show how a reply escapes them.
void throw_runtime() { throw std::runtime_error("disk \"x\" gone\nfor good"); }
// Throws something that is not a std::exception, so there is no what() to take a text from.
int throw_int() { throw 7; }
void call_panic() { panic("explicit stop"); }
std::string answer_value(const std::string& s) { return s + "!"; }

/// The cheap check runs on the worker, the body on another thread of the blocking pool.
std::expected<std::function<std::string()>, std::string> checked(const std::string& text) {
  // An error returned here is the command's rejection, and no body is made.
  if (text.empty()) return std::unexpected(std::string("empty text"));
  // Taken on the thread of the check and compared when the body runs. The text is captured by
  // value because the body outlives this call.
  const auto checked_on = std::this_thread::get_id();
  return [text, checked_on] { return text + (std::this_thread::get_id() != checked_on ? " on the pool" : " on the worker"); };
}

// The named descriptions are static, so they outlive this function and the table it returns.
CommandTable test_commands() {
  static constexpr auto plain = payloads::command("t_plain");
  static constexpr auto check = payloads::command("t_checked", payloads::arg<std::string>("text"));
  static constexpr auto echo = payloads::command("t_echo", payloads::arg<std::string>("text"));
  static constexpr auto store = payloads::command("t_store");
  return {
      sync_command(plain, &throw_runtime),
      sync_command(payloads::command("t_int"), &throw_int),  // copied into the entry
      async_command(echo, &answer_value),
      async_checked_command(check, Injects<>{}, &checked),
      sync_command(store, inject(handle(), registered<Unregistered>("store")), [](App&, Unregistered&) {}),
  };
}

// Pairs a thrown exception and a direct panic with both routes, so each combination is tried.
CommandTable panicking_commands() {
  static constexpr auto a = payloads::command("t_async_throw");
  static constexpr auto b = payloads::command("t_async_panic");
  static constexpr auto c = payloads::command("t_sync_panic");
  static constexpr auto d = payloads::command("t_sync_throw");
  return {async_command(a, &throw_runtime), async_command(b, &call_panic), sync_command(c, &call_panic),
          sync_command(d, &throw_runtime)};
}

// Returns the heading line of each entry. The lines of a panic's text are skipped, so a text with
// a newline still counts once, and a missing log gives an empty list.
std::vector<std::string> crash_entries(const std::filesystem::path& home) {
  std::ifstream in(crash_log_path(home));
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> entries;
  std::string line;
  while (std::getline(ss, line)) {
    if (line.find(" panic: panicked at ") != std::string::npos) entries.push_back(line);
  }
  return entries;
}

TEST(command_dispatch, InjectedValuesAndReplies) {
  // These commands are added to the real ones, which is why publish_job_status answers below.
  AppFixture f(test_commands());
  // The body is not reached: the missing state rejects the call, naming the field given to
  // registered() and the command.
  EXPECT_EQ(f.answer("t_store"),
            "state not managed for field `store` on command `t_store`. You must call `.manage()` before using this "
            "command");
  EXPECT_EQ(f.answer("t_echo", R"({"text":"hi"})"), "ok: \"hi!\"");
  // The suffix comes from comparing thread ids, so it shows that the body left the thread that
  // made the check.
  EXPECT_EQ(f.answer("t_checked", R"({"text":"hi"})"), "ok: \"hi on the pool\"");
  EXPECT_EQ(f.answer("t_checked", R"({"text":""})"), "empty text");
  // A body without a value answers null.
  EXPECT_EQ(f.answer("publish_job_status", R"({"status":{"a":1}})"), "ok: null");
}

TEST(command_dispatch, PanickingBodiesRejectWithTheTaskTextAndLogOnce) {
  TempDir home;
  // HOME is set before the hook goes in and before any panic, so the entries land in the temporary
  // folder.
  ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
  install_crash_log_hook();
  AppFixture f(panicking_commands());
  // The panic text is quoted and escaped in the reply, with its newline as a backslash and an n.
  // The task number differs from call to call, so any digits match.
  const std::regex with_text(R"(task \d+ panicked with message "disk \\"x\\" gone\\nfor good")");
  EXPECT_TRUE(std::regex_match(f.answer("t_async_throw"), with_text));
  EXPECT_TRUE(std::regex_match(f.answer("t_sync_throw"), with_text));
  EXPECT_TRUE(std::regex_match(f.answer("t_sync_panic"), std::regex(R"(task \d+ panicked with message "explicit stop")")));
  EXPECT_TRUE(std::regex_match(f.answer("t_async_panic"), std::regex(R"(task \d+ panicked with message "explicit stop")")));
  // Two invocations, two tasks of their own.
  EXPECT_NE(f.answer("t_sync_throw"), f.answer("t_sync_throw"));
  // One entry per panic, each with its location and text.
  const auto entries = crash_entries(home.path());
  // Four calls above and the two that are compared with each other make six panics.
  EXPECT_EQ(entries.size(), 6u);
  // The closing colon is there only when a text follows, so this also checks that each entry has
  // one.
  for (const auto& e : entries) EXPECT_TRUE(std::regex_search(e, std::regex(R"(^\d+ panic: panicked at .+:\d+:\d+:$)"))) << e;
  // The process and the other commands go on.
  EXPECT_EQ(f.answer("publish_job_status", R"({"status":1})"), "ok: null");
}

TEST(command_dispatch, AThrownValueThatIsNoExceptionPanicsWithoutText) {
  AppFixture f(test_commands());
  // The whole answer has to match, so a "with message" part would fail the test.
  EXPECT_TRUE(std::regex_match(f.answer("t_int"), std::regex(R"(task \d+ panicked)")));
}

TEST(command_dispatch, SetupWithoutADataFolderFails) {
  TempDir dir;
  AppConfig c = testing::config_in(dir.path());
  // An empty data folder path must come back as an error from setup_app, with no app made.
  c.data_dir.clear();
  auto app = setup_app(c);
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "error encountered during setup hook: unknown path");
}

TEST(command_dispatch, ASecondRegistrationKeepsTheFirst) {
  AppFixture f;
  auto first = f.app->state<AppState>();
  ASSERT_NE(first, nullptr);
  // manage() reports false for a type it already holds. The pointer comparison below shows that
  // the object handed out earlier is still the one in use.
  EXPECT_FALSE(f.app->registry().manage(std::make_shared<AppState>()));
  EXPECT_EQ(f.app->state<AppState>(), first);
}

}  // namespace
}  // namespace tq::app

namespace tq::app {
namespace {

// During "a" the first listener removes the second, which is still called for that emission:
// removal counts from the next one, so "b" reaches the first listener alone.
TEST(command_events, ListenersSeeEveryEmissionUntilTheyLeave) {
  Emitter e;
  std::vector<std::string> seen;
  // Declared before the first listener, which captures it by reference and reads the id only when
  // called, after the second subscription has set it.
  int second = 0;
  const int first = e.subscribe([&](const std::string& name, const std::string& json) {
    seen.push_back(name + " " + json);
    // Runs inside emit(), so emit() must not hold a lock that unsubscribe() needs. On "b" the id
    // is already gone, and removing it again changes nothing.
    e.unsubscribe(second);  // a listener may leave (or make others leave) while being called
  });
  second = e.subscribe([&](const std::string& name, const std::string&) { seen.push_back("second " + name); });
  e.emit("a", "1");
  // Emits from another thread and joins it before going on, so seen is not used by two threads at
  // once.
  std::thread([&] { e.emit("b", "[2]"); }).join();
  e.unsubscribe(first);
  // Both listeners have left, so this emission must add nothing to seen.
  e.emit("c", "null");
  EXPECT_EQ(seen, (std::vector<std::string>{"a 1", "second a", "b [2]"}));
}

}  // namespace
}  // namespace tq::app
