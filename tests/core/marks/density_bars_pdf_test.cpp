/*
 * Checks the strips of colour patches drawn along the left and right edges of a PDF sheet. The
 * writer appends operators to a content list, and patches() turns that list back into coloured
 * rectangles for one strip. Sheet width, sheet height, bar size and offset go in as micrometres,
 * while the operators hold points measured from the bottom edge, so expected positions pass
 * through mm().
 */
#include "core/marks/density_bars_pdf.hpp"

#include <gtest/gtest.h>

namespace tq::output {
namespace {

// An operand may be stored as an integer or a real; std::get throws if it is neither.
double num(const pdf::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.v)) return static_cast<double>(*i);
  return std::get<pdf::Real>(v.v).value;
}

constexpr double mm(double v) { return v * 72.0 / 25.4; }

struct Patch {
  std::string colour;
  float y, h;
};

// Follows the fill colour through the operators and gives it to each rectangle whose left edge is
// x. The colour is the operator name plus its operands cut to integers, so "1 0 0 0 k" becomes
// "k1000"; this tells patches apart only while the components are whole numbers.
std::vector<Patch> patches(const pdf::Content& ops, float x) {
  std::vector<Patch> out;
  std::string colour;
  for (const auto& o : ops) {
    if (o.op == "k" || o.op == "rg") {
      colour = o.op;
      for (const auto& v : o.operands) {
        colour += std::to_string(static_cast<int>(num(v)));
      }
    }
    // The comparison is exact, so callers must narrow their expected x to float in the same way.
    if (o.op == "re" && static_cast<float>(num(o.operands[0])) == x) {
      out.push_back({colour, static_cast<float>(num(o.operands[1])),
                     static_cast<float>(num(o.operands[3]))});
    }
  }
  return out;
}

TEST(DensityBarsPdf, FivePatchesCyanToWhite) {
  pdf::Content ops;
  write_density_bars_pdf(ops, 600000, 25000, 5000, 2000);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front().op, "q");
  EXPECT_EQ(ops.back().op, "Q");
  for (const float x : {static_cast<float>(mm(2)), static_cast<float>(mm(600) - mm(2) - mm(5))}) {
    const auto left = patches(ops, x);
    ASSERT_EQ(left.size(), 5u) << x;
    EXPECT_EQ(left[0].colour, "k1000");
    EXPECT_EQ(left[1].colour, "k0100");
    EXPECT_EQ(left[2].colour, "k0010");
    EXPECT_EQ(left[3].colour, "k0001");
    EXPECT_EQ(left[4].colour, "rg111");
    // The first patch is at the top: its lower edge is 25 − 5 = 20 mm above the bottom.
    EXPECT_EQ(left[0].y, static_cast<float>(mm(25) - mm(5)));
  }
  const auto encoded = pdf::encode_content(ops);
  const std::string text(encoded->begin(), encoded->end());
  EXPECT_EQ(text.substr(0, 12), "q\n1 0 0 0 k\n");
}

TEST(DensityBarsPdf, LastPatchCutToTheRemainingHeight) {
  pdf::Content ops;
  write_density_bars_pdf(ops, 600000, 27000, 5000, 2000);
  const auto left = patches(ops, static_cast<float>(mm(2)));
  // 27 mm holds five patches of 5 mm and a rest of 2 mm; the sixth starts the colours again with
  // cyan.
  ASSERT_EQ(left.size(), 6u);
  EXPECT_EQ(left[5].colour, "k1000");
  EXPECT_NEAR(left[5].h, mm(2), 1e-4);
  EXPECT_NEAR(left[5].y, 0, 1e-4);
}

TEST(DensityBarsPdf, EdgeInputs) {
  pdf::Content none;
  write_density_bars_pdf(none, 13000, 100000, 5000, 2000);  // 2 × 7 mm > 13 mm
  EXPECT_TRUE(none.empty());

  pdf::Content touching;
  write_density_bars_pdf(touching, 100000, 10000, 5000, -3000);  // offset taken as 0
  // A height of 10 mm gives two patches of 5 mm in each strip.
  EXPECT_EQ(patches(touching, 0).size(), 2u);
  EXPECT_EQ(patches(touching, static_cast<float>(mm(100) - mm(5))).size(), 2u);

  pdf::Content tiny;
  write_density_bars_pdf(tiny, 1000, 3, 0, 0);  // a bar of 0 is 1 µm: three patches per strip
  EXPECT_EQ(patches(tiny, 0).size(), 3u);

  pdf::Content flat;
  write_density_bars_pdf(flat, 100000, 0, 5000, 0);  // no height: the group stays empty
  // Just the opening q and the closing Q remain.
  ASSERT_EQ(flat.size(), 2u);
}

}  // namespace
}  // namespace tq::output
