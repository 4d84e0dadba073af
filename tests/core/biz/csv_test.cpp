/*
 * Checks that csv_escape quotes a field and doubles its inner quotes where needed: a lone quote
 * becomes four, while a bare carriage return passes unchanged.
 */
#include "core/biz/csv.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CsvEscape, QuotesOnlyCommaQuoteAndLineFeed) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "carriage\rreturn"},
      {"\"", "\"\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tq::biz::csv_escape(c.text), c.escaped) << c.text;
}

}  // namespace
