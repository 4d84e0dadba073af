// The quote request: lines as tuples of three, the default path, and the rejections.
#include "app/payloads/quote.hpp"

#include <gtest/gtest.h>

#include "tests/app/payloads/arg_reading.hpp"

namespace tq::payloads::testing {
namespace {

// Puts `req` unescaped into the argument object of export_quote_pdf as the value of its one key,
// so it must be JSON text itself: an object, an array or a bare `null`. The result is "(read)"
// when the record was read, otherwise the rejection text that the cases compare with rejected().
std::string quote(std::string_view req, QuoteRequest* out = nullptr) {
  return read_args_text(quote_request_arg, "export_quote_pdf", R"({"req":)" + std::string(req) + "}", out);
}

// Both parts are pasted in as raw JSON. `extra` lands right after "EUR" and before the closing
// brace, so it has to bring its own leading comma.
std::string with_lines(std::string_view lines, std::string_view extra = "") {
  return R"({"shopName":"Shop","jobName":"J","lines":)" + std::string(lines) +
         R"(,"materialMinor":-250,"totalMinor":12500,"currency":"EUR")" + std::string(extra) + "}";
}

TEST(QuoteRequest, Reads) {
  QuoteRequest keyed;
  ASSERT_EQ(quote(with_lines(R"j([["Logo (Anna)",25,12500]])j"), &keyed), "(read)");
  // The last "" is the path, which neither the keyed nor the positional text gives; leaving it out
  // reads as empty.
  const QuoteRequest expected{"Shop", "J", {QuoteLine{"Logo (Anna)", 25, 12500}}, -250, 12500, "EUR", ""};
  EXPECT_EQ(keyed, expected);
  QuoteRequest positional;
  ASSERT_EQ(quote(R"j(["Shop","J",[["Logo (Anna)",25,12500]],-250,12500,"EUR"])j", &positional), "(read)");
  EXPECT_EQ(positional, expected);
  QuoteRequest with_path;
  ASSERT_EQ(quote(with_lines("[]", R"(,"path":"C:/q.pdf")"), &with_path), "(read)");
  EXPECT_EQ(with_path.path, "C:/q.pdf");
  EXPECT_TRUE(with_path.lines.empty());
}

TEST(QuoteRequest, Rejections) {
  struct Case {
    std::string req;
    const char* reason;
  };
  // Expected reasons are exact. The path may be left out but not be null, and an array of five
  // stops short of the required currency, though the message counts all 7 fields.
  // 9223372036854775808 is 2^63, one above the i64 maximum; that object lacks its currency too,
  // yet the bad number is what gets reported.
  const Case cases[] = {
      {with_lines("[]", R"(,"path":null)"), "invalid type: null, expected a string"},
      {with_lines(R"([["L",25]])"), "invalid length 2, expected a tuple of size 3"},
      {with_lines(R"([["L",25,12500,0]])"), "invalid length 4, expected fewer elements in array"},
      {with_lines(R"([["L",25,125.5]])"), "invalid type: floating point `125.5`, expected i64"},
      {with_lines(R"([["L",-1,0]])"), "invalid value: integer `-1`, expected u32"},
      {with_lines(R"([{"label":"L","quantity":1,"amount":0}])"), "invalid type: map, expected a tuple of size 3"},
      {with_lines(R"([[7,1,0]])"), "invalid type: integer `7`, expected a string"},
      {R"(["Shop","J",[],0,0])", "invalid length 5, expected struct QuoteRequest with 7 elements"},
      {R"(["Shop","J",[],0,0,"EUR","p",1])", "invalid length 8, expected fewer elements in array"},
      {R"({"shopName":"S","jobName":"J","lines":[],"materialMinor":0,"totalMinor":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"shopName":"S","jobName":"J","lines":[],"materialMinor":0,"totalMinor":0})", "missing field `currency`"},
      {"null", "invalid type: null, expected struct QuoteRequest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.req), rejected("req", "export_quote_pdf", c.reason)) << c.req;
  }
}

}  // namespace
}  // namespace tq::payloads::testing
