/*
 * Checks how order lists become rows of path, quantity and optional customer, and how a row's file
 * is then found and imported. Parsing takes text alone and touches no files, so its cases are
 * strings. It raises no errors either: a bad quantity falls back to 1 and an unusable line is
 * dropped. Failures appear only later, when the file a row names is imported.
 */
#include "core/import/order_csv.hpp"

#include <gtest/gtest.h>

#include "import_fixtures.hpp"

namespace tq::import {
namespace {

using namespace testing;

TEST(ParseOrderCsv, Rows) {
  using R = std::vector<OrderRow>;
  // The separator is chosen from the text, and a tie goes to the comma: "a.png;2,3" holds one of
  // each, so the path is "a.png;2" and the quantity 3. A header is recognised only on the first
  // line, and a numeric second cell makes that line data: "profile.png,abc" is skipped,
  // "profile.png,3" is kept.
  const struct {
    std::string what, text;
    R rows;
  } cases[] = {
      {"empty", "", {}},
      {"blank lines", "\n  \r\n\t\n", {}},
      {"header only", "File,Qty\n", {}},
      {"semicolons", "a.png;2;Club 12\n", {{"a.png", 2, "Club 12"}}},
      {"one of each: comma", "a.png;2,3\n", {{"a.png;2", 3, std::nullopt}}},
      {"header Path;Quantity;Customer", "Path;Quantity;Customer\nb.png;4;X\n", {{"b.png", 4, "X"}}},
      {"header filename,copies", "filename,copies\nc.png,5\n", {{"c.png", 5, std::nullopt}}},
      {"not a header: image,qty", "image,qty\n", {{"image", 1, std::nullopt}}},
      {"header: profile.png,abc", "profile.png,abc\nd.png\n", {{"d.png", 1, std::nullopt}}},
      {"data: profile.png,3", "profile.png,3\n", {{"profile.png", 3, std::nullopt}}},
      {"one column 'path'", "path\n", {{"path", 1, std::nullopt}}},
      {"header only on the first line", "x.png,1\nFile,Qty\n", {{"x.png", 1, std::nullopt}, {"File", 1, std::nullopt}}},
      {"quoted comma", "\"a, b.png\",2\n", {{"a, b.png", 2, std::nullopt}}},
      {"doubled quote", "\"say \"\"hi\"\".png\",1\n", {{"say \"hi\".png", 1, std::nullopt}}},
      {"quote inside a cell", "ab\"c,d\"e.png,1\n", {{"abc,de.png", 1, std::nullopt}}},
      {"open quote at the end", "\"a.png,3\n", {{"a.png,3", 1, std::nullopt}}},
      {"crlf and blank lines", "a.png,1\r\n\r\n  \nb.png,2\r\n", {{"a.png", 1, std::nullopt}, {"b.png", 2, std::nullopt}}},
      {"trimmed cells", "  a.png \t,  7 ,  Joe  \n", {{"a.png", 7, "Joe"}}},
      {"unicode spaces trimmed", "\xc2\xa0" "a.png\xe3\x80\x80,2,\xe2\x80\x83" "Ann\xc2\x85\n", {{"a.png", 2, "Ann"}}},
      {"empty customer", "a.png,2,\n", {{"a.png", 2, std::nullopt}}},
      {"extra cells ignored", "a.png,2,C,x,y\n", {{"a.png", 2, "C"}}},
      {"empty first cell dropped", ",2,C\na.png\n", {{"a.png", 1, std::nullopt}}},
      {"no final newline", "a.png,2", {{"a.png", 2, std::nullopt}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_order_csv(c.text), c.rows) << c.what;
}

TEST(ParseOrderCsv, Quantities) {
  // Quantities end up between 1 and 10000. 4294967295 still fits 32 bits and is capped to 10000,
  // while 4294967296 does not fit and counts as unreadable, which gives 1.
  const struct {
    std::string cell;
    std::uint32_t quantity;
  } cases[] = {{"", 1},  {"0", 1},          {"+5", 5},           {"-5", 1},          {"2.5", 1}, {"12000", 10000},
               {"10000", 10000}, {"4294967295", 10000}, {"4294967296", 1}, {"+", 1}, {"0007", 7}, {"1e3", 1}};
  for (const auto& c : cases) {
    const auto rows = parse_order_csv("a.png," + c.cell + "\n");
    ASSERT_EQ(rows.size(), 1u) << c.cell;
    EXPECT_EQ(rows[0].quantity, c.quantity) << c.cell;
  }
}

TEST(OrderCsv, PathsAndRows) {
  // A relative path is joined to the order's folder, an absolute one replaces it, and with no
  // folder the current one is used. A backslash stays part of the file name.
  EXPECT_EQ(resolve_order_row_path(std::filesystem::path("/orders"), "art/logo.png"), "/orders/art/logo.png");
  EXPECT_EQ(resolve_order_row_path(std::filesystem::path("/orders"), "/abs/logo.png"), "/abs/logo.png");
  EXPECT_EQ(resolve_order_row_path(std::nullopt, "logo.png"), "./logo.png");
  EXPECT_EQ(resolve_order_row_path(std::filesystem::path("/orders"), "art\\logo.png"), "/orders/art\\logo.png");

  // These paths need not exist: the extension alone, in whatever case, decides the refusal.
  for (const char* p : {"/x/order.pdf", "/x/ORDER.PDF", "/x/a.Pdf"}) {
    const auto r = order_csv_row(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(import_error_message(r.error()),
              "unsupported feature: PDF not supported in order CSV — import it directly");
  }
  TempDir dir;
  const auto png = dir.write("a.png", png_bytes(solid(3, 3, 0, 0, 0, 255)));
  const auto r = order_csv_row(png);
  ASSERT_FALSE(r);  // no fallback: no resolution
  EXPECT_EQ(r.error(), ImportError::no_dpi(3, 3));
}

}  // namespace
}  // namespace tq::import
