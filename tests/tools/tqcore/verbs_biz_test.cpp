// `tqcore cost`, `cost-report` and `quote-pdf` end to end: JSON in, the breakdown, the CSV text
// and a quote file that qpdf accepts.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pdf_tools.hpp"

namespace {

using tq::output::testing::read_bytes;
using tq::output::testing::run;
using tq::output::testing::ScratchDir;
using tq::output::testing::write_bytes;

// Runs the tool as a shell command and compares what it prints, or the PDF it writes, with literal
// text. A test makes its own ScratchDir and hands it to `tqcore`, which stores the request there
// and feeds it to the tool on stdin. The breakdown expected from `cost` is spliced into the
// `cost-report` request, so one literal checks the first verb and drives the second. The last test
// covers requests and a target path that have to end in status 1.
std::pair<int, std::string> tqcore(const ScratchDir& dir, const std::string& args, const std::string& input) {
  const auto in = dir.file("input.json");
  write_bytes(in, std::vector<std::uint8_t>(input.begin(), input.end()));
  // `args` reaches the shell as it is, so callers put their own quotes round a path in it. The
  // input name is fixed, so calls on one folder have to run one after another.
  return run(std::string(TQCORE_PATH) + " " + args + " < '" + in.string() + "'");
}

// C covers half of the 1 m² piece and takes 2.5 ml, 250 at 100000 per litre; M takes 1.25 ml, also
// 250 at 200000. K takes 0.5 ml but has no price here, so it adds nothing to the ink cost.
constexpr const char* kCostInput =
    R"({"preset":{"id":"p","name":"DTF 100","printMode":"dtf","widthUm":1000000,"marginUm":0,"gutterUm":0,"bleedUm":0,)"
    R"("exportDpi":300,"costModel":"perMeter","costValue":1000,"currency":"EUR","rollLengthStepUm":300000},)"
    R"("nest":{"placements":[{"id":"pl-logo-0","itemId":"logo","instanceIndex":0,"sheetIndex":0,"xUm":0,"yUm":0,)"
    R"("wUm":1000000,"hUm":1000000,"rotationDeg":0,"locked":false}],"sheets":[{"index":0,"widthUm":1000000,)"
    R"("heightUm":1000000,"usedAreaUm2":1000000000000}],"wastePct":0,"unplacedItems":[],"errors":[]},)"
    R"("inputs":{"consumables":{"coverage":{"logo":{"c":0.5,"m":0.25,"y":0,"k":0.1,"alpha":1,"covered":1}},)"
    R"("inkCMinorPerL":100000,"inkMMinorPerL":200000,"whiteEnabled":false,"filmMinorPerSqm":300},)"
    R"("markupBp":3000,"setupFeeMinor":250}})";

TEST(TqcoreBiz, CostThenReport) {
  ScratchDir dir;
  const auto [status, out] = tqcore(dir, "cost", kCostInput);
  ASSERT_EQ(status, 0) << out;
  // 1.2 m priced (the 0.3 m step), 1.2 m² of film; ink 250 + 250.
  const std::string breakdown =
      R"({"totalSheets":1,"usedLengthUm":1200000,"usedAreaUm2":1200000000000,"wastePct":0.0,"materialCost":1200,)"
      R"("inkCost":500,"filmCost":360,"glueCost":0,"inkMl":[2.5,1.25,0.0,0.5,0.0],"glueG":15.0,"suggestedPrice":2928,)"
      R"("perItem":[{"itemId":"logo","cost":2060,"count":1}]})";
  // The item's 2060 is 1200 + 500 + 360. The markup of 3000 basis points adds 618, and the setup
  // fee of 250 comes on top without markup: 2928.
  EXPECT_EQ(out, breakdown + "\n");

  const auto [report_status, report] =
      tqcore(dir, "cost-report", R"({"breakdown":)" + breakdown + R"(,"currency":"EUR","names":{"logo":"Logo, front"}})");
  ASSERT_EQ(report_status, 0) << report;
  // The comma in the name forces quotes round the first field; 2060 minor units print as 20.60.
  EXPECT_TRUE(report.starts_with("key,value,unit\n\"Logo, front x1\",20.60,EUR\nINK_ML_C,2.50,ml\n")) << report;
  EXPECT_NE(report.find("\nTOTAL_COST,20.60,EUR\nSUGGESTED_PRICE,29.28,EUR\nSHEETS,1,pcs\nUSED_LENGTH,1.200,m\n"),
            std::string::npos)
      << report;
}

TEST(TqcoreBiz, QuotePdfOfFortyFiveLines) {
  ScratchDir dir;
  std::string lines;
  for (int i = 1; i <= 45; ++i) lines += (i > 1 ? ",[\"Line " : "[\"Line ") + std::to_string(i) + "\",1,100]";
  // The delimiter `j` is needed because `(Shop)` is followed by a quote, which would end a plain
  // raw string.
  const std::string req = R"j({"shopName":"Print (Shop)","jobName":"Summer","lines":[)j" + lines +
                          R"j(],"materialMinor":900,"totalMinor":1550,"currency":"EUR"})j";
  const auto pdf_path = dir.file("q.pdf");
  const auto [status, out] = tqcore(dir, "quote-pdf '" + pdf_path.string() + "'", req);
  ASSERT_EQ(status, 0) << out;
  const auto pdf = read_bytes(pdf_path);
  EXPECT_EQ(tq::output::testing::qpdf_check(pdf), "");
  const std::string text(pdf.begin(), pdf.end());
  EXPECT_NE(text.find("BT /F2 20 Tf 50 780 Td (Print \\(Shop\\)) Tj ET"), std::string::npos);
  EXPECT_NE(text.find("0.5 w 50 694 m 545 694 l S"), std::string::npos);
  // The total is the request's 1550, not a sum: the 45 lines alone would make 4500.
  EXPECT_NE(text.find("BT /F2 12 Tf 450 76 Td (15.50 EUR) Tj ET"), std::string::npos);
  // Only the first 40 lines are printed; the rest are dropped without failing the run.
  EXPECT_NE(text.find("(Line 40)"), std::string::npos);
  EXPECT_EQ(text.find("(Line 41)"), std::string::npos);
}

TEST(TqcoreBiz, InputThatDoesNotReadFails) {
  ScratchDir dir;
  const auto [cost_status, cost_out] = tqcore(dir, "cost", R"({"nest":{"placements":[],"sheets":[],"wastePct":0,"unplacedItems":[],"errors":[]}})");
  EXPECT_EQ(cost_status, 1);
  EXPECT_NE(cost_out.find("missing field `preset`"), std::string::npos) << cost_out;
  const auto [quote_status, quote_out] =
      tqcore(dir, "quote-pdf '" + dir.file("q.pdf").string() + "'", R"({"shopName":"S","jobName":"J","lines":[["a",1]],"materialMinor":0,"totalMinor":0,"currency":"EUR"})");
  EXPECT_EQ(quote_status, 1);
  EXPECT_NE(quote_out.find("a tuple of size 3"), std::string::npos) << quote_out;
  // A request that does not parse must not leave a PDF behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("q.pdf")));
  const auto [path_status, path_out] = tqcore(dir, "quote-pdf '" + dir.file("none/q.pdf").string() + "'",
                                              R"({"shopName":"S","jobName":"J","lines":[],"materialMinor":0,"totalMinor":0,"currency":"EUR"})");
  EXPECT_EQ(path_status, 1);
  EXPECT_NE(path_out.find("No such file or directory"), std::string::npos) << path_out;
}

}  // namespace
