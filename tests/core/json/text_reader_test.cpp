/*
 * Feeds JSON text straight into typed readers and compares either the value read or the complete
 * error text, line and column included. Rect, with its four required fields, carries the syntax
 * and position cases, while Sample adds optional, defaulted and enumeration fields. One helper
 * reduces a read to a single string, so a table of rows can mix inputs that succeed with inputs
 * that fail. A change in the wording, or in the byte where reading stops, therefore shows up here.
 */
#include "core/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "tests/core/json/test_records.hpp"

namespace tq::json::testing {
namespace {

// Gives "(read)" for success, a text no error has, so a row expecting a failure cannot pass when
// the read succeeds.
template <class T>
std::string read_error(std::string_view text) {
  auto r = from_text<T>(text);
  if (r) return "(read)";
  return r.error().text();
}

struct Case {
  const char* text;
  const char* error;
};

// One row per message of the catalogue, with the position where reading stopped.
TEST(TextReader, MessageCatalogue) {
  // Where the error falls depends on its kind. A wrong scalar is placed at its last byte: `null`
  // in `{"x":null` ends at column 9. A wrong array or object is placed before its bracket, so
  // `{"x":[1]}` gives column 5, the colon. A missing field is found at the closing brace, and the
  // first one in the record's order is named. The rows with key `z` show that the value of an
  // unknown key is skipped but still checked for escapes, number range and encoding.
  const Case cases[] = {
      {R"({"x":1,"y":2,"w":3})", "missing field `h` at line 1 column 19"},
      {R"({"y":2})", "missing field `x` at line 1 column 7"},
      {R"({"x":1,"x":1,"y":2,"w":3,"h":4})", "duplicate field `x` at line 1 column 10"},
      {R"({"x":null,"x":1})", "invalid type: null, expected i64 at line 1 column 9"},
      {"[1,2,3]", "invalid length 3, expected struct RectUm with 4 elements at line 1 column 7"},
      {"[1,2,\n3 ]", "invalid length 3, expected struct RectUm with 4 elements at line 2 column 3"},
      {R"({"x":1.0,"y":2,"w":3,"h":4})", "invalid type: floating point `1.0`, expected i64 at line 1 column 8"},
      {R"({"x":"1","y":2,"w":3,"h":4})", "invalid type: string \"1\", expected i64 at line 1 column 8"},
      {R"({"x":true})", "invalid type: boolean `true`, expected i64 at line 1 column 9"},
      {R"({"x":[1]})", "invalid type: sequence, expected i64 at line 1 column 5"},
      {R"({"x":{}})", "invalid type: map, expected i64 at line 1 column 5"},
      {"5", "invalid type: integer `5`, expected struct RectUm at line 1 column 1"},
      {"null", "invalid type: null, expected struct RectUm at line 1 column 4"},
      {R"({"x":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {"[1,2,3,4,5]", "trailing characters at line 1 column 10"},
      {"[1,2,3,4,]", "trailing comma at line 1 column 10"},
      {R"({"x":1,})", "trailing comma at line 1 column 8"},
      {"[1,2,3,4] x", "trailing characters at line 1 column 11"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"x":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":1,"z":"ab)", "EOF while parsing a string at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"x")", "EOF while parsing an object at line 1 column 4"},
      {R"({"x" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"x":1 "y":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"x":nul})", "expected ident at line 1 column 9"},
      {R"({"z":x})", "expected value at line 1 column 6"},
      {R"({"z":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"z":"\u00g0"})", "invalid escape at line 1 column 11"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"z":1e400})", "number out of range at line 1 column 10"},
      {"{\"z\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"z\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"z":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"z":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"z":"\ud800x"})", "unexpected end of hex escape at line 1 column 13"},
  };
  for (const Case& c : cases) {
    // Prints the input on a mismatch, since the rows share this one line.
    EXPECT_EQ(read_error<Rect>(c.text), c.error) << c.text;
  }
}

TEST(TextReader, RecursionLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // The bracket that opens level 128 is the one refused, so the column equals the level.
  EXPECT_EQ(parse(deep).error().text(), "recursion limit exceeded at line 1 column 128");
  // An ignored value counts its levels too.
  const std::string in_record = "{\"z\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // The record's own brace is level 1, so the 127th bracket is level 128. Five bytes come before
  // the brackets, and 5 + 127 gives column 132.
  EXPECT_EQ(read_error<Rect>(in_record), "recursion limit exceeded at line 1 column 132");
}

