// What a number's text reads as: the edges of the 64-bit integers, integers beyond them, and
// floats past the largest and below the smallest double.
#include "core/json/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tq::json {
namespace {

Number big(std::string digits, double nearest) {
  Number n;
  n.kind = Number::Kind::BigInteger;
  n.digits = std::move(digits);
  n.f = nearest;
  return n;
}

TEST(NumberFromText, Values) {
  const std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    std::optional<Number> want;
  } cases[] = {
      {"0", Number::from_unsigned(0)},
      {"-0", Number::from_unsigned(0)},
      {"18446744073709551615", Number::from_unsigned(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", big("18446744073709551616", 18446744073709551616.0)},
      {"-9223372036854775808", Number::from_signed(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", big("-9223372036854775809", -9223372036854775809.0)},
      {huge, std::nullopt},  // an integer past the largest double
      {"1.5", Number::from_double(1.5)},
      {"-2E-3", Number::from_double(-0.002)},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", Number::from_double(0.0)},
      {"0.0000001e-400", Number::from_double(0.0)},
      {"0.01e309", Number::from_double(1e307)},  // the exponent alone would overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = number_from_text(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ(*got, *c.want);
    EXPECT_EQ(got->f, c.want->f);
  }
  // Below the smallest double the sign is kept.
  EXPECT_TRUE(std::signbit(number_from_text("-1e-400")->f));
}

}  // namespace
}  // namespace tq::json
