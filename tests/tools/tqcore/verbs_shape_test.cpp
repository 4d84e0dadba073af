// `tqcore shape-nest` and `tqcore trace` end to end on a PNG the test writes: one worked request
// each, and the texts of what fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/contour/trace.hpp"
#include "core/image/rgba_image.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/tools/tqcore/run_tqcore.hpp"

namespace {

namespace fs = std::filesystem;
using tq::tools::test::run_tqcore;
using tq::tools::test::ToolRun;

// A 20 × 10 px L: the left half opaque in the top rows, the whole width in the bottom rows.
tq::image::RgbaImage ell() {
  tq::image::RgbaImage img(20, 10);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      // The top five rows get 10 opaque pixels each and the bottom five get 20, so 150 of the 200
      // pixels are opaque.
      if (x < 10 || y >= 5) img.at(x, y)[3] = 255;
    }
  }
  return img;
}

// Gives each test its own directory holding ell.png, because the tool runs as a separate process
// and takes the image by path.
class TqcoreShape : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("tq_verbs_shape_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    const auto png = tq::output::encode_png(ell(), std::nullopt, 1).value();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test starts the tool on it.
    std::ofstream(dir_ / "ell.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                            static_cast<std::streamsize>(png.size()));
    png_ = (dir_ / "ell.png").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string png_;
};

// Copies share the itemId and differ only in instanceIndex, so a single entry under `pngs` serves
// them all. 40000 by 20000 keeps the 2:1 shape of the image, at 2000 µm per pixel.
std::string ell_copy(int index) {
  return R"({"itemId":"ell","instanceIndex":)" + std::to_string(index) +
         R"(,"wUm":40000,"hUm":20000,"allowRotate":true,"rotationDeg":0})";
}

TEST_F(TqcoreShape, ShapeNestInterlocksTwoEllsOnTheirMasks) {
  // As boxes the two 40 × 20 mm copies would stack 40 mm deep on the 60 mm roll; on their masks
  // the second, half-turned, hooks into the first and the roll is used 20 mm deep. Their boxes
  // overlap, so the waste is bounded at 0 (its formula gives -1/3).
  const ToolRun run = run_tqcore("shape-nest", R"({"input":{"instances":[)" + ell_copy(0) + "," + ell_copy(1) +
                                                   R"(],"sheetWidthUm":60000,"marginUm":0,"gutterUm":0},)"
                                                   R"("pngs":{"ell":")" + png_ + R"("}})");
  EXPECT_EQ(run.status, 0);
  // The half-turned copy at x = 20000 covers 20000 to 60000 in its upper half and 40000 to 60000
  // in its lower half. The first covers 0 to 20000 and 0 to 40000 there, so the two meet without a
  // gap. usedAreaUm2 counts the boxes, not the masks: 2 × 40000 × 20000 = 1600000000, more than
  // the sheet's 1200000000.
  EXPECT_EQ(run.out,
            R"({"placements":[{"id":"pl-ell-0","itemId":"ell","instanceIndex":0,"sheetIndex":0,"xUm":0,"yUm":0,"wUm":40000,"hUm":20000,"rotationDeg":0,"locked":false},)"
            R"({"id":"pl-ell-1","itemId":"ell","instanceIndex":1,"sheetIndex":0,"xUm":20000,"yUm":0,"wUm":40000,"hUm":20000,"rotationDeg":180,"locked":false}],)"
            R"("sheets":[{"index":0,"widthUm":60000,"heightUm":20000,"usedAreaUm2":1600000000}],"wastePct":0.0,)"
            R"("unplacedItems":[],"errors":[],"groupBoundariesUm":[]})"
            "\n");
}

TEST_F(TqcoreShape, ShapeNestFailures) {
  // Deliberately unfinished JSON: it stops after the comma, and the case that uses it appends
  // `pngs` and the closing brace.
  const std::string input = R"({"input":{"instances":[)" + ell_copy(0) + R"(],"sheetWidthUm":60000,"marginUm":0,"gutterUm":0},)";
  const std::string missingPng = (dir_ / "missing.png").string();
  // The texts include the position where reading stopped. A missing field is reported at the
  // closing brace, column 11 here, and `nonsense` fails at column 2 because its n can only begin
  // null.
  const struct {
    std::string args;
    std::string out;
  } cases[] = {
      {input + R"("pngs":{"ell":")" + missingPng + R"("}})",
       "cannot read PNG `" + missingPng + "`: No such file or directory\n"},
      {R"({"pngs":{}})", "missing field `input` at line 1 column 11\n"},
      {"nonsense", "expected ident at line 1 column 2\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tqcore("shape-nest", c.args);
    EXPECT_NE(run.status, 0) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

// The paths of the verb's output, read back; empty when it does not read as {"paths": [...]}.
std::vector<tq::contour::Path> paths_of(const std::string& out) {
  const auto doc = tq::json::parse(out);
  const tq::json::Value* listValue = doc ? doc->find("paths") : nullptr;
  const tq::json::Array* list = listValue ? listValue->as_array() : nullptr;
  // A list without rings also gives an empty result, so callers that need rings must check the
  // size themselves.
  if (list == nullptr) return {};
  std::vector<tq::contour::Path> paths;
  for (const tq::json::Value& ringValue : *list) {
    const tq::json::Array* ring = ringValue.as_array();
    // One malformed ring or point discards everything read so far, so a partly readable output
    // cannot pass for a shorter list of paths.
    if (ring == nullptr) return {};
    tq::contour::Path& path = paths.emplace_back();
    for (const tq::json::Value& pointValue : *ring) {
      const tq::json::Array* xy = pointValue.as_array();
      // The size is tested before front and back are touched, since those are undefined on an
      // empty array.
      const tq::json::Number* x = xy && xy->size() == 2 ? xy->front().as_number() : nullptr;
      const tq::json::Number* y = xy && xy->size() == 2 ? xy->back().as_number() : nullptr;
      if (x == nullptr || y == nullptr) return {};
      path.push_back(tq::contour::Point{x->as_double(), y->as_double()});
    }
  }
  return paths;
}

TEST_F(TqcoreShape, TraceGivesTheRingsOfThePngInMicrometres) {
  const ToolRun plain = run_tqcore("trace", R"({"png":")" + png_ + R"(","wUm":20000,"hUm":10000})");
  EXPECT_EQ(plain.status, 0);
  const std::vector<tq::contour::Path> rings = paths_of(plain.out);
  // Compared with a direct call of the library on the same image. The points are compared as
  // doubles without a tolerance, so the printed numbers must read back to the same values.
  EXPECT_EQ(rings, tq::contour::trace_contour(ell(), 20000, 10000, 0, 150, false))
      << "offset 0, detail 150 and no holes when left out: " << plain.out;
  // One ring around the L, every point within the 20 × 10 mm box.
  ASSERT_EQ(rings.size(), 1u) << plain.out;
  // An L has six corners, so fewer points could not describe it.
  EXPECT_GE(rings[0].size(), 6u) << plain.out;
  for (const tq::contour::Point& p : rings[0]) {
    EXPECT_TRUE(p.x >= 0 && p.x <= 20000 && p.y >= 0 && p.y <= 10000) << plain.out;
  }

  const ToolRun inset =
      run_tqcore("trace", R"({"png":")" + png_ + R"(","wUm":20000,"hUm":10000,"offsetUm":1000,"detail":0,"holes":true})");
  EXPECT_EQ(inset.status, 0);
  EXPECT_EQ(paths_of(inset.out), tq::contour::trace_contour(ell(), 20000, 10000, 1000, 0, true)) << inset.out;
  // Makes sure the options reach the tracer: if the verb ignored them, both runs would print the
  // same text.
  EXPECT_NE(inset.out, plain.out);
}

TEST_F(TqcoreShape, TraceFailures) {
  const std::string missingPng = (dir_ / "missing.png").string();
  const struct {
    std::string args;
    std::string out;
  } cases[] = {
      {R"({"png":")" + missingPng + R"(","wUm":20000,"hUm":10000})",
       "cannot read PNG `" + missingPng + "`: No such file or directory\n"},
      {R"({"png":"x.png","wUm":20000})", "missing field `hUm` at line 1 column 27\n"},
  };
  // In the second case the path is never reported, because the missing field is found before the
  // PNG is opened.
  for (const auto& c : cases) {
    const ToolRun run = run_tqcore("trace", c.args);
    EXPECT_NE(run.status, 0) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

}  // namespace
