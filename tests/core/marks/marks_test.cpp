/*
 * Builds small export jobs, asks build_sheet_marks for the marks of one sheet and compares them
 * with exact literals. Job name, sheets, placements and decoration switches travel together in one
 * ExportOptions, so a test turns on just what it is about. Positions and sizes are in micrometres,
 * and pieces placed on another sheet must not show up in the result. The last test calls the
 * payload function of piece QRs directly.
 */
#include "core/marks/marks.hpp"

#include <gtest/gtest.h>

namespace tq::output {
namespace {

job::Placement placement(std::string item, std::uint32_t sheet, std::int64_t x, std::int64_t y,
                         std::uint32_t instance = 0) {
  job::Placement p;
  // The id is built before `item` is moved into itemId; after the move the string could be empty.
  p.id = "pl-" + item + "-" + std::to_string(instance);
  p.itemId = std::move(item);
  p.instanceIndex = instance;
  p.sheetIndex = sheet;
  p.xUm = x;
  p.yUm = y;
  p.wUm = 30000;
  p.hUm = 20000;
  return p;
}

// Indices run from 0 to count - 1 and match the positions in `sheets`; the size is what the
// headers below print as 600X1000MM.
ExportOptions options_with_sheets(std::string job_name, std::uint32_t count) {
  ExportOptions o;
  o.jobName = std::move(job_name);
  for (std::uint32_t i = 0; i < count; ++i) o.sheets.push_back(job::Sheet{i, 600000, 1000000, 0});
  return o;
}

TEST(BuildSheetMarks, NothingWhenNothingAsked) {
  const ExportOptions o = options_with_sheets("Job", 1);
  EXPECT_EQ(build_sheet_marks(o, o.sheets[0]), std::nullopt);
}

TEST(BuildSheetMarks, CaptionsWithoutGroupBoundariesGiveEmptyMarks) {
  ExportOptions o = options_with_sheets("Job", 1);
  o.decorations.labels["i1"] = "Acme";
  o.placements.push_back(placement("i1", 0, 10000, 50000));
  o.decorations.marksStyle = RegMarkStyle::Roland;
  const auto marks = build_sheet_marks(o, o.sheets[0]);
  ASSERT_TRUE(marks.has_value());
  SheetMarks expected;
  expected.style = RegMarkStyle::Roland;  // copied even with marks off
  EXPECT_EQ(*marks, expected);
}

TEST(BuildSheetMarks, CaptionsPerSheetSmallestCornerInByteOrder) {
  ExportOptions o = options_with_sheets("Job", 2);
  o.decorations.groupBoundariesUm = {120000, 900000};
  o.decorations.labels = {{"i1", "Acme"}, {"i2", "Acme"}, {"i3", "B"}, {"i4", "a"}, {"i5", "Other"}};
  o.placements = {placement("i1", 0, 10000, 50000), placement("i2", 0, 80000, 20000),
                  placement("i3", 0, 5000, 5000),   placement("i4", 0, 7000, 9000),
                  placement("i5", 1, 1000, 1000),   placement("none", 0, 0, 0)};
  const auto marks = build_sheet_marks(o, o.sheets[0]);
  ASSERT_TRUE(marks.has_value());
  // Both Acme pieces share one caption at their smallest x and smallest y, taken separately: 10000
  // from i1, and 20000 - 3500 = 16500 from i2. Labels are ordered before upper-casing, so "B"
  // precedes "a"; ordering the printed texts would put "A" first. i5 is on the other sheet and
  // "none" has no label.
  const std::vector<PieceLabel> expected{
      {10000, 16500, "ACME"}, {5000, 1500, "B"}, {7000, 5500, "A"}};
  EXPECT_EQ(marks->labels, expected);
  EXPECT_EQ(marks->groupBoundariesUm, o.decorations.groupBoundariesUm);
  EXPECT_TRUE(marks->pieceQrs.empty());
  EXPECT_FALSE(marks->header.has_value());
  EXPECT_FALSE(marks->counter.has_value());
}

TEST(BuildSheetMarks, HeaderCounterQrAndBarcode) {
  ExportOptions o = options_with_sheets("Order 7", 3);
  o.decorations.marks = o.decorations.qr = o.decorations.barcode = true;
  auto marks = build_sheet_marks(o, o.sheets[0]);
  ASSERT_TRUE(marks.has_value());
  EXPECT_EQ(marks->header, "ORDER 7 600X1000MM");
  EXPECT_EQ(marks->counter, std::pair(1u, 3u));
  EXPECT_EQ(marks->qr, "TQ:Order_7:1");
  EXPECT_EQ(marks->barcode, "TQ-ORDER-7-1");
  EXPECT_TRUE(marks->marks);

  // 599999 um is cut to 599 whole millimetres, not rounded to 600.
  job::Sheet narrow{5, 599999, 1000000, 0};  // not in `sheets`: the number is the sheet's own index
  marks = build_sheet_marks(o, narrow);
  EXPECT_EQ(marks->header, "ORDER 7 599X1000MM");
  EXPECT_EQ(marks->counter, std::pair(6u, 3u));

  o.jobName = "Shop/1";
  marks = build_sheet_marks(o, o.sheets[0]);
  // The slash becomes an underscore in the QR text but a hyphen in the barcode.
  EXPECT_EQ(marks->qr, "TQ:Shop_1:1");
  EXPECT_EQ(marks->barcode, "TQ-SHOP-1-1");
  EXPECT_EQ(marks->header, "SHOP/1 600X1000MM");  // the header is not sanitised

  o.jobName = "Müller";  // non-ASCII letters stay; upper-casing is ASCII only
  marks = build_sheet_marks(o, o.sheets[0]);
  EXPECT_EQ(marks->barcode, "TQ-MüLLER-1");
  EXPECT_EQ(marks->header, "MüLLER 600X1000MM");
}

TEST(BuildSheetMarks, PieceQrsInPlacementOrder) {
  ExportOptions o = options_with_sheets("Shop 1", 2);
  o.decorations.pieceQr = o.decorations.fotoba = true;
  o.decorations.labels["cap"] = "Acme & Co";
  o.placements = {placement("item-0123456789", 0, 1000, 2000, 2), placement("other", 1, 0, 0),
                  placement("cap", 0, 5000, 6000, 0), placement("ab", 0, 7, 8, 4)};
  const auto marks = build_sheet_marks(o, o.sheets[0]);
  ASSERT_TRUE(marks.has_value());
  // Item ids are cut to eight characters, while a label replaces the id and is kept whole: "Acme &
  // Co" has nine, and its space, ampersand and space each become an underscore. Copy numbers count
  // from 1, so instance 2 prints as 3.
  const std::vector<PieceQr> expected{{"TQ:Shop_1:item-012:3", 1000, 2000, 30000, 20000},
                                      {"TQ:Shop_1:Acme___Co:1", 5000, 6000, 30000, 20000},
                                      {"TQ:Shop_1:ab:5", 7, 8, 30000, 20000}};
  EXPECT_EQ(marks->pieceQrs, expected);
  EXPECT_TRUE(marks->fotoba);
  EXPECT_FALSE(marks->marks);
  EXPECT_TRUE(marks->labels.empty());  // no group boundaries
}

TEST(PieceQrPayload, CutsItemIdByCharacters) {
  ExportOptions o;
  o.jobName = "J";
  // Nine letters are cut to eight; each takes two bytes in UTF-8, so a cut at eight bytes would
  // leave four.
  EXPECT_EQ(piece_qr_payload(o, placement("ééééééééé", 0, 0, 0)).payload, "TQ:J:éééééééé:1");
}

}  // namespace
}  // namespace tq::output
