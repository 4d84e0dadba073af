#include "core/text/file_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tq::output {
namespace {

TEST(SanitizeFileName, KeepsLettersAndNumbersOfEveryScript) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a b/c.d-ü", "a_b_c.d-ü"},
      {"", ""},
      {"日本-1.pdf", "日本-1.pdf"},
      {"é٣", "é٣"},             // a letter and an Arabic-Indic digit (Nd)
      {"Ⅻ½", "Ⅻ½"},             // letter number (Nl) and other number (No)
      {"a\tb:c*d?e\"f<g>h|", "a_b_c_d_e_f_g_h_"},
      {"€ ™", "___"},           // symbols are not letters: one '_' per character
      {"x\xffy", "x_y"},        // an ill-formed byte is one character
      {"..\\..", ".._.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    EXPECT_EQ(sanitized_file_name(c.in), c.out) << c.in;
  }
}

TEST(DistinctName, TheFirstFreeOfTheNameAndItsNumberedForms) {
  std::set<std::string> taken;
  const auto is_taken = [&](std::string_view n) { return taken.contains(std::string(n)); };
  EXPECT_EQ(distinct_name("club", is_taken), "club");
  taken = {"club", "club-2", "club-4"};
  EXPECT_EQ(distinct_name("club", is_taken), "club-3");
  taken.insert("club-3");
  EXPECT_EQ(distinct_name("club", is_taken), "club-5");
  EXPECT_EQ(distinct_name("", is_taken), "");
}

}  // namespace
}  // namespace tq::output