// Columns count from 1, also where reading stops before the first byte of a line was read.
TEST(TextReader, ColumnsAtTheStartOfALineCountFromOne) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[1,\n", "EOF while parsing a value at line 2 column 1"},
      {"[1,\nx]", "expected value at line 2 column 1"},
      {"[1,\n{}]", "invalid type: map, expected i64 at line 2 column 1"},
      {"[1,\n 2,\n\n", "EOF while parsing a value at line 4 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error<std::vector<std::int64_t>>(c.text), c.error) << c.text;
  }
}

TEST(TextReader, ObjectAndArrayFormsReadTheSameRecord) {
  const Rect want{1, 2, 3, 4};
  // Key order is free in the object form, and the array form goes by the described order. The
  // unknown key `z` stands twice in one text without being a duplicate, because only described
  // fields are tracked.
  for (const char* text : {R"({"x":1,"y":2,"w":3,"h":4})", "[1,2,3,4]", R"({"h":4,"w":3,"y":2,"x":1})",
                           R"({"x":1,"z":[1,{"a":null}],"y":2,"w":3,"h":4,"z":0})",
                           " \t\r\n{ \"x\" : 1 , \"y\":2,\"w\":3,\"h\":4 }\n "}) {
    auto r = from_text<Rect>(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().text();
    EXPECT_EQ(*r, want) << text;
  }
}

TEST(TextReader, FieldClassesInTheObjectForm) {
  // Gives just the two required fields, so all the others come from their field class.
  auto r = from_text<Sample>(R"({"id":"a","count":2})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->dpi, std::nullopt);
  EXPECT_EQ(r->mode, Mode::Balanced);  // the given default, not the member's initialiser
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->angle, 0);

  // For the optional classes null means the same as leaving the key out. `dpi2` is an unknown key
  // and is passed over, not taken for `dpi`.
  r = from_text<Sample>(R"({"id":"a","count":2,"dpi":null,"bounds":null,"extra":null,"dpi2":1})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bounds, std::nullopt);

  // An integer is accepted where a double is wanted, though the reverse is refused, and a record
  // inside an object may use its array form.
  r = from_text<Sample>(R"({"id":"a","count":2,"dpi":300,"bounds":[0,0,10,10]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dpi, 300.0);
  EXPECT_EQ(r->bounds, (Rect{0, 0, 10, 10}));

  // A default stands in for a missing key only: null is a value of the wrong type for `flag`,
  // `mode` and `pairs`. The enumeration reader stops at the first byte, column 28, where the
  // boolean reader takes the whole `null` first and stops at 31.
  EXPECT_EQ(read_error<Sample>(R"({"id":"a","count":2,"flag":null})"),
            "invalid type: null, expected a boolean at line 1 column 31");
  EXPECT_EQ(read_error<Sample>(R"({"id":"a","count":2,"mode":null})"), "expected value at line 1 column 28");
  EXPECT_EQ(read_error<Sample>(R"({"id":"a","count":2,"pairs":null})"),
            "invalid type: null, expected a sequence at line 1 column 32");
  EXPECT_EQ(read_error<Sample>(R"({"id":"a","count":2,"pairs":{}})"),
            "invalid type: map, expected a sequence at line 1 column 28");
  // A field counts as seen once its key was met, even with null, so the second `dpi` is refused at
  // the end of its key.
  EXPECT_EQ(read_error<Sample>(R"({"id":"a","count":2,"dpi":null,"dpi":null})"),
            "duplicate field `dpi` at line 1 column 36");
}

TEST(TextReader, IntegerRanges) {
  // Both sides of each limit are tried: 4294967295 fits u32 and 4294967296 does not. A fraction or
  // exponent makes a number floating point even if it is whole, so `1e3` is refused as `1000.0`.
  // An integer beyond 64 bits is still called an integer and quoted with all its digits.
  const Case cases[] = {
      {R"({"id":"a","count":4294967295,"angle":65535})", "(read)"},
      {R"({"id":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"id":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"id":"a","count":1,"angle":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 33"},
      {R"({"id":"a","count":1,"angle":-15})", "invalid value: integer `-15`, expected u16 at line 1 column 31"},
      {R"({"id":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 21"},
      {R"({"id":"a","count":2.5})", "invalid type: floating point `2.5`, expected u32 at line 1 column 21"},
      {R"({"id":"a","count":1,"extra":-9223372036854775808})", "(read)"},
      {R"({"id":"a","count":1,"extra":-9223372036854775809})",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 48"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.error) << c.text;
}

TEST(TextReader, ArrayEndRules) {
  // Six fields must be present (the sixth would be "extra", which may be left off, so four do).
  auto r = from_text<Sample>(R"(["a",1,null,null])");
  // The first four fields are given. `dpi` and `bounds` may be missing as keys but not as array
  // elements, since the array form has no other way to tell which field is meant; from `extra` on,
  // all may be dropped.
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->mode, Mode::Balanced);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(read_error<Sample>(R"(["a",1,null])"),
            "invalid length 3, expected struct Sample with 9 elements at line 1 column 12");
  // The tenth element, at column 49, has no field to go to.
  EXPECT_EQ(read_error<Sample>(R"(["a",1,null,null,null,"fast",false,3,["perSqm"],0])"),
            "trailing characters at line 1 column 49");
}

TEST(TextReader, EnumerationForms) {
  const Case cases[] = {
      {R"({"id":"a","count":1,"mode":"best30s"})", "(read)"},
      {R"({"id":"a","count":1,"mode":{"best30s":null}})", "(read)"},
      {R"({"id":"a","count":1,"mode":{ "best30s" : null } })", "(read)"},
      {R"({"id":"a","count":1,"mode":"Fast"})",
       "unknown variant `Fast`, expected one of `fast`, `balanced`, `best30s` at line 1 column 33"},
      {R"({"id":"a","count":1,"pairs":["perMetre"]})",
       "unknown variant `perMetre`, expected `perMeter` or `perSqm` at line 1 column 39"},
      {R"({"id":"a","count":1,"mode":{"best30s":1}})", "invalid type: integer `1`, expected unit at line 1 column 39"},
      {R"({"id":"a","count":1,"mode":{"fast":null,"balanced":null}})", "expected value at line 1 column 39"},
      {R"({"id":"a","count":1,"mode":{}})", "expected value at line 1 column 29"},
      {R"({"id":"a","count":1,"mode":{"fast":nul}})", "expected ident at line 1 column 39"},
      {R"({"id":"a","count":1,"mode":{"fast" null}})", "expected `:` at line 1 column 36"},
      {R"({"id":"a","count":1,"mode":{1:null}})", "key must be a string at line 1 column 29"},
      {R"({"id":"a","count":1,"mode":{"fast":null)", "EOF while parsing an object at line 1 column 39"},
      {R"({"id":"a","count":1,"mode":2})", "expected value at line 1 column 28"},
      {R"({"id":"a","count":1,"mode":true})", "expected value at line 1 column 28"},
      {R"({"id":"a","count":1,"mode":["fast"]})", "expected value at line 1 column 28"},
      {R"({"id":"a","count":1,"mode":"fa\u0073t"})", "(read)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.error) << c.text;
}

TEST(TextReader, StringsAreUnescaped) {
  auto v = from_text<std::vector<std::string>>(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\ud83d\ude00", "é"])");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  ASSERT_EQ(v->size(), 3u);
  EXPECT_EQ((*v)[0], "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ((*v)[1], "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)[2], "\xc3\xa9");
}

TEST(TextReader, ParsedValueKeepsTheLastOfTwoKeysAndLargeIntegers) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"n":-0,"big":123456789012345678901234567890})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(from_value<std::int64_t>(*v->find("b")).value(), 3);
  // Keys come out sorted, not in input order. The 30-digit integer keeps each digit, which a
  // double could not, and `-0` becomes the integer 0.
  EXPECT_EQ(to_compact(*v), R"({"a":2,"b":3,"big":123456789012345678901234567890,"n":0})");
}

}  // namespace
}  // namespace tq::json::testing
