// tqcore args: a command's arguments read from stdin exactly as the dispatcher reads them.
#include <gtest/gtest.h>

#include "tests/tools/tqcore/run_tqcore.hpp"

namespace {
using tq::tools::test::run_tqcore;

// Runs `args` and `commands`, which expose the command table without starting a command. The first
// test feeds a JSON object to one command's argument reader and expects the arguments back as an
// array in the command's own order, or the exact error text. The second reads the printed table
// and checks its size, its beginning and some chosen fragments. Neither test depends on the other.
TEST(TqcoreArgs, ReadsAsTheDispatcherDoes) {
  struct Case {
    const char* verb;
    const char* input;
    int status;  // exit code
    const char* out;
  };
  // An absent or null optional argument prints as null, an unknown key is dropped, and 20 comes
  // back as 20.0 where the field is a floating-point number.
  const Case cases[] = {
      {"args import_files", R"({"paths":["/a.png"],"fallback":{"widthMm":20}})", 0, "[[\"/a.png\"],{\"widthMm\":20.0}]\n"},
      {"args import_files", R"({"paths":["/a.png"],"fallback":null,"extra":1})", 0, "[[\"/a.png\"],null]\n"},
      {"args import_files", R"({"fallback":{"dpi":300}})", 1,
       "invalid args `paths` for command `import_files`: command import_files missing required key paths\n"},
      {"args import_rendered", R"({"name":"p","pngB64":"","widthMm":1,"heightMm":2,"sourcePage":-1})", 1,
       "invalid args `sourcePage` for command `import_rendered`: invalid value: integer `-1`, expected u32\n"},
      {"args publish_job_status", R"({"status":[1,{"a":null}]})", 0, "[[1,{\"a\":null}]]\n"},
      {"args get_settings", "[]", 0, "[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto run = run_tqcore(c.verb, c.input);
    // run.status is a wait status, so the exit code has to be taken out of it before comparing.
    EXPECT_EQ(WEXITSTATUS(run.status), c.status);
    EXPECT_EQ(run.out, c.out);
  }
  // An unknown command is a usage error, code 2 as opposed to 1 for bad arguments, and its text
  // lists the known commands.
  const auto usage = run_tqcore("args no_such_command", "{}");
  EXPECT_EQ(WEXITSTATUS(usage.status), 2);
  EXPECT_NE(usage.out.find(" open_docs"), std::string::npos);
}

// The table as the page's command client is written from it: every command with its arguments'
// and reply's shapes, the records they name once by name.
TEST(TqcoreCommands, PrintsEveryCommandWithItsShapes) {
  const auto run = run_tqcore("commands", "");
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  std::size_t commands = 0;
  // Counts commands by their route key; starting again at `at + 1` keeps the search from finding
  // the same place twice.
  for (std::size_t at = run.out.find("\"route\":"); at != std::string::npos; at = run.out.find("\"route\":", at + 1)) ++commands;
  // Must be changed whenever a command is added or removed.
  EXPECT_EQ(commands, 63u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.out.rfind(R"({"commands":[{"name":"get_settings","route":"sync","args":[],"reply":{"kind":"ref","name":"AppSettings"}},)", 0), 0u);
  for (const char* part : {
           R"({"name":"import_files","route":"async","args":[{"key":"paths","optional":false,"of":{"kind":"array","of":{"kind":"string"}}},)"
           R"({"key":"fallback","optional":true,"of":{"kind":"optional","of":{"kind":"ref","name":"PhysicalFallback"}}}],)"
           R"("reply":{"kind":"array","of":{"kind":"ref","name":"ImportOutcome"}}})",
           R"("ImportOutcome":{"kind":"tagged","tag":"kind","kinds":[{"name":"ok","of":{"kind":"ref","name":"Ok"}},)",
           R"("PhysicalFallback":{"kind":"untagged","of":[{"kind":"ref","name":"Dpi"},{"kind":"ref","name":"WidthMm"}]})",
           R"({"key":"dpiX","class":"optional","of":{"kind":"optional","of":{"kind":"number"}}})",
           R"({"name":"clear_history","route":"sync","args":[],"reply":{"kind":"null"}})",
       }) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(WEXITSTATUS(run_tqcore("commands extra", "").status), 2);
}

}  // namespace
