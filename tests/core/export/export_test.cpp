#include "core/export/export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/parallel_invoke.h>

#include "core/text/file_name.hpp"
#include "core/text/utf8.hpp"
#include "tests/core/export/export_fixtures.hpp"

namespace tq::output {
namespace {

namespace fs = std::filesystem;
using testing::ExportJob;
using testing::fresh_folder;
using testing::read_file;
using testing::share;
using testing::small_job;
using testing::solid;

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

TEST(ExportJobOutput, WritesSheetsCutFilesAndPreviewInOrder) {
  auto job = small_job(2);
  job.options.cutSpot = "CutContour";
  job.options.cutDxf = true;
  job.options.cutPlt = true;
  job.options.cutInPdf = true;
  job.options.preview = true;
  const fs::path dir = fresh_folder("out") / "nested" / "deeper";
  Progress progress;
  const auto written = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                         [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); }, {});
  ASSERT_TRUE(written.has_value()) << export_error_message(written.error());
  EXPECT_EQ(names(*written), (std::vector<std::string>{
                                 "Shop_1_DTF_seg01_300.pdf", "Shop_1_DTF_seg01_300_cut.svg",
                                 "Shop_1_DTF_seg01_300_cut.dxf", "Shop_1_DTF_seg01_300_cut.plt",
                                 "Shop_1_DTF_preview.png", "Shop_1_DTF_seg02_300.pdf", "Shop_1_DTF_seg02_300_cut.svg",
                                 "Shop_1_DTF_seg02_300_cut.dxf", "Shop_1_DTF_seg02_300_cut.plt"}));
  for (const auto& p : *written) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  EXPECT_EQ(progress, (Progress{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
  const auto pdf = read_file((*written)[0]);
  ASSERT_GT(pdf.size(), 8u);
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
  const auto png = read_file((*written)[4]);
  ASSERT_GT(png.size(), 41u);
  EXPECT_EQ(png[1], 'P');
  // No resolution chunk: the image data follows the header directly.
  EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
  EXPECT_TRUE(export_prefix_exists(dir.string(), "Shop 1", "DTF"));
}

TEST(ExportJobOutput, UnplacedPiecesRefuseBeforeAnythingIsCreated) {
  auto job = small_job(1);
  job.options.unplaced = {{"a", 0, "PieceLargerThanSheet"}, {"a", 1, "x"}, {"b", 0, "y"}};
  const fs::path dir = fresh_folder("out");
  bool called = false;
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                   [&](std::uint64_t, std::uint64_t) { called = true; }, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(export_error_message(r.error()), "3 items could not be placed");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(called);
}

TEST(ExportJobOutput, ZeroSheetsCreatesTheFolderOnly) {
  auto job = small_job(0);
  const fs::path dir = fresh_folder("out");
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                   [](std::uint64_t, std::uint64_t) { FAIL(); }, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(ExportJobOutput, SegmentNumberComesFromTheIndexAndNoPreviewWithoutIndexZero) {
  auto job = small_job(1);
  job.options.sheets[0].index = 99;
  job.options.placements.clear();
  job.options.preview = true;
  job.options.cutDxf = true;  // without a cut spot: no cut files at all
  const fs::path dir = fresh_folder("out");
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, {});
  ASSERT_TRUE(r.has_value()) << export_error_message(r.error());
  EXPECT_EQ(names(*r), (std::vector<std::string>{"Shop_1_DTF_seg100_300.pdf"}));
}

TEST(ExportJobOutput, AnItemWithNeitherRasterNorSourceFailsThePdf) {
  auto job = small_job(1);
  job.rasters.erase("blue");
  const fs::path dir = fresh_folder("out");
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(export_error_message(r.error()), "write failed: PDF write failed: no source for item blue");
}

TEST(ExportJobOutput, AFolderThatCannotBeCreatedIsAWriteFailure) {
  const fs::path dir = fresh_folder("out");
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  auto job = small_job(1);
  const auto r = export_job_output(job.options, job.rasters, job.sources, (dir / "file" / "sub").string(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(export_error_message(r.error()).starts_with("write failed: "));
}

using Ring = std::vector<std::pair<double, double>>;

/// The polygons of an SVG cut file, in µm, in file order.
std::vector<Ring> svg_polygons(const std::string& svg) {
  std::vector<Ring> out;
  const std::string tag = "<polygon points=\"";
  for (std::size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at)) {
    at += tag.size();
    std::istringstream points(svg.substr(at, svg.find('"', at) - at));
    Ring ring;
    double x = 0;
    double y = 0;
    char comma = 0;
    while (points >> x >> comma >> y) ring.emplace_back(x * 1000, y * 1000);
    out.push_back(std::move(ring));
  }
  return out;
}

// A square raster shown at 20 x 10 mm and turned by a free angle: the nester places its turned
// 20 x 10 mm box, which near 45 degrees the raster's square aspect reads as a square piece. With
// the item's size known, the cut follows the placed piece: it lies inside the piece's turned
// rectangle, moved in by the bleed, and (for a cut on or inside the piece) spans its turned box.
TEST(ExportJobOutput, FreeAngleContoursFollowAPieceShownOutOfItsRasterProportions) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kCell = 20000.0 / 256;  // the tracing grid of a 256-pixel raster at 20 mm
  constexpr double kTolerance = kCell + 2;
  struct Case {
    std::uint16_t angle;
    std::int64_t bleed;
  };
  for (const Case k : {Case{40, 0}, Case{45, 0}, Case{50, 0}, Case{45, 500}, Case{45, -500}, Case{135, 0}}) {
    const double c = std::cos(k.angle * kPi / 180);
    const double s = std::sin(k.angle * kPi / 180);
    const std::int64_t W = std::llround(20000 * std::abs(c) + 10000 * std::abs(s));
    const std::int64_t H = std::llround(20000 * std::abs(s) + 10000 * std::abs(c));
    ExportJob job;
    job.options.jobName = "Turned";
    job.options.presetName = "DTF";
    job.options.sheets.push_back({0, 60000, 60000, 0});
    job.options.placements.push_back({"pl-sq-0", "sq", 0, 0, 10000, 10000, W, H, k.angle, false});
    job.options.cutSpot = "CutContour";
    job.options.cutContour = true;
    job.options.itemBleedUm["sq"] = k.bleed;
    job.rasters["sq"] = share(solid(256, 256, 30, 30, 200, 255));
    const auto cut_rings = [&](const std::string& folder) {
      const auto written = export_job_output(job.options, job.rasters, job.sources, fresh_folder(folder).string(),
                                             {}, {});
      EXPECT_TRUE(written.has_value()) << export_error_message(written.error());
      const auto svg = written ? read_file(written->at(1)) : std::vector<std::uint8_t>{};
      return svg_polygons(std::string(svg.begin(), svg.end()));
    };
    const double px = 10000 + W / 2.0;
    const double py = 10000 + H / 2.0;
    // The farthest reach of a ring along the piece's own axes, from the placed box's centre.
    const auto reach = [&](const Ring& ring) {
      std::pair<double, double> far{0, 0};
      for (const auto& [x, y] : ring) {
        far.first = std::max(far.first, std::abs((x - px) * c + (y - py) * s));
        far.second = std::max(far.second, std::abs(-(x - px) * s + (y - py) * c));
      }
      return far;
    };
    const std::string what = fmt::format("{} degrees, bleed {}", k.angle, k.bleed);

    if (k.bleed == 0 && k.angle == 45) {  // the fault without the size: a square that pokes out
      const auto unknown = cut_rings("unknown");
      ASSERT_EQ(unknown.size(), 1u);
      EXPECT_GT(reach(unknown[0]).second, 5000 + 1000);
    }

    job.options.itemSizeUm["sq"] = {20000, 10000};
    const auto rings = cut_rings("known");
    ASSERT_EQ(rings.size(), 1u) << what;
    const auto [along, across] = reach(rings[0]);
    const double inset = static_cast<double>(k.bleed);
    EXPECT_LE(along, 10000 - inset + kTolerance) << what;
    EXPECT_LE(across, 5000 - inset + kTolerance) << what;
    if (k.bleed >= 0) {
      EXPECT_GE(along, 10000 - inset - kTolerance) << what;
      EXPECT_GE(across, 5000 - inset - kTolerance) << what;
      double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
      for (const auto& [x, y] : rings[0]) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
      // The cut's box is the turned box of the inset piece, centred on the placed box.
      const double wi = (20000 - 2 * inset) * std::abs(c) + (10000 - 2 * inset) * std::abs(s);
      const double hi = (20000 - 2 * inset) * std::abs(s) + (10000 - 2 * inset) * std::abs(c);
      EXPECT_NEAR(x1 - x0, wi, 2 * kTolerance) << what;
      EXPECT_NEAR(y1 - y0, hi, 2 * kTolerance) << what;
      EXPECT_NEAR((x0 + x1) / 2, px, kTolerance) << what;
      EXPECT_NEAR((y0 + y1) / 2, py, kTolerance) << what;
    }
  }
}

TEST(ExportJobOutput, SheetsMadeAheadGiveTheSamePdfsAsOneAtATime) {
  // The export makes each sheet's images while the one before is written, and in direct mode saves
  // the PDF straight into its file; a pass-through converter gets the bytes instead, and
  // `export_sheet` on its own makes everything itself. The PDFs must be the same, and so must a
  // failure in a later sheet: the sheets before it are written, the error names the item.
  auto job = small_job(3);
  job.rasters["clear"] = testing::share(testing::gradient(70, 30, 120));
  job.options.placements.push_back({"pl-clear", "clear", 0, 1, 2000, 20000, 21000, 9000, 180, false});
  job.options.placements.push_back({"pl-none", "none", 0, 2, 2000, 2000, 5000, 5000, 0, false});
  const fs::path direct = fresh_folder("direct");
  const fs::path staged = fresh_folder("staged");
  const fs::path alone = fresh_folder("alone");
  const auto a = export_job_output(job.options, job.rasters, job.sources, direct.string(), {}, {});
  const auto b = export_job_output(job.options, job.rasters, job.sources, staged.string(), {},
                                   [](const std::vector<std::uint8_t>& pdf) -> std::expected<std::vector<std::uint8_t>, std::string> {
                                     return pdf;
                                   });
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(export_error_message(a.error()), "write failed: PDF write failed: no source for item none");
  EXPECT_EQ(export_error_message(b.error()), export_error_message(a.error()));
  // A failed export publishes none of its files.
  EXPECT_TRUE(fs::is_empty(direct));
  EXPECT_TRUE(fs::is_empty(staged));
  job.options.placements.pop_back();
  ASSERT_TRUE(export_job_output(job.options, job.rasters, job.sources, direct.string(), {}, {}));
  ASSERT_TRUE(export_job_output(job.options, job.rasters, job.sources, staged.string(), {},
                                [](const std::vector<std::uint8_t>& pdf) -> std::expected<std::vector<std::uint8_t>, std::string> {
                                  return pdf;
                                }));
  fs::create_directories(alone);
  ItemSources working;
  for (const auto& [id, raster] : job.rasters) working.emplace(id, ItemSource{std::nullopt, RgbaSource{raster}});
  SheetSink sink{alone.string(), write_sheet_file, false, {}};
  for (std::size_t t = 0; t < 3; ++t) {
    ASSERT_TRUE(export_sheet(job.options, job.options.sheets[t], job.rasters, working, {}, sink));
  }
  for (const char* name : {"Shop_1_DTF_seg01_300.pdf", "Shop_1_DTF_seg02_300.pdf", "Shop_1_DTF_seg03_300.pdf"}) {
    const auto pdf = read_file(direct / name);
    ASSERT_FALSE(pdf.empty()) << name;
    EXPECT_TRUE(pdf == read_file(staged / name)) << name;
    EXPECT_TRUE(pdf == read_file(alone / name)) << name;
  }
}

TEST(ExportJobOutput, AFailedReExportLeavesTheEarlierFilesAsTheyWere) {
  // Sheets are written side by side: when the middle one fails, the sheets before and after it
  // (whose files may be written by then) publish nothing, and the earlier export's files of those
  // names stay byte for byte, with nothing left beside them.
  auto job = small_job(3);
  job.options.cutSpot = "CutContour";
  const fs::path dir = fresh_folder("middle");
  ASSERT_TRUE(export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, {}));
  std::map<std::string, std::vector<std::uint8_t>> before;
  for (const auto& entry : fs::directory_iterator(dir)) before[entry.path().filename().string()] = read_file(entry.path());
  ASSERT_EQ(before.size(), 6u);
  job.rasters["red"] = testing::share(testing::gradient(40, 20, 77));
  job.options.placements.push_back({"pl-none", "none", 0, 1, 2000, 2000, 5000, 5000, 0, false});
  Progress progress;
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                   [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); }, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(export_error_message(r.error()), "write failed: PDF write failed: no source for item none");
  EXPECT_EQ(progress, (Progress{{1, 9}, {2, 9}, {3, 9}, {4, 9}}));
  std::map<std::string, std::vector<std::uint8_t>> after;
  for (const auto& entry : fs::directory_iterator(dir)) after[entry.path().filename().string()] = read_file(entry.path());
  EXPECT_TRUE(after == before);
}

TEST(ExportJobOutput, AnItemFailingAfterItsSheetBeganToBeWrittenLeavesNothingOfTheSheet) {
  // A sheet's file goes out as its images come: the second sheet's first items are in its file
  // when its last one fails. The file goes again, with nothing left under a temporary name, and
  // the first sheet, written whole, is not published without it.
  auto job = small_job(2);
  job.options.cutSpot = "CutContour";
  job.options.placements.push_back({"pl-broken", "broken", 0, 1, 2000, 20000, 21000, 9000, 0, false});
  job.sources["broken"] = ItemSource{std::nullopt, JpegSource{std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 0x00, 0x01})}};
  const fs::path dir = fresh_folder("streamed");
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(export_error_message(r.error()).rfind("write failed: PDF write failed: item broken: ", 0), 0u)
      << export_error_message(r.error());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(ExportJobOutput, OneThreadWritesTheSameFiles) {
  // With no worker threads the sheet loop, the sheets' writers and the preview still get done (no
  // one waits for work only another thread would run), and the files are those of many threads.
  auto job = small_job(3);
  job.rasters["clear"] = testing::share(testing::gradient(70, 30, 120));
  job.options.placements.push_back({"pl-clear", "clear", 0, 1, 2000, 20000, 21000, 9000, 180, false});
  job.options.placements.push_back({"pl-clear-2", "clear", 1, 2, 2000, 20000, 21000, 9000, 0, false});
  job.options.cutSpot = "CutContour";
  job.options.cutInPdf = true;
  job.options.preview = true;
  const fs::path many = fresh_folder("many");
  const fs::path one = fresh_folder("one");
  const auto a = export_job_output(job.options, job.rasters, job.sources, many.string(), {}, {});
  std::expected<std::vector<std::string>, ExportError> b = std::unexpected(ExportError::out_of_memory());
  {
    const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    b = export_job_output(job.options, job.rasters, job.sources, one.string(), {}, {});
  }
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(names(*a), names(*b));
  for (const std::string& name : names(*a)) EXPECT_TRUE(read_file(many / name) == read_file(one / name)) << name;
}

