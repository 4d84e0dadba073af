#include "core/text/win_ansi.hpp"

#include <gtest/gtest.h>

namespace tq::output {
namespace {

TEST(WinAnsi, EncodesWhatTheCodePageHasAndCountsTheRest) {
  const struct {
    std::string utf8;
    std::string bytes;
    std::size_t unmapped;
  } cases[] = {
      {"Job: club (2) \\\\ x\t~", "Job: club (2) \\\\ x\t~", 0},  // ASCII: its own bytes
      {"Caf\u00e9 M\u00fcller \u2014 12,50 \u20ac", "Caf\xe9 M\xfcller \x97 12,50 \x80", 0},
      {"\u00a0\u00ff\u0152\u0153\u0160\u017d\u0178\u2122\u2026\u201e\u2018\u2019\u201c\u201d\u2022\u2013",
       "\xa0\xff\x8c\x9c\x8a\x8e\x9f\x99\x85\x84\x91\x92\x93\x94\x95\x96", 0},
      {"\u0141\u00f3d\u017a", "?\xf3" "d?", 2},     // Polish letters outside the code page
      {"\u65e5\u672c \U0001F600", "?? ?", 3},      // one "?" per character, not per byte
      {"\u0081\u008d", "??", 2},                   // C1 controls have no code of their own here
      {"bad \xff\xfe end", "bad ?? end", 2},       // ill-formed UTF-8
      {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_win_ansi(c.utf8), (WinAnsiText{c.bytes, c.unmapped})) << c.utf8;
}

}  // namespace
}  // namespace tq::output
