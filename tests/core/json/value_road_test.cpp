// Reading from a parsed value (command arguments): no positions, keys in ascending byte order, a
// too long array is refused, the argument lookup texts.
#include <gtest/gtest.h>

#include "core/json/args.hpp"
#include "core/json/json.hpp"
#include "tests/core/json/test_records.hpp"

namespace tq::json::testing {
namespace {

// Parses first and converts afterwards, so the text must be valid JSON: syntax errors belong to
// the text reader, and only the conversion's message is returned.
template <class T>
std::string value_error(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = from_value<T>(*v);
  return r ? "(read)" : r.error();
}

struct Case {
  const char* text;
  const char* error;
};

TEST(ValueRoad, RecordTexts) {
  // Where the text road stops at a byte, this one judges finished values. Five elements are
  // refused by their count rather than as trailing characters, and a repeated `x` is no error,
  // because parsing has already kept only the last one. Types stay strict: `12.0` is not an
  // integer here either.
  const Case cases[] = {
      {"[1,2,3]", "invalid length 3, expected struct RectUm with 4 elements"},
      {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct RectUm"},
      {"5", "invalid type: integer `5`, expected struct RectUm"},
      {R"("x")", "invalid type: string \"x\", expected struct RectUm"},
      {R"({"y":2,"h":1})", "missing field `x`"},
      {R"({"x":1,"x":2,"y":2,"w":3,"h":4})", "(read)"},
      {R"({"x":12.0,"y":2,"w":3,"h":4})", "invalid type: floating point `12.0`, expected i64"},
      // Keys are visited in ascending byte order: "h" fails before "x".
      {R"({"x":"bad","h":true,"y":2,"w":3})", "invalid type: boolean `true`, expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error<Rect>(c.text), c.error) << c.text;
}

TEST(ValueRoad, EnumerationTexts) {
  // The accepted forms are those of the text road, but the refusals are worded differently. An
  // object with no key or with two gets the "single key" text, and a number or null is told that a
  // string or map was expected. Nothing is converted to fit: neither 1 nor "true" is a boolean.
  const Case cases[] = {
      {R"({"id":"a","count":1,"mode":{"best30s":null}})", "(read)"},
      {R"({"id":"a","count":1,"mode":{"fast":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","count":1,"mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","count":1,"mode":{"fast":null,"best30s":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","count":1,"mode":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"id":"a","count":1,"mode":null})", "invalid type: null, expected string or map"},
      {R"({"id":"a","count":1,"mode":"FAST"})", "unknown variant `FAST`, expected one of `fast`, `balanced`, `best30s`"},
      {R"({"id":"a","count":1,"flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"a","count":1,"flag":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","count":1,"angle":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":"a","count":1,"angle":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","count":1,"pairs":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"a","count":1,"dpi":300})", "(read)"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error<Sample>(c.text), c.error) << c.text;
}

TEST(ValueRoad, ArgumentLookup) {
  auto args = parse(R"({"input":[1,2,3,4],"bad":null,"five":5})");
  ASSERT_TRUE(args.has_value());
  // The invocation is given a pointer into `args`, so `args` has to stay alive and unchanged for
  // as long as `inv` is used.
  const Invocation inv{"optimize", &*args};
  EXPECT_EQ(read_arg<Rect>(inv, "input").value(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(read_arg<Rect>(inv, "missing").error(),
            "invalid args `missing` for command `optimize`: command optimize missing required key missing");
  // A value that is present but wrong keeps the reader's own message, with the argument and the
  // command put before it; a missing key gets a text of its own.
  EXPECT_EQ(read_arg<Rect>(inv, "bad").error(),
            "invalid args `bad` for command `optimize`: invalid type: null, expected struct RectUm");
  EXPECT_EQ(read_arg<Rect>(inv, "five").error(),
            "invalid args `five` for command `optimize`: invalid type: integer `5`, expected struct RectUm");
  // Null and a missing key both read as no value for an optional argument, whereas the required
  // lookup above refuses each with its own text.
  EXPECT_EQ(read_optional_arg<Rect>(inv, "bad").value(), std::nullopt);
  EXPECT_EQ(read_optional_arg<Rect>(inv, "missing").value(), std::nullopt);
  // Arguments that are not an object have no keys, so a lookup ends like one for a missing key
  // instead of as a type error.
  const Value not_object = Array{};
  EXPECT_EQ(read_optional_arg<Rect>(Invocation{"optimize", &not_object}, "input").value(), std::nullopt);
  EXPECT_EQ(read_arg<Rect>(Invocation{"optimize", &not_object}, "input").error(),
            "invalid args `input` for command `optimize`: command optimize missing required key input");
  // With the bytes flag set there is no parsed value to look in, hence the null pointer, and the
  // error names the payload as the cause, not a missing key.
  EXPECT_EQ(read_arg<Rect>(Invocation{"optimize", nullptr, true}, "input").error(),
            "invalid args `input` for command `optimize`: command optimize expected a value for key input but "
            "the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tq::json::testing
