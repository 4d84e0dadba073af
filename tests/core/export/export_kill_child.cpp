// The export that export_kill_test and export_set_kill_test kill: three sheets of noisy artwork (a
// few MB of PDF each) with their SVG, DXF and HPGL cut files and the preview, written into the
// folder given; another SEED gives other bytes under the same names (the seed 11 by default).
//   export_kill_child OUTDIR [SEED]
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/export/export.hpp"
#include "core/image/rgba_image.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: export_kill_child OUTDIR [SEED]\n", stderr);
    return 2;
  }
  const unsigned seed = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : 11u;
  tq::image::RgbaImage art(700, 700);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < art.pixels.size(); ++i) art.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
  tq::output::ItemRasters rasters;
  rasters.emplace("art", std::make_shared<const tq::image::RgbaImage>(std::move(art)));

  tq::output::ExportOptions o;
  o.jobName = "Kill";
  o.presetName = "DTF";
  o.exportDpi = 300;
  o.cutSpot = "CutContour";
  o.cutContour = true;
  o.cutInPdf = true;
  o.cutDxf = true;
  o.cutPlt = true;
  o.decorations.marks = true;
  o.preview = true;
  o.itemBleedUm["art"] = 0;
  // Run again and again into one folder, as an export the operator names over its earlier files.
  o.replacesFiles = true;
  for (std::uint32_t s = 0; s < 3; ++s) {
    tq::job::Sheet sheet;
    sheet.index = s;
    sheet.widthUm = 200000;
    sheet.heightUm = 150000;
    o.sheets.push_back(sheet);
    for (std::uint32_t p = 0; p < 4; ++p) {
      tq::job::Placement pl;
      pl.id = fmt::format("pl-{}-{}", s, p);
      pl.itemId = "art";
      pl.instanceIndex = s * 4 + p;
      pl.sheetIndex = s;
      pl.xUm = 5000 + p * 48000;
      pl.yUm = 20000;
      pl.wUm = 40000;
      pl.hUm = 40000;
      o.placements.push_back(pl);
    }
  }
  auto written = tq::output::export_job_output(o, rasters, {}, argv[1], {}, {});
  if (!written) {
    std::fprintf(stderr, "%s\n", tq::output::export_error_message(written.error()).c_str());
    return 1;
  }
  return 0;
}
