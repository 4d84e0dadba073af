// The settings record: the default texts byte for byte, the file reader (every failure gives no
// record, so the store starts from the defaults) and the argument of save_settings.
#include "app/payloads/settings.hpp"

#include <gtest/gtest.h>

#include "tests/app/payloads/arg_reading.hpp"

namespace tq::payloads::testing {
namespace {

// The rates stand flat among the other keys although the struct keeps them in its `rates` member.
// Integer fields print 0 and floating ones 0.0, so changing a field's type changes this text.
constexpr std::string_view kDefaultCompact =
    R"({"language":"en","units":"SI","eulaAccepted":false,"telemetryEnabled":false,"markupBp":3000,)"
    R"("setupFeeMinor":0,"shopName":"","ripDir":"","onboarded":false,"iccPath":"","inkCMinorPerL":0,)"
    R"("inkMMinorPerL":0,"inkYMinorPerL":0,"inkKMinorPerL":0,"inkWhiteMinorPerL":0,"filmMinorPerSqm":0,)"
    R"("glueMinorPerKg":0,"inkCmykMlPerSqm":0.0,"inkWhiteMlPerSqm":0.0,"glueGPerSqm":0.0,"apiPort":0,)"
    R"("apiToken":"","webhookUrl":"","exportNamePattern":""})";

TEST(Settings, DefaultTexts) {
  EXPECT_EQ(settings_to_json(default_settings()), kDefaultCompact);
  const std::string pretty = settings_to_pretty_json(default_settings());
  // 39 is the length of the opening brace line and the first two fields: 2 + 20 + 17 characters,
  // line feeds included. It pins the two-space indent and the space after each colon.
  EXPECT_EQ(pretty.substr(0, 39), "{\n  \"language\": \"en\",\n  \"units\": \"SI\",\n");
  // The last 28 characters run from the line feed before the last key to the closing brace, so a
  // line feed after the brace would fail here.
  EXPECT_EQ(pretty.substr(pretty.size() - 28), "\n  \"exportNamePattern\": \"\"\n}");
  // Every reader starts from the same defaults as the record itself.
  EXPECT_EQ(settings_from_json("{}"), default_settings());
  // An empty array is the positional form with no elements given, so every field stays at its
  // default; the white space around it is skipped.
  EXPECT_EQ(settings_from_json(" [] "), default_settings());
}

TEST(Settings, FileTextsThatRead) {
  struct Case {
    const char* text;
    AppSettings expected;
  };
  AppSettings italian;
  italian.language = "it";
  // Copied after the language is set, so this record expects both "it" and "US", as the
  // two-element array below gives them.
  AppSettings us = italian;
  us.units = "US";
  AppSettings glue;
  glue.rates.glueGPerSqm = 15.0;
  // An unknown key is skipped with everything nested in it, a short array leaves the remaining
  // fields at their defaults, and the integer 15 is taken for a floating field.
  const Case cases[] = {
      {R"({"language":"it"})", italian},
      {R"({"language":"it","color":{"deep":[1,{"x":null}]}})", italian},
      {R"(["it","US"])", us},
      {"\n{\"glueGPerSqm\": 15}\r\n", glue},
  };
  for (const Case& c : cases) {
    auto got = settings_from_json(c.text);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
  EXPECT_NE(settings_to_json(glue).find(R"("glueGPerSqm":15.0,)"), std::string::npos);
}

TEST(Settings, FileTextsThatFailWhole) {
  struct Case {
    std::string text;
    const char* error;
  };
  // 25 elements, one more than the record's 24 fields. The extra 1 stands at column 83, which is
  // the column the error names.
  const std::string too_long = R"(["en","SI",false,false,3000,0,"","",false,"",0,0,0,0,0,0,0,0.0,0.0,0.0,0,"","","",1])";
  // Columns count from 1, and a refused value is reported at its last character: in
  // {"apiPort":70000} the number fills columns 12 to 16, hence 16. A repeated key is reported at
  // its own closing quote, before its value is read. In the first case the valid language ahead of
  // the bad field does not save the record.
  const Case cases[] = {
      {R"({"language":"it","markupBp":"3000"})", "invalid type: string \"3000\", expected i64 at line 1 column 34"},
      {R"({"apiPort":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 16"},
      {R"({"apiPort":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 13"},
      {R"({"apiPort":8080.5})", "invalid type: floating point `8080.5`, expected u16 at line 1 column 17"},
      {R"({"markupBp":3000.0})", "invalid type: floating point `3000.0`, expected i64 at line 1 column 18"},
      {R"({"shopName":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"webhookUrl":"a","webhookUrl":"b"})", "duplicate field `webhookUrl` at line 1 column 30"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {too_long, "trailing characters at line 1 column 83"},
      {R"({"language":"it"} x)", "trailing characters at line 1 column 19"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto got = settings_from_json(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

TEST(Settings, SaveArgument) {
  AppSettings only_shop;
  ASSERT_EQ(read_args_text(settings_arg, "save_settings", R"({"settings":{"shopName":"Print Bar"}})", &only_shop),
            "(read)");
  AppSettings expected;
  expected.shopName = "Print Bar";
  EXPECT_EQ(only_shop, expected);  // every key left out is back at its default

  struct Case {
    const char* args;
    const char* reason;
  };
  // The same kinds of mistake as in a file, but the reasons here carry no line and column. 65536
  // is one above the u16 maximum, and 3000.0 is refused for an integer field although it is a
  // whole number.
  const Case cases[] = {
      {R"({"settings":null})", "invalid type: null, expected struct AppSettings"},
      {R"({"settings":"x"})", "invalid type: string \"x\", expected struct AppSettings"},
      {R"({"settings":{"markupBp":3000.0}})", "invalid type: floating point `3000.0`, expected i64"},
      {R"({"settings":{"apiPort":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({})", "command save_settings missing required key settings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_args_text(settings_arg, "save_settings", c.args), rejected("settings", "save_settings", c.reason))
        << c.args;
  }
}

TEST(Settings, ReplyReadsBackUnchanged) {
  // Values chosen to strain the round trip: a negative markup, the highest u16 as the port, and a
  // token with a quote and a backslash that must be escaped on writing and restored on reading.
  AppSettings s;
  s.language = "de";
  s.eulaAccepted = true;
  s.markupBp = -250;
  s.rates.inkCmykMlPerSqm = 5.5;
  s.apiPort = 65535;
  s.apiToken = "t\"ok\\en";
  s.exportNamePattern = "{job}_{date}";
  AppSettings back;
  ASSERT_EQ(read_args_text(settings_arg, "save_settings", R"({"settings":)" + settings_to_json(s) + "}", &back),
            "(read)");
  EXPECT_EQ(back, s);
  // The indented text goes through the file reader, so both written forms must give back the same
  // record.
  EXPECT_EQ(settings_from_json(settings_to_pretty_json(s)), s);
}

}  // namespace
}  // namespace tq::payloads::testing