TEST(ExportJobOutput, AsManyExportsAtOnceAsThreadsAllFinish) {
  // A batch runs one export on each thread it has. Each export's sheet loop then waits while no
  // thread is free to run its next sheet's images for it: the waiting thread must run them itself.
  auto job = small_job(3);
  job.options.preview = true;
  const fs::path first = fresh_folder("first");
  const fs::path second = fresh_folder("second");
  const auto alone = export_job_output(job.options, job.rasters, job.sources, fresh_folder("alone").string(), {}, {});
  ASSERT_TRUE(alone.has_value());
  std::expected<std::vector<std::string>, ExportError> a = std::unexpected(ExportError::out_of_memory());
  std::expected<std::vector<std::string>, ExportError> b = a;
  {
    const tbb::global_control two(tbb::global_control::max_allowed_parallelism, 2);
    tbb::parallel_invoke([&] { a = export_job_output(job.options, job.rasters, job.sources, first.string(), {}, {}); },
                         [&] { b = export_job_output(job.options, job.rasters, job.sources, second.string(), {}, {}); });
  }
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(names(*a), names(*alone));
  EXPECT_EQ(names(*b), names(*alone));
}

TEST(ExportJobOutput, LongNamesAreShortenedInTheirNamePartOnlySoEveryFileNameFits) {
  // A 250-byte job name of two-byte letters ending in "-2", as a second job of the name gets it.
  std::string long_name;
  while (long_name.size() < 248) long_name += "\xC3\xA9";  // é
  long_name += "-2";
  ASSERT_EQ(long_name.size(), 250u);
  auto job = small_job(2);
  job.options.jobName = long_name;
  job.options.cutSpot = "CutContour";
  job.options.cutDxf = true;
  job.options.preview = true;
  const fs::path dir = fresh_folder("out");
  const auto written = export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, {});
  ASSERT_TRUE(written.has_value()) << export_error_message(written.error());
  const std::string part = export_name_part(job.options);
  EXPECT_LE(part.size(), kShortNamePartBytes);
  EXPECT_TRUE(part.starts_with("\xC3\xA9\xC3\xA9") && part.ends_with("\xC3\xA9-2_DTF")) << part;
  EXPECT_EQ(output::sanitize_file_name(part), part) << "cut on whole characters";
  EXPECT_EQ(names(*written), (std::vector<std::string>{part + "_seg01_300.pdf", part + "_seg01_300_cut.svg",
                                                       part + "_seg01_300_cut.dxf", part + "_preview.png",
                                                       part + "_seg02_300.pdf", part + "_seg02_300_cut.svg",
                                                       part + "_seg02_300_cut.dxf"}));
  for (const auto& p : *written) {
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_LE(fs::path(p).filename().string().size(), kMaxFileNameBytes);
  }
  // The shortened files count as the job's; the first job of the name (no "-2") has none there.
  EXPECT_TRUE(export_prefix_exists(dir.string(), long_name, "DTF"));
  EXPECT_FALSE(export_prefix_exists(dir.string(), long_name.substr(0, 248), "DTF"));
}

