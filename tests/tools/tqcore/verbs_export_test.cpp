// `tqcore export` end to end: a description file with a PNG source, the written cut file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "core/image/rgba_image.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

namespace fs = std::filesystem;

int run_tqcore(const std::string& args) {
  const std::string cmd = std::string(TQCORE_PATH) + " " + args + " > /dev/null 2>&1";
  return std::system(cmd.c_str());
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The farthest point of the cut file's polygons from (cx, cy), in µm.
double farthest_point(const std::string& svg, double cx, double cy) {
  const std::regex point(R"((-?[0-9.]+),(-?[0-9.]+))");
  const std::string points = svg.substr(svg.find("<polygon"));
  double far = 0;
  for (auto it = std::sregex_iterator(points.begin(), points.end(), point); it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]) * 1000;
    const double y = std::stod((*it)[2]) * 1000;
    far = std::max(far, std::hypot(x - cx, y - cy));
  }
  return far;
}

// A square PNG shown at 20 x 10 mm and placed at 45 degrees: with `itemSizeUm` the cut's corners
// are those of the 20 x 10 mm piece (11180 µm from its centre), without it those of the square
// that the raster's aspect gives (10607 µm), each within half a 312.5 µm tracing cell.
TEST(TqcoreExport, ItemSizesShapeTheContoursOfPiecesAtFreeAngles) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tqcore_export_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  tq::image::RgbaImage square(64, 64);
  for (std::size_t i = 3; i < square.pixels.size(); i += 4) square.pixels[i] = 255;
  const auto png = tq::output::encode_png(square, 300, 1);
  ASSERT_TRUE(png.has_value());
  std::ofstream(dir / "sq.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                        static_cast<std::streamsize>(png->size()));
  const auto describe = [&](const std::string& sizes) {
    const std::string name = "job" + std::to_string(sizes.size()) + ".json";
    std::ofstream(dir / name)
        << R"({"jobName":"T","presetName":"P","sheets":[{"index":0,"widthUm":60000,"heightUm":60000,"usedAreaUm2":0}],)"
           R"("placements":[{"id":"pl-sq-0","itemId":"sq","instanceIndex":0,"sheetIndex":0,"xUm":0,"yUm":0,)"
           R"("wUm":21213,"hUm":21213,"rotationDeg":45,"locked":false}],"cutSpot":"Cut","cutContour":true,)"
           R"("sources":{"sq":{"path":"sq.png","kind":"png"}})"
        << sizes << "}";
    return (dir / name).string();
  };
  const auto cut_reach = [&](const std::string& sizes) {
    const fs::path out = dir / ("out" + std::to_string(sizes.size()));
    EXPECT_EQ(run_tqcore("export " + describe(sizes) + " " + out.string()), 0) << sizes;
    return farthest_point(read_text(out / "T_P_seg01_300_cut.svg"), 10606.5, 10606.5);
  };
  EXPECT_NEAR(cut_reach(""), 10607, 150);
  EXPECT_NEAR(cut_reach(R"(,"itemSizeUm":{"sq":{"wUm":20000,"hUm":10000}})"), 11180, 150);
  EXPECT_NEAR(cut_reach(R"(,"itemSizeUm":{"sq":[20000,10000]})"), 11180, 150);
  fs::remove_all(dir);
}

}  // namespace
