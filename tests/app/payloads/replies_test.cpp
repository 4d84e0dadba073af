// The reply records: keys in their order, null for absent optionals and non-finite numbers, and
// the map-shaped replies.
#include "app/payloads/replies.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tq::payloads::testing {
namespace {

// JSON has no numeral for NaN or the infinities, so the cases below expect `null` wherever one of
// these is written.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Replies, KeysInTheirOrder) {
  // Left at its defaults to show that the two absent optionals keep their keys with `null`, and
  // that inkMl still writes all five zeros.
  CostBreakdown empty;
  // Filled by position, so the values follow the member order of the struct; swapping two members
  // of the same type would still compile and put numbers under the wrong keys. The 2 in inkMl is
  // written as 2.0, while integer fields carry no decimal point.
  CostBreakdown full{3, 2500000, 1500000000000, 0.25, 1200, 300, 150, 50, {1.5, 2, 0, 0, 8}, 12.5, 2535,
                     {{"a", 1000, 2}, {"b", 535, 1}}};
  struct Case {
    std::string written;
    const char* expected;
  };
  // Each record is turned into text while this table is built, which lets different types share
  // one loop. 18446744073709551615 is 2^64 - 1 and must come out digit for digit, which a signed
  // 64-bit integer or a double could not hold.
  const Case cases[] = {
      {json::to_compact(empty),
       R"({"totalSheets":0,"usedLengthUm":null,"usedAreaUm2":null,"wastePct":0.0,"materialCost":0,"inkCost":0,)"
       R"("filmCost":0,"glueCost":0,"inkMl":[0.0,0.0,0.0,0.0,0.0],"glueG":0.0,"suggestedPrice":0,"perItem":[]})"},
      {json::to_compact(full),
       R"({"totalSheets":3,"usedLengthUm":2500000,"usedAreaUm2":1500000000000,"wastePct":0.25,"materialCost":1200,)"
       R"("inkCost":300,"filmCost":150,"glueCost":50,"inkMl":[1.5,2.0,0.0,0.0,8.0],"glueG":12.5,)"
       R"("suggestedPrice":2535,"perItem":[{"itemId":"a","cost":1000,"count":2},{"itemId":"b","cost":535,"count":1}]})"},
      {json::to_compact(std::vector<MaterialSuggestion>{{"p1", "DTF 60", 900, "EUR", 2, kNaN, 18446744073709551615u}}),
       R"([{"presetId":"p1","presetName":"DTF 60","materialCost":900,"currency":"EUR","sheets":2,"wastePct":null,)"
       R"("unplaced":18446744073709551615}])"},
      {json::to_compact(std::vector<BatchJobResult>{{"a.tssjob", true, "", 4}, {"b.tssjob", false, "write failed: x", 0}}),
       R"([{"path":"a.tssjob","ok":true,"message":"","files":4},)"
       R"({"path":"b.tssjob","ok":false,"message":"write failed: x","files":0}])"},
      {json::to_compact(std::vector<BatchJobResult>{}), "[]"},
      {json::to_compact(std::vector<ArchiveEntry>{{"C:/jobs/1_a.tssjob", "1_a", 1700000000}}),
       R"([{"path":"C:/jobs/1_a.tssjob","name":"1_a","modified":1700000000}])"},
      {json::to_compact(SystemInfo{"0.1.0", "windows", "10.0.19045", "x86_64", ""}),
       R"({"appVersion":"0.1.0","os":"windows","osVersion":"10.0.19045","arch":"x86_64","webview":""})"},
      {json::to_compact(AiStatus{true, false, {"art-1", "art-2"}}),
       R"({"upscale":true,"background":false,"originals":["art-1","art-2"]})"},
      {json::to_compact(ExportProgress{4, 9}), R"({"done":4,"total":9})"},
      {string_list_to_json_bytes({"a.pdf", "a_cut.svg"}), R"(["a.pdf","a_cut.svg"])"},
  };
  // Whole texts are compared, so a changed key order or an added space fails just as a wrong value
  // does.
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(Replies, MapShapedReplies) {
  // The nesting is item, then its outlines, then points as [x,y]. A non-finite coordinate becomes
  // `null` in its own place, so a point keeps two elements, and an item without outlines keeps its
  // key with an empty list.
  const CutOutlines outlines{{"item-1", {{{0.0, 0.0}, {kNaN, 12.5}, {kInf, -kInf}}}}, {"item-2", {}}};
  EXPECT_EQ(cut_outlines_to_json_bytes(outlines), R"({"item-1":[[[0.0,0.0],[null,12.5],[null,null]]],"item-2":[]})");
  // Entered as 2, 0, 1 but expected as 0, 1, 2. The integer keys are written as strings, since
  // JSON object names cannot be numbers.
  const MarksPreviewImages images{{2, "Qw=="}, {0, "AA=="}, {1, ""}};
  EXPECT_EQ(json::to_compact(images), R"({"0":"AA==","1":"","2":"Qw=="})");
  EXPECT_EQ(json::to_compact(VectorSources{}), "{}");
  EXPECT_EQ(json::to_compact(VectorSources{{"art-1", "embedded"}}), R"({"art-1":"embedded"})");

  // Written replies read back (tools and tests), the integer keys included.
  auto back = json::from_text<MarksPreviewImages>(json::to_compact(images));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, images);
  // One optional is absent and the other set, so both forms are read back. Only finite numbers are
  // used: a NaN is written as `null` and is not equal even to itself, so the comparison below
  // could not hold.
  const CostBreakdown cost{1, std::nullopt, 5, 0.5, 1, 2, 3, 4, {0, 0, 0, 0, 0.5}, 0, 10, {{"a", 10, 1}}};
  auto cost_back = json::from_text<CostBreakdown>(json::to_compact(cost));
  ASSERT_TRUE(cost_back.has_value());
  EXPECT_EQ(*cost_back, cost);
}

}  // namespace
}  // namespace tq::payloads::testing
