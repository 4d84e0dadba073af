// Paths that lead to something other than a file (a named pipe, a link to /dev/zero, a socket, a
// folder) through every command that reads a user's file: each answers at once, naming the path,
// and a batch or an order list goes on past them to its good job or row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "tests/app/commands/command_fixtures.hpp"
#include "tests/support/non_files.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using tq::testing::answered;
using tq::testing::NonFile;
using tq::testing::refusal_of;

struct NonFiles {
  import::testing::TempDir dir;
  AppFixture f;

  std::vector<NonFile> make(const std::string& ext) {
    const fs::path sub = dir.path() / ext.substr(1);
    fs::create_directories(sub);
    return tq::testing::make_non_files(sub, ext);
  }
  /// The command's reply (or rejection text), within the safety net.
  InProcessTransport::Reply call(const std::string& command, const std::string& args) {
    return answered(command + " " + args, [&] { return f.ipc->call(command, args); });
  }
  std::string rejection(const std::string& command, const std::string& args) {
    const auto r = call(command, args);
    EXPECT_FALSE(r.ok) << r.json;
    return InProcessTransport::rejection(r);
  }
  json::Value reply(const std::string& command, const std::string& args) {
    const auto r = call(command, args);
    EXPECT_TRUE(r.ok) << InProcessTransport::rejection(r);
    return json::parse(r.ok ? r.json : "null").value_or(json::Value());
  }
};

std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f != nullptr && f->as_string() ? *f->as_string() : "";
}
const json::Array& items(const json::Value& v) {
  static const json::Array none;
  return v.as_array() ? *v.as_array() : none;
}
std::string path_list(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& p : paths) texts.push_back(p.string());
  return json::to_compact(texts);
}
std::string path_arg(const fs::path& p) { return "{\"path\":" + json::to_compact(p.string()) + "}"; }

TEST(NonFileInputs, ImportFilesAnswersEachAndImportsTheGoodOne) {
  NonFiles t;
  const auto non_files = t.make(".png");
  const auto good = t.dir.write("good.png", png_bytes(output::testing::gradient(20, 20)));
  std::vector<fs::path> paths;
  for (const auto& n : non_files) paths.push_back(n.path);
  paths.push_back(good);
  const auto outcomes = t.reply("import_files", "{\"paths\":" + path_list(paths) + ",\"fallback\":{\"dpi\":300}}");
  ASSERT_EQ(items(outcomes).size(), paths.size());
  for (std::size_t i = 0; i < non_files.size(); ++i) {
    SCOPED_TRACE(non_files[i].what);
    EXPECT_EQ(text_at(items(outcomes)[i], "kind"), "error");
    EXPECT_EQ(text_at(items(outcomes)[i], "message"), "corrupt file: " + refusal_of(non_files[i]));
  }
  EXPECT_EQ(text_at(items(outcomes).back(), "kind"), "ok");
}

TEST(NonFileInputs, JobFilesRefusedByLoadJobAndPassedByTheBatch) {
  NonFiles t;
  const auto non_files = t.make(".tssjob");
  for (const auto& n : non_files) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(t.rejection("load_job", path_arg(n.path)), "io: " + refusal_of(n));
  }

  AppState& state = *t.f.app->state<AppState>();
  const job::Artwork art = import_into(state, t.dir.write("piece.png", png_bytes(output::testing::gradient(118, 118))));
  const fs::path good = t.dir.path() / "good.tssjob";
  ASSERT_EQ(t.f.answer("save_job", "{\"path\":" + json::to_compact(good.string()) +
                                       ",\"manifest\":" + json::to_compact(manifest_of({art})) + "}"),
            "ok: null");
  std::vector<fs::path> paths;
  for (const auto& n : non_files) paths.push_back(n.path);
  paths.push_back(good);
  const fs::path out = t.dir.path() / "out";
  const auto results = t.reply("batch_export", "{\"paths\":" + path_list(paths) + ",\"outDir\":" +
                                                   json::to_compact(out.string()) + ",\"opts\":{}}");
  ASSERT_EQ(items(results).size(), paths.size());
  for (std::size_t i = 0; i < non_files.size(); ++i) {
    SCOPED_TRACE(non_files[i].what);
    EXPECT_EQ(text_at(items(results)[i], "message"), "io: " + refusal_of(non_files[i]));
  }
  const json::Value& last = items(results).back();
  EXPECT_EQ(text_at(last, "message"), "");
  EXPECT_EQ(json::to_compact(last.find("ok") ? *last.find("ok") : json::Value()), "true");
  EXPECT_FALSE(fs::is_empty(out));
}

TEST(NonFileInputs, OrderListsRefusedThemselvesAndTheirRowsAnsweredOneByOne) {
  NonFiles t;
  for (const auto& n : t.make(".csv")) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(t.rejection("import_order_csv", path_arg(n.path)), refusal_of(n));
  }

  const auto non_files = t.make(".png");
  t.dir.write("good.png", png_bytes(output::testing::gradient(20, 20), import::testing::Phys{11811, 11811, 1}));
  std::string csv = "file;qty\n";
  for (const auto& n : non_files) csv += n.path.string() + ";2\n";
  csv += "good.png;3\n";
  const auto rows = t.reply("import_order_csv", path_arg(t.dir.write("order.csv", csv)));
  ASSERT_EQ(items(rows).size(), non_files.size() + 1);
  for (std::size_t i = 0; i < non_files.size(); ++i) {
    SCOPED_TRACE(non_files[i].what);
    const json::Value* outcome = items(rows)[i].find("outcome");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(text_at(*outcome, "message"), "corrupt file: " + refusal_of(non_files[i]));
  }
  const json::Value* good_outcome = items(rows).back().find("outcome");
  EXPECT_EQ(good_outcome ? text_at(*good_outcome, "kind") : "", "ok");
}

TEST(NonFileInputs, PresetFilesRefusedNamingThePath) {
  NonFiles t;
  const std::string before = t.f.answer("list_presets");
  for (const auto& n : t.make(".tqpreset")) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(t.rejection("import_presets", path_arg(n.path)), refusal_of(n));
  }
  EXPECT_EQ(t.f.answer("list_presets"), before);
}

}  // namespace
}  // namespace tq::app
