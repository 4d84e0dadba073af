#include "core/marks/marks_layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tq::output {
namespace {

TEST(StyleInset, EveryStyleAndMarksOff) {
  const std::pair<RegMarkStyle, double> table[] = {
      {RegMarkStyle::Crosshair, 8},  {RegMarkStyle::Graphtec, 10},    {RegMarkStyle::Summa, 8},
      {RegMarkStyle::Roland, 13},    {RegMarkStyle::MimakiType1, 14}, {RegMarkStyle::MimakiType2, 16},
      {RegMarkStyle::Icut, 10},      {RegMarkStyle::Crop, 7},         {RegMarkStyle::Silhouette, 16},
      {RegMarkStyle::Cricut, 5}};
  for (const auto& [style, inset] : table) {
    EXPECT_EQ(style_inset_mm(style, true), inset);
    EXPECT_EQ(style_inset_mm(style, false), 1.0);
  }
}

TEST(Code39, StartCharacterBarsAndWidth) {
  const Code39Bars empty = encode_code39("");
  // "**": the start/stop pattern n W n n W n W n n, twice, one module apart
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> bars{
      {0, 1}, {4, 1}, {6, 3}, {10, 3}, {14, 1}, {16, 1}, {20, 1}, {22, 3}, {26, 3}, {30, 1}};
  EXPECT_EQ(empty.bars, bars);
  EXPECT_EQ(empty.total, 31u);

  const Code39Bars eight = encode_code39("TQ-AB-12");
  EXPECT_EQ(eight.total, 159u);  // 10 characters: 16 × 10 − 1
  EXPECT_EQ(eight.bars.size(), 50u);
  EXPECT_EQ(eight.bars.back().first + eight.bars.back().second, eight.total);
}

TEST(Code39, CharacterPatterns) {
  // Each character's pattern as narrow/wide bar widths between the start and stop characters.
  const auto middle_widths = [](const std::string& c) {
    const Code39Bars b = encode_code39(c);
    std::string w;
    for (std::size_t i = 5; i < 10; ++i) w += b.bars[i].second == 3 ? 'W' : 'n';
    return w;
  };
  EXPECT_EQ(middle_widths("1"), "WnnnW");
  EXPECT_EQ(middle_widths("0"), "nnWWn");
  EXPECT_EQ(middle_widths("A"), "WnnnW");
  EXPECT_EQ(middle_widths("a"), middle_widths("A"));
  EXPECT_EQ(middle_widths("-"), "nnnWW");
  // outside the set: the pattern of '-', one symbol character per Unicode character
  EXPECT_EQ(encode_code39("é"), encode_code39("-"));
  EXPECT_EQ(encode_code39("$"), encode_code39("-"));
  // the spaces tell "1" from "A": compare starts too
  EXPECT_NE(encode_code39("1"), encode_code39("A"));
}

TEST(QrMatrix, SmallestVersionAtLevelM) {
  const auto small = qr_matrix("TQ:Shop_1:1");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->n, 21u);
  EXPECT_EQ(small->modules.size(), 21u * 21u);
  // finder pattern: the top-left 7 × 7 ring is dark, its inner ring light
  EXPECT_TRUE(small->dark(0, 0));
  EXPECT_TRUE(small->dark(6, 6));
  EXPECT_FALSE(small->dark(1, 1));
  EXPECT_TRUE(small->dark(3, 3));

  // 14 bytes fit version 1 at M, 15 need version 2 (level M is not boosted into a larger version)
  EXPECT_EQ(qr_matrix(std::string(14, 'a'))->n, 21u);
  EXPECT_EQ(qr_matrix(std::string(15, 'a'))->n, 25u);
  // version 40 at M holds 2331 bytes; one more does not encode
  EXPECT_EQ(qr_matrix(std::string(2331, 'a'))->n, 177u);
  EXPECT_FALSE(qr_matrix(std::string(2332, 'a')).has_value());
  // a payload with a NUL byte is still encoded whole as bytes
  EXPECT_EQ(qr_matrix(std::string("a\0b", 3))->n, 21u);
}

}  // namespace
}  // namespace tq::output
