// Tuples and fixed-length arrays, and the text road of a reader defined on parsed values.
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "core/json/json.hpp"
#include "tests/core/json/test_records.hpp"

namespace tq::json::testing {
namespace {

using Line = std::tuple<std::string, std::uint32_t, std::int64_t>;

// One tuple type goes through both readers with matching bad lengths and types, so the wording
// they share and the wording that differs stand side by side.
TEST(FixedArrays, TupleBothRoads) {
  auto t = from_text<Line>(R"(["Film", 2, -150])");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, (Line{"Film", 2, -150}));
  EXPECT_EQ(to_compact(*t), R"(["Film",2,-150])");
  // Too few elements are noticed at the closing bracket, here the seventh byte. A surplus element
  // is noticed at its own first byte, so the `3` in the next text gives column 10.
  EXPECT_EQ(from_text<Line>(R"(["a",1])").error().text(),
            "invalid length 2, expected a tuple of size 3 at line 1 column 7");
  EXPECT_EQ(from_text<Line>(R"(["a",1,2,3])").error().text(), "trailing characters at line 1 column 10");
  EXPECT_EQ(from_text<Line>(R"({"a":1})").error().text(),
            "invalid type: map, expected a tuple of size 3 at line 1 column 1");
  EXPECT_EQ(from_text<Line>(R"(["a",-1,2])").error().text(),
            "invalid value: integer `-1`, expected u32 at line 1 column 7");

  auto v = from_text<std::vector<Value>>(R"([["a",1],["a",1,2,3],{},["a",1,2]])");
  ASSERT_TRUE(v.has_value());
  const std::vector<Value>& a = *v;
  // A parsed array has a known length, so on this road a surplus is refused with the full count,
  // 4, instead of as trailing characters.
  EXPECT_EQ(from_value<Line>(a.at(0)).error(), "invalid length 2, expected a tuple of size 3");
  EXPECT_EQ(from_value<Line>(a.at(1)).error(), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(from_value<Line>(a.at(2)).error(), "invalid type: map, expected a tuple of size 3");
  EXPECT_EQ(from_value<Line>(a.at(3)).value(), (Line{"a", 1, 2}));
}

TEST(FixedArrays, ArrayOfNumbers) {
  const std::array<double, 4> ink{1.5, 0.0, 2.0, 0.25};
  EXPECT_EQ(to_compact(ink), "[1.5,0.0,2.0,0.25]");
  using Ink = std::array<double, 4>;
  EXPECT_EQ(from_text<Ink>(to_compact(ink)).value(), ink);
  EXPECT_EQ(from_text<Ink>("[1,2]").error().message, "invalid length 2, expected an array of length 4");
  // Integer keys become strings, as JSON requires of object keys, and follow the map's ascending
  // order: 2 is listed first but 0 is written first.
  EXPECT_EQ(to_compact(std::map<std::uint32_t, bool>{{2, true}, {0, false}}), R"({"0":false,"2":true})");
}

// A value-road reader used on the text road: a failure is placed where the value ended.
struct Either {
  Rect rect;
  bool operator==(const Either&) const = default;
};

}  // namespace
}  // namespace tq::json::testing

template <>
struct tq::json::Codec<tq::json::testing::Either> {
  using Either = tq::json::testing::Either;
  static std::string expecting() { return "either"; }
  static bool read(TextReader& r, Either& out) { return read_via_value(r, out); }
  // Rect's own message is overwritten, so the caller learns only that no form fitted. The kind tag
  // is not looked at here.
  static bool read(const Value& v, Either& out, std::string& error) {
    if (Codec<testing::Rect>::read(v, out.rect, error)) return true;
    error = "data did not match any variant of untagged enum Either";
    return false;
  }
  static void write(Writer& w, const Either& v) {
    w.begin_object();
    w.key("kind");
    w.string_value("rect");
    // Only the members are added, inside the object already open, so the tag stays first and the
    // rectangle's fields lie beside it rather than nested.
    Codec<testing::Rect>::write_fields(w, v.rect);
    w.end_object();
  }
};

namespace tq::json::testing {
namespace {

TEST(FixedArrays, ValueRoadReaderOnTheTextRoadAndKindTagFirst) {
  EXPECT_EQ(from_text<Either>("[1,2,3,4]").value(), (Either{Rect{1, 2, 3, 4}}));
  // Column 8 of the second line is the closing brace: the whole value is parsed before Rect misses
  // its other fields.
  EXPECT_EQ(from_text<Either>("\n {\"x\":1}").error().text(),
            "data did not match any variant of untagged enum Either at line 2 column 8");
  EXPECT_EQ(to_compact(Either{Rect{1, 2, 3, 4}}), R"({"kind":"rect","x":1,"y":2,"w":3,"h":4})");
}

}  // namespace
}  // namespace tq::json::testing
