/*
 * Runs the job export into fresh folders and checks the files on disk, the order of the returned
 * paths and the progress calls. Success returns the written paths, while failure returns an error
 * that export_error_message turns into text. Two helpers are tested on their own: the choice of
 * preview resolution, and the check for existing files with the same job and preset prefix.
 */
#include "core/output/export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "tests/core/output/export_fixtures.hpp"

namespace tq::output {
namespace {

namespace fs = std::filesystem;
using testing::fresh_folder;
using testing::read_file;
using testing::small_job;

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The folder part is dropped so that the expected lists do not depend on where fresh_folder puts
// its output.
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
  // None of these folders exists yet, so the export has to create the whole chain.
  const fs::path dir = fresh_folder("out") / "nested" / "deeper";
  Progress progress;
  const auto written = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                         [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); }, {});
  ASSERT_TRUE(written.has_value()) << export_error_message(written.error());
  // The preview belongs to the sheet with index 0, so it follows that sheet's cut files and
  // precedes the second PDF.
  EXPECT_EQ(names(*written), (std::vector<std::string>{
                                 "Shop_1_DTF_seg01_300.pdf", "Shop_1_DTF_seg01_300_cut.svg",
                                 "Shop_1_DTF_seg01_300_cut.dxf", "Shop_1_DTF_seg01_300_cut.plt",
                                 "Shop_1_DTF_preview.png", "Shop_1_DTF_seg02_300.pdf", "Shop_1_DTF_seg02_300_cut.svg",
                                 "Shop_1_DTF_seg02_300_cut.dxf", "Shop_1_DTF_seg02_300_cut.plt"}));
  for (const auto& p : *written) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  // Progress counts steps, not files: it runs to 6 while 9 paths come back.
  EXPECT_EQ(progress, (Progress{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
  const auto pdf = read_file((*written)[0]);
  ASSERT_GT(pdf.size(), 8u);
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
  const auto png = read_file((*written)[4]);
  // The signature (8 bytes) and the header chunk (25) end at 33. The next chunk opens with a
  // 4-byte length, so its type stands at 37 to 40, and this size check guards that read.
  ASSERT_GT(png.size(), 41u);
  EXPECT_EQ(png[1], 'P');
  // No resolution chunk: the image data follows the header directly.
  EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
  EXPECT_TRUE(export_prefix_exists(dir.string(), "Shop 1", "DTF"));
}

TEST(ExportJobOutput, UnplacedPiecesRefuseBeforeAnythingIsCreated) {
  auto job = small_job(1);
  // Entries are counted, not items: two copies of a and one of b make 3.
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
  // With nothing to write, progress must not be called even once.
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                   [](std::uint64_t, std::uint64_t) { FAIL(); }, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(ExportJobOutput, SegmentNumberComesFromTheIndexAndNoPreviewWithoutIndexZero) {
  auto job = small_job(1);
  // File names use index + 1, so 99 gives seg100; the two-digit padding seen in seg01 does not cut
  // off a third digit.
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
  // The text is layered: the export's own prefix comes first, then the PDF writer's message.
  EXPECT_EQ(export_error_message(r.error()), "write failed: PDF write failed: no source for item blue");
}

TEST(ExportJobOutput, AFolderThatCannotBeCreatedIsAWriteFailure) {
  const fs::path dir = fresh_folder("out");
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, leaving a regular file where the
  // export would need a folder.
  std::ofstream(dir / "file") << "x";
  auto job = small_job(1);
  const auto r = export_job_output(job.options, job.rasters, job.sources, (dir / "file" / "sub").string(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(export_error_message(r.error()).starts_with("write failed: "));
}

TEST(PreviewDpi, LongerSideAboutEightHundredPixelsAtMostThreeHundredDpi) {
  // One metre is 39.37 inches, and 800 / 39.37 = 20.3 is rounded up to 21. The 60 mm side below
  // would ask for 339 and is capped at 300.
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
  // Job_Pre also begins the stored name Job_Preset_seg01_300.pdf, so the match has to include the
  // separator after the preset.
  EXPECT_FALSE(export_prefix_exists(dir.string(), "Job", "Pre"));
  std::ofstream(dir / "My_Job_A_B_preview.png") << "x";
  EXPECT_TRUE(export_prefix_exists(dir.string(), "My Job", "A/B"));
}

}  // namespace
}  // namespace tq::output
