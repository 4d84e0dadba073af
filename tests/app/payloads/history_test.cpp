// The history record: the argument of add_history, the list of "history.json" and its writing.
#include "app/payloads/history.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/app/payloads/arg_reading.hpp"

namespace tq::payloads::testing {
namespace {

// The record goes in as raw text, so it must itself be JSON: an object, an array or a bare null.
// The outcome comes back as text, "(read)" or the rejection, which lets one comparison cover both.
std::string add(std::string_view record_json, HistoryRecord* out = nullptr) {
  return read_args_text([](const json::Invocation& inv) { return history_record_arg(inv, "record"); }, "add_history",
                        R"({"record":)" + std::string(record_json) + "}", out);
}

constexpr const char* kFull =
    R"({"ts":1700000000,"jobName":"J","presetName":"DTF 60","sheets":2,"usedLengthUm":1500000,)"
    R"("usedAreaUm2":900000000000,"wastePct":0.125,"materialCost":4250,"currency":"EUR"})";

TEST(HistoryRecord, ReadsBothForms) {
  HistoryRecord keyed;
  ASSERT_EQ(add(kFull, &keyed), "(read)");
  EXPECT_EQ(keyed, (HistoryRecord{1700000000, "J", "DTF 60", 2, 1500000, 900000000000, 0.125, 4250, "EUR"}));
  HistoryRecord positional;
  ASSERT_EQ(add(R"([1700000000,"J","DTF 60",2,1500000,900000000000,0.125,4250,"EUR"])", &positional), "(read)");
  EXPECT_EQ(positional, keyed);

  // The edges that still read: a negative ts, the largest 32-bit sheets, an integer 0 for the
  // floating-point wastePct, an empty currency, two absent optionals and an unknown key with
  // nested content.
  HistoryRecord sparse;
  ASSERT_EQ(add(R"({"ts":-5,"jobName":"J","presetName":"P","sheets":4294967295,"wastePct":0,)"
                R"("materialCost":0,"currency":"","note":{"x":[1]}})",
                &sparse),
            "(read)");
  EXPECT_EQ(sparse.ts, -5);
  EXPECT_EQ(sparse.sheets, 4294967295u);
  EXPECT_FALSE(sparse.usedLengthUm || sparse.usedAreaUm2);
  // Writing does not mirror the input: absent optionals come out as null, the integer 0 of
  // wastePct as 0.0, and note is dropped.
  EXPECT_EQ(json::to_compact(sparse),
            R"({"ts":-5,"jobName":"J","presetName":"P","sheets":4294967295,"usedLengthUm":null,)"
            R"("usedAreaUm2":null,"wastePct":0.0,"materialCost":0,"currency":""})");
}

TEST(HistoryRecord, Rejections) {
  struct Case {
    const char* record;
    const char* reason;
  };
  // A bad value is reported ahead of missing keys: the first row also lacks presetName and sheets,
  // yet the error names 1.5. When several keys are missing, the first in field order is named, so
  // presetName and currency alone give ts.
  const Case cases[] = {
      {R"({"ts":1.5,"jobName":"J"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"sheets":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"sheets":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"wastePct":null})", "invalid type: null, expected f64"},
      {R"({"ts":1,"jobName":"J","presetName":"P","sheets":1,"wastePct":0,"materialCost":0})",
       "missing field `currency`"},
      {R"({"presetName":"P","currency":"EUR"})", "missing field `ts`"},
      {R"([1,"J","P",2,null,null,0.1,5])", "invalid length 8, expected struct HistoryRecord with 9 elements"},
      {R"([1,"J","P",2,null,null,0.1,5,"EUR",0])", "invalid length 10, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct HistoryRecord"},
  };
  for (const Case& c : cases) EXPECT_EQ(add(c.record), rejected("record", "add_history", c.reason)) << c.record;
}

TEST(HistoryFile, ReadWholeOrNotAtAll) {
  auto empty = history_from_json("[]\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto two = history_from_json(std::string("[") + kFull + R"(,[1,"K","P",1,null,null,0.5,0,"USD"]])");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].jobName, "K");  // the file's order

  struct Case {
    std::string text;
    const char* error;
  };
  // Columns count from 1. kFull is 168 characters, so after "[" it ends in column 169, the comma
  // is 170 and "x" closes in 179; a change to kFull moves that number. In the second row column 59
  // ends the second sheets key, so the repeat is refused before its value 2 is read.
  const Case cases[] = {
      {std::string("[") + kFull + R"(,{"ts":"x"}])", "invalid type: string \"x\", expected i64 at line 1 column 179"},
      {R"([{"ts":1,"jobName":"J","presetName":"P","sheets":1,"sheets":2}])",
       "duplicate field `sheets` at line 1 column 59"},
      {"[] x", "trailing characters at line 1 column 4"},
      {R"({"ts":1})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto got = history_from_json(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

TEST(HistoryFile, IndentedListOldestFirst) {
  EXPECT_EQ(history_to_pretty_json({}), "[]");
  // JSON has no NaN, so a's wastePct is expected as null. The empty optional sits on a different
  // field in a and b, which would show the two being swapped.
  HistoryRecord a{1, "A", "P", 1, std::nullopt, 7, std::numeric_limits<double>::quiet_NaN(), 3, "EUR"};
  HistoryRecord b{2, "B", "P", 1, 5, std::nullopt, 1.0, 0, "EUR"};
  EXPECT_EQ(history_to_pretty_json({a, b}),
            "[\n  {\n    \"ts\": 1,\n    \"jobName\": \"A\",\n    \"presetName\": \"P\",\n    \"sheets\": 1,\n"
            "    \"usedLengthUm\": null,\n    \"usedAreaUm2\": 7,\n    \"wastePct\": null,\n    \"materialCost\": 3,\n"
            "    \"currency\": \"EUR\"\n  },\n  {\n    \"ts\": 2,\n    \"jobName\": \"B\",\n    \"presetName\": \"P\",\n"
            "    \"sheets\": 1,\n    \"usedLengthUm\": 5,\n    \"usedAreaUm2\": null,\n    \"wastePct\": 1.0,\n"
            "    \"materialCost\": 0,\n    \"currency\": \"EUR\"\n  }\n]");
  // Only b makes the round trip: a holds a NaN, which is unequal even to itself, so the comparison
  // could not succeed for it.
  auto back = history_from_json(history_to_pretty_json({b}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::vector<HistoryRecord>{b});
}

}  // namespace
}  // namespace tq::payloads::testing
