// The hot-folder record: the argument of upsert_hotfolder, "hotfolders.json" and the reply list.
#include "app/payloads/hotfolder.hpp"

#include <gtest/gtest.h>

#include "tests/app/payloads/arg_reading.hpp"

namespace tq::payloads::testing {
namespace {

// hotfolder_arg takes the invocation alone and so fixes its own key; the wrapper has to supply
// that same key, "hotfolder".
std::string upsert(std::string_view hotfolder, Hotfolder* out = nullptr) {
  return read_args_text(hotfolder_arg, "upsert_hotfolder", R"({"hotfolder":)" + std::string(hotfolder) + "}", out);
}

TEST(Hotfolder, ArgumentForms) {
  const Hotfolder expected{"a", "Shirts", "C:/in", "C:/out", "dtf-60", true};
  // The keys stand in the reverse of the field order and an unknown one comes first, so the read
  // can only succeed by matching names.
  Hotfolder keyed;
  ASSERT_EQ(upsert(R"({"color":"red","enabled":true,"presetId":"dtf-60","outDir":"C:/out","watchDir":"C:/in",)"
                   R"("name":"Shirts","id":"a"})",
                   &keyed),
            "(read)");
  EXPECT_EQ(keyed, expected);
  Hotfolder positional;
  ASSERT_EQ(upsert(R"(["a","Shirts","C:/in","C:/out","dtf-60",true])", &positional), "(read)");
  EXPECT_EQ(positional, expected);
  // The extra key is gone from what is written back.
  EXPECT_EQ(json::to_compact(std::vector<Hotfolder>{keyed}),
            R"([{"id":"a","name":"Shirts","watchDir":"C:/in","outDir":"C:/out","presetId":"dtf-60","enabled":true}])");
  // Empty strings count as present values. The reader does not judge ids or paths, and the result
  // equals a default Hotfolder.
  Hotfolder blank;
  ASSERT_EQ(upsert(R"({"id":"","name":"","watchDir":"","outDir":"","presetId":"","enabled":false})", &blank), "(read)");
  EXPECT_EQ(blank, Hotfolder{});
}

TEST(Hotfolder, Rejections) {
  struct Case {
    const char* hotfolder;
    const char* reason;
  };
  // Wrong types win over missing keys: {"id":"a","enabled":"true"} also lacks name, but the
  // boolean is what gets reported. With only enabled given, id is named because it is first in
  // field order. Neither the text "true" nor the number 1 is converted to a boolean.
  const Case cases[] = {
      {R"({"id":"a","name":"n","watchDir":"w","outDir":"o","presetId":"p"})", "missing field `enabled`"},
      {R"({"enabled":true})", "missing field `id`"},
      {R"({"id":"a","enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["a","n","w","o","p"])", "invalid length 5, expected struct Hotfolder with 6 elements"},
      {R"(["a","n","w","o","p",true,1])", "invalid length 7, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct Hotfolder with 6 elements"},
      {"true", "invalid type: boolean `true`, expected struct Hotfolder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upsert(c.hotfolder), rejected("hotfolder", "upsert_hotfolder", c.reason)) << c.hotfolder;
  }
}

TEST(HotfolderFile, ReadAndWrite) {
  auto empty = hotfolders_from_json(" [ ] ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(hotfolders_to_pretty_json({}), "[]");

  const std::vector<Hotfolder> list{{"a", "A", "w", "o", "p", true}, {"b", "B", "w2", "o2", "p", false}};
  const std::string pretty = hotfolders_to_pretty_json(list);
  // 21 characters reach through the first id line: 6 for the two opening lines, 14 for the
  // indented id with its comma, 1 for the newline.
  EXPECT_EQ(pretty.substr(0, 21), "[\n  {\n    \"id\": \"a\",\n");
  EXPECT_NE(pretty.find("    \"enabled\": true\n  },\n  {\n"), std::string::npos);
  // The last 26 characters end in the bracket itself, so a final newline in the written text would
  // fail this.
  EXPECT_EQ(pretty.substr(pretty.size() - 26), "    \"enabled\": false\n  }\n]");
  EXPECT_EQ(hotfolders_from_json(pretty), list);

  // A single object is not a list; a repeated key fails the whole file.
  auto object = hotfolders_from_json(R"({"id":"a"})");
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error().text(), "invalid type: map, expected a sequence at line 1 column 1");
  // Column 15 is the closing quote of the second id key, so the repeat is refused before "b" is
  // read.
  auto twice = hotfolders_from_json(R"([{"id":"a","id":"b"}])");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "duplicate field `id` at line 1 column 15");
}

}  // namespace
}  // namespace tq::payloads::testing
