/*
 * Builds the same export workload in memory on each run, apart from the reduced size that an
 * environment variable selects. make_job draws one raster per item, passes some of them through
 * jpeg_of or replaces their source with pdf_page, then packs the repeated pieces down one long
 * strip and cuts that strip into three sheets. Rasters, sources and placements are tied together
 * by the id "item" plus the index, so these strings must agree wherever they are built. The byte
 * totals are computed last, because they depend on which items ended up on which sheet.
 */
#pragma once
// The job of the export benchmark: 200 pieces of synthetic artwork with transparency (40-250 mm,
// some JPEG sources, one PDF page) on a 560 mm roll cut into 3 sheets at 300 dpi (30 dpi and 12
// pieces in smoke runs), with cut contours, marks and the preview. Shared by bench/export and
// bench/export_job.

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/export/export.hpp"
#include "core/raster/pixel_units.hpp"

namespace tq::bench {

// Only the variable's presence counts, so setting it to "0" still selects the small run.
inline bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

/// A disc of colour with a soft edge and a transparent surround, `px` pixels square.
inline image::RgbaImage artwork(std::uint32_t px, std::uint32_t seed) {
  image::RgbaImage img(px, px);
  const double c = px / 2.0;
  const double r = px * 0.47;
  for (std::uint32_t y = 0; y < px; ++y) {
    for (std::uint32_t x = 0; x < px; ++x) {
      const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      std::uint8_t* p = img.at(x, y);
      // Skipped pixels keep the value the image was constructed with, which the transparent
      // surround relies on.
      if (d > r) continue;
      p[0] = static_cast<std::uint8_t>((x * 255 / px + seed * 40) & 255);
      p[1] = static_cast<std::uint8_t>((y * 255 / px + seed * 90) & 255);
      p[2] = static_cast<std::uint8_t>(((x ^ y) + seed * 17) & 255);
      // The outer four pixels of the disc get half alpha, so the raster holds partly transparent
      // pixels and not just a hard mask.
      p[3] = d > r - 4 ? 128 : 255;
    }
  }
  return img;
}

inline std::vector<std::uint8_t> jpeg_of(const image::RgbaImage& img) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size zero the library allocates the output itself and enlarges it as
  // needed; the caller has to free it.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first, and the quality
  // afterwards because this call would reset it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(img.width * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint8_t* src = img.row(cinfo.next_scanline);
    // Drops the alpha byte: four bytes per pixel are read and three written.
    for (std::uint32_t x = 0; x < img.width; ++x) std::copy(src + 4 * x, src + 4 * x + 3, row.data() + 3 * x);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Finishing flushes the last data and sets the final pointer and size, so the bytes may be
  // copied only after this.
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

/// A one-page PDF with a filled square, with a correct cross-reference table.
inline std::vector<std::uint8_t> pdf_page() {
  const std::string content = "0.2 0.5 0.9 rg 20 20 160 160 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position of its "N 0 obj" line; the
    // first is 9, the length of the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    char line[32];
    // Each cross-reference entry must be exactly 20 bytes, which is why a space precedes the
    // newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

struct Job {
  output::ExportOptions options;
  output::ItemRasters rasters;
  output::ItemSources sources;
  std::uint64_t deflated_bytes = 0;  // colour and alpha bytes of every item embedded per sheet
  std::uint64_t preview_bytes = 0;   // the first sheet's preview raster
  std::uint64_t largest_raster = 0;
};

inline Job make_job() {
  const bool small = smoke();
  const std::uint32_t dpi = small ? 30 : 300;
  const std::uint32_t pieces = small ? 12 : 200;
  const std::uint32_t items = small ? 4 : 12;
  const std::int64_t roll = 560000;
  Job job;
  job.options.jobName = "Bench";
  job.options.presetName = "Roll 560";
  job.options.exportDpi = dpi;
  job.options.cutSpot = "CutContour";
  job.options.cutContour = true;
  job.options.cutInPdf = true;
  job.options.decorations.marks = true;
  job.options.decorations.qr = true;
  job.options.preview = true;
  std::vector<std::int64_t> sizes;
  for (std::uint32_t i = 0; i < items; ++i) {
    // Integer division gives whole millimetres: with 12 items, item 1 is 40 + 210 / 11 = 59 mm, or
    // 697 px at 300 dpi, and item 11 is 250 mm.
    const std::int64_t mm = 40 + (250 - 40) * i / std::max<std::uint32_t>(items - 1, 1);
    sizes.push_back(mm * 1000);
    const auto px = static_cast<std::uint32_t>(std::lround(mm / 25.4 * dpi));
    auto raster = std::make_shared<const image::RgbaImage>(artwork(px, i));
    job.largest_raster = std::max<std::uint64_t>(job.largest_raster, raster->pixels.size());
    const std::string id = "item" + std::to_string(i);
    job.rasters[id] = raster;
    // With 12 items this makes 1, 5 and 9 JPEG and 10 the PDF; with 4 items, 1 is JPEG and 2 the
    // PDF.
    if (i % 4 == 1) {
      job.sources[id] = {std::nullopt, output::JpegSource{std::make_shared<const std::vector<std::uint8_t>>(jpeg_of(*raster))}};
    } else if (i == items - 2) {
      job.sources[id] = {std::nullopt, output::PdfSource{std::make_shared<const std::vector<std::uint8_t>>(pdf_page()), 1, {}}};
    }
  }
  // Shelf packing down the roll, smallest pieces spread over the quantity; three sheets of equal
  // length.
  struct Piece {
    std::uint32_t item;
    std::int64_t side;
  };
  std::vector<Piece> all;
  for (std::uint32_t k = 0; k < pieces; ++k) {
    // 7 shares no factor with 12 or 4, so each run of `items` consecutive pieces uses every item
    // once.
    const std::uint32_t item = (k * 7) % items;
    all.push_back({item, sizes[item]});
  }
  // Largest first, so the first piece of a shelf sets its height. Equal sides belong to the same
  // item, so the order of ties does not matter.
  std::sort(all.begin(), all.end(), [](const Piece& a, const Piece& b) { return a.side > b.side; });
  const std::int64_t gap = 5000;
  std::int64_t x = gap, y = gap, row_h = 0;
  std::vector<std::pair<Piece, std::pair<std::int64_t, std::int64_t>>> placed;
  for (const Piece& p : all) {
    // Two 250 mm pieces reach x = 515000, so a third starts a new shelf at y = 260000.
    if (x + p.side + gap > roll) {
      x = gap;
      y += row_h + gap;
      row_h = 0;
    }
    placed.push_back({p, {x, y}});
    x += p.side + gap;
    row_h = std::max(row_h, p.side);
  }
  const std::int64_t total_len = y + row_h + gap;
  const std::int64_t sheet_len = total_len / 3 + 1;
  std::vector<std::set<std::uint32_t>> items_on(3);
  std::uint32_t n = 0;
  for (const auto& [p, pos] : placed) {
    // Pieces are assigned by their top edge, and a shelf shares one y, so no shelf is split
    // between sheets.
    auto s = static_cast<std::uint32_t>(std::min<std::int64_t>(pos.second / sheet_len, 2));
    const std::int64_t top = pos.second - s * sheet_len;
    // Every fourth piece is turned by 90 degrees; being square, it keeps its footprint.
    job.options.placements.push_back({"pl-" + std::to_string(n), "item" + std::to_string(p.item), n, s, pos.first,
                                      std::max<std::int64_t>(top, 0), p.side, p.side,
                                      static_cast<std::uint16_t>(n % 4 == 3 ? 90 : 0), false});
    items_on[s].insert(p.item);
    ++n;
  }
  for (std::uint32_t s = 0; s < 3; ++s) {
    // A shelf may start just above the cut and run past it; the extra 260 mm exceeds the largest
    // side of 250 mm, so it still fits.
    job.options.sheets.push_back({s, roll, sheet_len + 260000, 0});
    for (const std::uint32_t item : items_on[s]) {
      const auto& r = *job.rasters.at("item" + std::to_string(item));
      // Items with a JPEG or PDF source are left out of the total; the others count once per sheet
      // they appear on, however many pieces lie there.
      if (!job.sources.contains("item" + std::to_string(item))) {
        job.deflated_bytes += static_cast<std::uint64_t>(r.width) * r.height * 4;
      }
    }
  }
  const auto& first = job.options.sheets.front();
  const std::uint32_t pdpi = output::preview_dpi(first.widthUm, first.heightUm);
  job.preview_bytes = std::uint64_t{output::um_to_px(first.widthUm, pdpi)} * output::um_to_px(first.heightUm, pdpi) * 4;
  return job;
}

}  // namespace tq::bench
