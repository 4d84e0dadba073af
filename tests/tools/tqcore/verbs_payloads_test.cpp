// tqcore args: a command's arguments read from stdin exactly as the dispatcher reads them.
#include <gtest/gtest.h>

#include "tests/tools/tqcore/run_tqcore.hpp"

namespace {
using tq::tools::test::run_tqcore;

TEST(TqcoreArgs, ReadsAsTheDispatcherDoes) {
  struct Case {
    const char* verb;
    const char* input;
    int status;  // exit code
    const char* out;
  };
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
    EXPECT_EQ(WEXITSTATUS(run.status), c.status);
    EXPECT_EQ(run.out, c.out);
  }
  const auto usage = run_tqcore("args no_such_command", "{}");
  EXPECT_EQ(WEXITSTATUS(usage.status), 2);
  EXPECT_NE(usage.out.find(" open_docs"), std::string::npos);
}

}  // namespace
