// `tqcore import` and `tqcore order-csv` end to end on files the test writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/image/rgba_image.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the tool through a pipe and compares the JSON or message it prints with exact text. The
// fixture makes a folder named after the process before a test and removes it afterwards; in
// between, the test writes its inputs there with `write` and passes their paths to `run_tqcore`.
// `status` is the wait status from pclose, not the exit code, so the tests only tell zero from
// nonzero.
struct Outcome {
  int status;
  std::string out;
};

Outcome run_tqcore(const std::string& args) {
  const std::string cmd = std::string(TQCORE_PATH) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {::pclose(p), out};
}

class TqcoreImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tq_verbs_import_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(TqcoreImport, PrintsTheOutcomeOfOneFile) {
  tq::image::RgbaImage img(20, 10);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  // Without a resolution in the PNG, the first import has to ask for one.
  const auto png = tq::output::encode_png(img, std::nullopt, 1).value();
  const auto logo = write("logo.png", std::string(png.begin(), png.end()));

  const Outcome dpi = run_tqcore("import " + logo.string());
  EXPECT_EQ(dpi.status, 0);
  EXPECT_EQ(dpi.out, "{\"kind\":\"needsDpi\",\"path\":\"" + logo.string() + "\",\"wPx\":20,\"hPx\":10}\n");
  const Outcome ok = run_tqcore("import " + logo.string() + " --dpi 254");
  EXPECT_EQ(ok.status, 0);
  EXPECT_TRUE(ok.out.starts_with("{\"kind\":\"ok\",\"artwork\":{\"id\":\"")) << ok.out;
  EXPECT_NE(ok.out.find("\"name\":\"logo.png\",\"sourceType\":\"png\",\"originalWPx\":20,\"originalHPx\":10,\"dpiX\":254.0"),
            std::string::npos)
      << ok.out;
  // 20 px at 254 dpi are 20 / 254 × 25400 = 2000 µm, and 10 px are 1000 µm.
  EXPECT_NE(ok.out.find("\"physicalWUm\":2000,\"physicalHUm\":1000"), std::string::npos) << ok.out;
  const Outcome text = run_tqcore("import " + write("notes.txt", "hello").string());
  EXPECT_EQ(text.out, "{\"kind\":\"error\",\"path\":\"" + (dir_ / "notes.txt").string() +
                          "\",\"message\":\"unsupported file type\"}\n");
}

TEST_F(TqcoreImport, OrderCsvRows) {
  // The quoted semicolon stays in the path, the blank line gives no row, quantity 0 becomes 1 and
  // the absent customer becomes null.
  const auto csv = write("order.csv", "Path;Quantity;Customer\n\"a; b.png\";2;Club 12\r\n\nc.svg;0\n");
  const Outcome r = run_tqcore("order-csv " + csv.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[{\"path\":\"a; b.png\",\"quantity\":2,\"customer\":\"Club 12\"},"
            "{\"path\":\"c.svg\",\"quantity\":1,\"customer\":null}]\n");
  // The byte 0xff cannot occur in UTF-8; the good first row is not printed either.
  const Outcome bad = run_tqcore("order-csv " + write("bad.csv", "a.png,1\n\xff\n").string());
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.out, "stream did not contain valid UTF-8\n");
}

}  // namespace
