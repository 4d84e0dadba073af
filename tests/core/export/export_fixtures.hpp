#pragma once
// A small nested job for the export tests: sheets of 60 × 40 mm with opaque and half-transparent
// RGBA pieces, and a fresh output folder per test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/export/export_records.hpp"
#include "tests/support/raster_fixtures.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::output::testing {

inline std::filesystem::path fresh_folder(const std::string& name) { return tq::testing::fresh_test_folder("tq_export", name); }

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ExportJob {
  ExportOptions options;
  ItemRasters rasters;
  ItemSources sources;
};

/// `sheets` sheets of 60 × 40 mm, each with a 20 × 10 mm red piece at (5, 5) mm turned by 0° and
/// a 10 × 20 mm blue piece at (30, 10) mm turned by 90°.
inline ExportJob small_job(std::uint32_t sheets) {
  ExportJob job;
  job.options.jobName = "Shop 1";
  job.options.presetName = "DTF";
  job.options.exportDpi = 300;
  job.rasters["red"] = share(solid(40, 20, 230, 20, 20, 255));
  job.rasters["blue"] = share(solid(40, 20, 20, 20, 230, 255));
  for (std::uint32_t s = 0; s < sheets; ++s) {
    job.options.sheets.push_back({s, 60000, 40000, 0});
    job.options.placements.push_back({"pl-red-" + std::to_string(s), "red", s, s, 5000, 5000, 20000, 10000, 0, false});
    job.options.placements.push_back(
        {"pl-blue-" + std::to_string(s), "blue", s, s, 30000, 10000, 10000, 20000, 90, false});
  }
  return job;
}

}  // namespace tq::output::testing
