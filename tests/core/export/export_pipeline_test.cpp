/*
 * Runs whole exports of the small fixture job with a converter callback that receives each sheet's
 * PDF bytes and returns the bytes to write or an error text. The cases follow a pass-through, an
 * error on one sheet, a thrown exception and a job with no sheets, checking the returned paths,
 * progress and error text. The last case skips the export and sends one job straight into a
 * converter channel that is already closed.
 */
#include "core/export/export_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/export/export.hpp"
#include "tests/core/export/export_fixtures.hpp"

namespace tq::output {
namespace {

namespace fs = std::filesystem;
using testing::fresh_folder;
using testing::read_file;
using testing::small_job;

// Plain byte search, so it finds a spot name only where the PDF holds it uncompressed.
bool contains(const std::vector<std::uint8_t>& bytes, std::string_view needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

TEST(ExportPipeline, PassThroughConverterWritesEverySheetWithTheCutLayerAddedAfterwards) {
  auto job = small_job(3);
  job.options.cutSpot = "CutContour";
  job.options.cutInPdf = true;
  const fs::path dir = fresh_folder("out");
  // Atomic so that the converter may run on another thread than the test's.
  std::atomic<int> calls = 0;
  std::atomic<bool> saw_cut_layer = false;
  const ExportConverter converter = [&](const std::vector<std::uint8_t>& pdf)
      -> std::expected<std::vector<std::uint8_t>, std::string> {
    ++calls;
    if (contains(pdf, "CutContour")) saw_cut_layer = true;
    return pdf;
  };
  std::vector<std::uint64_t> done;
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                   [&](std::uint64_t d, std::uint64_t t) {
                                     // Progress counts three steps a sheet, not files: 3 sheets
                                     // give 9, though only six files are written.
                                     EXPECT_EQ(t, 9u);
                                     done.push_back(d);
                                   },
                                   converter);
  ASSERT_TRUE(r.has_value()) << export_error_message(r.error());
  EXPECT_EQ(calls, 3);
  // This means something only together with the last check below, which finds the same name in the
  // finished PDF and so proves the search can see it.
  EXPECT_FALSE(saw_cut_layer);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(r->size(), 6u);  // pdf and svg per sheet
  for (const auto& p : *r) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  EXPECT_TRUE(contains(read_file((*r)[0]), "CutContour"));
}

TEST(ExportPipeline, ConverterFailingOnTheSecondSheetStopsBeforeTheThird) {
  auto job = small_job(3);
  job.options.cutSpot = "Cut";
  const fs::path dir = fresh_folder("out");
  std::atomic<int> calls = 0;
  const ExportConverter converter = [&](const std::vector<std::uint8_t>& pdf)
      -> std::expected<std::vector<std::uint8_t>, std::string> {
    // The first call makes the count 1 and passes its PDF through, the second makes it 2 and
    // fails; a third would show as 3 below.
    if (++calls == 2) return std::unexpected(std::string("gs said no"));
    return pdf;
  };
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, converter);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(export_error_message(r.error()), "write failed: gs said no");
  // The files of the sheets written before the failure are not published without the rest.
  EXPECT_EQ(calls.load(), 2);
  // is_empty throws on a missing path, so the output folder itself must still exist after the
  // failure.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ExportPipeline, ThrowingConverterIsTheStagePanicking) {
  auto job = small_job(2);
  const fs::path dir = fresh_folder("out");
  const ExportConverter converter = [](const std::vector<std::uint8_t>&)
      -> std::expected<std::vector<std::uint8_t>, std::string> { throw std::runtime_error("boom"); };
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(), {}, converter);
  ASSERT_FALSE(r.has_value());
  // The exception's own text, "boom", does not reach the message.
  EXPECT_EQ(export_error_message(r.error()), "write failed: converter stage panicked");
}

TEST(ExportPipeline, ZeroSheetsStartsAndJoinsTheStage) {
  auto job = small_job(0);
  const fs::path dir = fresh_folder("out");
  const ExportConverter converter = [](const std::vector<std::uint8_t>& pdf)
      -> std::expected<std::vector<std::uint8_t>, std::string> { return pdf; };
  // With no sheets there are no steps, so even a single progress call fails the test.
  const auto r = export_job_output(job.options, job.rasters, job.sources, dir.string(),
                                   [](std::uint64_t, std::uint64_t) { FAIL(); }, converter);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(SendToConverter, AStoppedStageRefusesTheJob) {
  auto channel = make_converter_channel();
  // Closed before the send, so the job has to come back as an error instead of waiting for a
  // receiver.
  channel.second.close();
  const auto r = send_to_converter(channel.first, ConverterJob{"x.pdf", {1, 2}, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(export_error_message(r.error()), "write failed: converter stage stopped");
}

}  // namespace
}  // namespace tq::output
