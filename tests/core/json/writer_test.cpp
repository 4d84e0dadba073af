/*
 * Pins the exact text written for doubles, integers, strings and whole records, in the compact,
 * pretty and sorted-key layouts. Finite doubles and the escaped string are also read back through
 * from_text, which checks that the text loses nothing as well as its form. The last test covers
 * round_saturating, which turns a double into an integer type without leaving that type's range.
 */
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.hpp"
#include "core/json/saturating.hpp"
#include "tests/core/json/test_records.hpp"

namespace tq::json::testing {
namespace {

TEST(Writer, FloatText) {
  struct Row {
    double v;
    const char* text;
  };
  // The rows sit on both sides of each change of notation: 1e15 is still written out in full and
  // 1e16 gets an exponent; 0.00001 stays decimal and 0.000001 becomes 1e-6. Whole numbers in
  // decimal form keep ".0", and large exponents carry a plus sign.
  const Row rows[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {300.0, "300.0"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {1e-7, "1e-7"},
      {123456.789, "123456.789"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(format_double(r.v), r.text) << r.text;
    // NaN and the infinities are written as null, so there is no number to read back.
    if (std::isfinite(r.v)) {
      // The text reads back as the same double.
      auto back = from_text<double>(r.text);
      ASSERT_TRUE(back.has_value()) << r.text;
      // -0.0 == 0.0 holds, so the comparison of values alone would miss a lost minus sign.
      EXPECT_EQ(std::signbit(*back), std::signbit(r.v));
      EXPECT_EQ(*back, r.v) << r.text;
    }
  }
}

TEST(Writer, Integers) {
  EXPECT_EQ(to_compact(std::int64_t{-5}), "-5");
  // This value does not fit a signed 64-bit integer, so unsigned numbers need their own path to
  // the text.
  EXPECT_EQ(to_compact(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_compact(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Writer, StringEscapes) {
  const std::string s = "q\"b\\n\nt\t\x01\x1f\b\f\r/\x7f\xc3\xa9";
  EXPECT_EQ(to_compact(s), R"("q\"b\\n\nt\t\u0001\u001f\b\f\r/)"
                           "\x7f\xc3\xa9\"");
  EXPECT_EQ(*from_text<std::string>(to_compact(s)), s);
}

TEST(Writer, CompactAndPrettyLayouts) {
  Sample s;
  s.id = "a";
  s.count = 2;
  s.bounds = Rect{1, 2, 3, 4};
  s.pairs = {Pair::PerSqm};
  EXPECT_EQ(to_compact(s),
            R"({"id":"a","count":2,"dpi":null,"bounds":{"x":1,"y":2,"w":3,"h":4},"extra":null,)"
            R"("mode":"fast","flag":false,"angle":0,"pairs":["perSqm"]})");
  EXPECT_EQ(to_pretty(s),
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"count\": 2,\n"
            "  \"dpi\": null,\n"
            "  \"bounds\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": 2,\n"
            "    \"w\": 3,\n"
            "    \"h\": 4\n"
            "  },\n"
            "  \"extra\": null,\n"
            "  \"mode\": \"fast\",\n"
            "  \"flag\": false,\n"
            "  \"angle\": 0,\n"
            "  \"pairs\": [\n"
            "    \"perSqm\"\n"
            "  ]\n"
            "}");
  // Sorting reaches nested objects too: bounds changes from x, y, w, h to h, w, x, y.
  EXPECT_EQ(to_text(s, Layout::Compact, /*sorted_keys=*/true),
            R"({"angle":0,"bounds":{"h":4,"w":3,"x":1,"y":2},"count":2,"dpi":null,"extra":null,)"
            R"("flag":false,"id":"a","mode":"fast","pairs":["perSqm"]})");
}

TEST(Writer, EmptyListsAndListOfOneRecord) {
  // Empty containers stay on one line even in the pretty layout.
  EXPECT_EQ(to_pretty(std::vector<Rect>{}), "[]");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
  struct One {
    std::int64_t v = 0;
  };
  Value list = Array{Value(Object{{"v", Value(7)}})};
  EXPECT_EQ(to_pretty(list), "[\n  {\n    \"v\": 7\n  }\n]");
}

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and values out of range
// stop at the nearest limit, which is 0 for a negative number going into an unsigned type.
TEST(RoundSaturating, NanZeroHalvesAwayAndLimits) {
  EXPECT_EQ(round_saturating<std::uint32_t>(std::nan("")), 0u);
  EXPECT_EQ(round_saturating<std::int64_t>(2.5), 3);
  EXPECT_EQ(round_saturating<std::int64_t>(-2.5), -3);
  EXPECT_EQ(round_saturating<std::int64_t>(2.4999), 2);
  EXPECT_EQ(round_saturating<std::uint32_t>(-7.0), 0u);
  EXPECT_EQ(round_saturating<std::uint32_t>(1e12), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(round_saturating<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_saturating<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(round_saturating<std::int64_t>(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tq::json::testing