TEST(ExportNamePart, NamesThatFitAreKeptAndLongerOnesShortenedForTheWholeExport) {
  auto job = small_job(1);
  job.options.presetName = "DTF";
  job.options.cutSpot = "CutContour";
  // The longest name is "{part}_seg01_300_cut.svg": 18 bytes after the part.
  job.options.jobName = std::string(255 - 18 - 4, 'a');  // "_DTF" completes the part
  EXPECT_EQ(export_name_part(job.options), job.options.jobName + "_DTF");
  job.options.jobName += "b";  // one byte too long for the cut file: every name is shortened
  EXPECT_EQ(export_name_part(job.options), short_name_part(job.options.jobName, "DTF"));
  EXPECT_EQ(export_name_part(job.options).size(), kShortNamePartBytes);
  job.options.cutSpot.reset();  // without cut files the PDF's name fits again
  EXPECT_EQ(export_name_part(job.options), job.options.jobName + "_DTF");
  job.options.sheets[0].index = 999;  // seg1000 makes it one byte longer
  job.options.jobName = std::string(255 - 16 - 4, 'a');
  EXPECT_EQ(export_name_part(job.options), job.options.jobName + "_DTF");
  job.options.jobName += "b";
  EXPECT_EQ(export_name_part(job.options).size(), kShortNamePartBytes);

  // A long preset name gives up its end; both long share the room.
  const std::string a(300, 'a'), z(300, 'z');
  EXPECT_EQ(short_name_part("Job", z), "Job_" + std::string(kShortNamePartBytes - 4, 'z'));
  EXPECT_EQ(short_name_part(a + "-9", "DTF"), std::string(109, 'a') + std::string(107, 'a') + "-9_DTF");
  const std::string both = short_name_part(a, z);
  EXPECT_EQ(both.size(), kShortNamePartBytes);
  EXPECT_EQ(both.find('_'), 110u);
  // Never inside a UTF-8 sequence: three-byte characters lose whole characters only.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE6\x97\xA5";  // 日
  const std::string cut = short_name_part(wide, wide);
  EXPECT_LE(cut.size(), kShortNamePartBytes);
  EXPECT_EQ(output::sanitize_file_name(cut), cut);
  EXPECT_EQ(output::utf8_characters(cut).size() * 3 - 2, cut.size());
}

TEST(PreviewDpi, LongerSideAboutEightHundredPixelsAtMostThreeHundredDpi) {
  EXPECT_EQ(preview_dpi(600000, 1000000), 21u);
  EXPECT_EQ(preview_dpi(60000, 10000), 300u);
  EXPECT_EQ(preview_dpi(0, 0), 300u);
  EXPECT_EQ(preview_dpi(INT64_MAX, 1), 1u);
}

TEST(ExportPrefixExists, MatchesTheSanitisedPrefixOnly) {
  const fs::path dir = fresh_folder("out");
  EXPECT_FALSE(export_prefix_exists(dir.string(), "Job", "Preset"));
  fs::create_directories(dir);
  std::ofstream(dir / "Job_Preset_seg01_300.pdf") << "x";
  EXPECT_TRUE(export_prefix_exists(dir.string(), "Job", "Preset"));
  EXPECT_FALSE(export_prefix_exists(dir.string(), "Job", "Pre"));
  std::ofstream(dir / "My_Job_A_B_preview.png") << "x";
  EXPECT_TRUE(export_prefix_exists(dir.string(), "My Job", "A/B"));
}

}  // namespace
}  // namespace tq::output
