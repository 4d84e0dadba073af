// A whole export: 200 pieces of synthetic artwork with transparency (40-250 mm, some JPEG
// sources, one PDF page) on a 560 mm roll cut into 3 sheets at 300 dpi, with cut contours, marks
// and the preview. Reports the wall time against the deflate bound (raster bytes ÷ (threads ×
// one-thread zlib level-1 speed on the same planes)), the CPU time and the deflate share of it, the
// memory the export adds to its resident inputs against 3 × the largest artwork raster plus the
// preview, the pages it touched for the first time, and the time and peak of each stage. The
// deflate floor is the same planes' pieces compressed on all threads with nothing else to do: how
// close to the bound this machine's deflate alone comes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include "core/contour/placement_contour.hpp"
#include "core/export/export.hpp"
#include "core/export/sheet_pdf.hpp"
#include "core/pdf/raster_embed.hpp"
#include "core/pdf/transparent_fill.hpp"
#include "core/raster/placement_raster.hpp"
#include "core/raster/png.hpp"
#include "core/raster/sheet_raster.hpp"

namespace {

using namespace tq;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

/// A disc of colour with a soft edge and a transparent surround, `px` pixels square.
image::RgbaImage artwork(std::uint32_t px, std::uint32_t seed) {
  image::RgbaImage img(px, px);
  const double c = px / 2.0;
  const double r = px * 0.47;
  for (std::uint32_t y = 0; y < px; ++y) {
    for (std::uint32_t x = 0; x < px; ++x) {
      const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      std::uint8_t* p = img.at(x, y);
      if (d > r) continue;
      p[0] = static_cast<std::uint8_t>((x * 255 / px + seed * 40) & 255);
      p[1] = static_cast<std::uint8_t>((y * 255 / px + seed * 90) & 255);
      p[2] = static_cast<std::uint8_t>(((x ^ y) + seed * 17) & 255);
      p[3] = d > r - 4 ? 128 : 255;
    }
  }
  return img;
}

std::vector<std::uint8_t> jpeg_of(const image::RgbaImage& img) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(img.width * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint8_t* src = img.row(cinfo.next_scanline);
    for (std::uint32_t x = 0; x < img.width; ++x) std::copy(src + 4 * x, src + 4 * x + 3, row.data() + 3 * x);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

/// A one-page PDF with a filled square, with a correct cross-reference table.
std::vector<std::uint8_t> pdf_page() {
  const std::string content = "0.2 0.5 0.9 rg 20 20 160 160 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    char line[32];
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

Job make_job() {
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
  job.options.marks = true;
  job.options.qr = true;
  job.options.preview = true;
  std::vector<std::int64_t> sizes;
  for (std::uint32_t i = 0; i < items; ++i) {
    const std::int64_t mm = 40 + (250 - 40) * i / std::max<std::uint32_t>(items - 1, 1);
    sizes.push_back(mm * 1000);
    const auto px = static_cast<std::uint32_t>(std::lround(mm / 25.4 * dpi));
    auto raster = std::make_shared<const image::RgbaImage>(artwork(px, i));
    job.largest_raster = std::max<std::uint64_t>(job.largest_raster, raster->pixels.size());
    const std::string id = "item" + std::to_string(i);
    job.rasters[id] = raster;
    if (i % 4 == 1) {
      job.sources[id] = {std::nullopt, output::JpegSource{std::make_shared<const std::vector<std::uint8_t>>(jpeg_of(*raster))}};
    } else if (i == items - 2) {
      job.sources[id] = {std::nullopt, output::PdfSource{std::make_shared<const std::vector<std::uint8_t>>(pdf_page()), 1}};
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
    const std::uint32_t item = (k * 7) % items;
    all.push_back({item, sizes[item]});
  }
  std::sort(all.begin(), all.end(), [](const Piece& a, const Piece& b) { return a.side > b.side; });
  const std::int64_t gap = 5000;
  std::int64_t x = gap, y = gap, row_h = 0;
  std::vector<std::pair<Piece, std::pair<std::int64_t, std::int64_t>>> placed;
  for (const Piece& p : all) {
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
    auto s = static_cast<std::uint32_t>(std::min<std::int64_t>(pos.second / sheet_len, 2));
    const std::int64_t top = pos.second - s * sheet_len;
    job.options.placements.push_back({"pl-" + std::to_string(n), "item" + std::to_string(p.item), n, s, pos.first,
                                      std::max<std::int64_t>(top, 0), p.side, p.side,
                                      static_cast<std::uint16_t>(n % 4 == 3 ? 90 : 0), false});
    items_on[s].insert(p.item);
    ++n;
  }
  for (std::uint32_t s = 0; s < 3; ++s) {
    job.options.sheets.push_back({s, roll, sheet_len + 260000, 0});
    for (const std::uint32_t item : items_on[s]) {
      const auto& r = *job.rasters.at("item" + std::to_string(item));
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

/// The planes the export deflates: the RGB and alpha planes (transparent colour filled in) of
/// every raster item.
std::vector<std::vector<std::uint8_t>> deflated_planes(const Job& job) {
  std::vector<std::vector<std::uint8_t>> planes;
  for (const auto& [id, raster] : job.rasters) {
    if (job.sources.contains(id)) continue;
    std::vector<std::uint8_t> rgb = output::split_rgb_plane(*raster);
    std::vector<std::uint8_t> alpha = output::split_alpha_plane(*raster);
    output::bleed_transparent_colour(rgb, alpha, raster->width, raster->height);
    planes.push_back(std::move(rgb));
    planes.push_back(std::move(alpha));
  }
  return planes;
}

constexpr std::size_t kPiece = 4u << 20;

/// One piece deflated with the export's settings into `out` (room for the worst case).
void deflate_piece(std::span<const std::uint8_t> piece, std::vector<Bytef>& out) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(piece.data());
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  deflateEnd(&z);
}

/// The fastest of three rounds of `round()`, so that a busy moment does not count.
template <class Round>
double best_of_three(Round&& round) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const auto start = std::chrono::steady_clock::now();
    round();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

/// One-thread zlib level-1 speed, in bytes per second, on what the export deflates, in 4 MiB
/// pieces.
double zlib_level1_speed(const std::vector<std::vector<std::uint8_t>>& planes) {
  std::vector<Bytef> out(compressBound(kPiece));
  double seconds = 0;
  std::uint64_t bytes = 0;
  for (const auto& plane : planes) {
    seconds += best_of_three([&] {
      for (std::size_t at = 0; at < plane.size(); at += kPiece)
        deflate_piece({plane.data() + at, std::min(kPiece, plane.size() - at)}, out);
    });
    bytes += plane.size();
  }
  return static_cast<double>(bytes) / std::max(seconds, 1e-9);
}

/// The export's floor: every piece of the same planes deflated at once on all threads, largest
/// first, with the planes resident and each thread's output room touched beforehand. This is what
/// the machine gives for the compression alone.
double parallel_deflate_seconds(const std::vector<std::vector<std::uint8_t>>& planes) {
  std::vector<std::span<const std::uint8_t>> pieces;
  for (const auto& plane : planes) {
    for (std::size_t at = 0; at < plane.size(); at += kPiece)
      pieces.emplace_back(plane.data() + at, std::min(kPiece, plane.size() - at));
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](auto x, auto y) { return x.size() > y.size(); });
  tbb::enumerable_thread_specific<std::vector<Bytef>> room([] { return std::vector<Bytef>(compressBound(kPiece), 1); });
  return best_of_three([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) deflate_piece(pieces[i], room.local());
    }, tbb::simple_partitioner());
  });
}

/// Resident set size in bytes, current or peak (VmRSS, VmHWM).
double status_bytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) == 0) kb = std::atof(line + n + 1);
  }
  std::fclose(f);
  return kb * 1024.0;
}

/// Starts a new peak: the kernel resets VmHWM to the current RSS.
void reset_peak_rss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Wall time against the deflate bound, CPU time, the estimated deflate share of it, peak memory
// and the time of each stage (contours before the first progress call, then each sheet).
/// The job is made once per process, so that repetitions measure the export alone.
const Job& the_job() {
  static const Job job = make_job();
  return job;
}

void BM_ExportJob(benchmark::State& state) {
  const Job& job = the_job();
  // TQ_BENCH_KEEP names a folder in which the written files are kept, for comparing two builds.
  const char* keep = std::getenv("TQ_BENCH_KEEP");
  const auto dir = keep ? std::filesystem::path(keep) : std::filesystem::temp_directory_path() / "tq_export_bench";
  static const double speed = zlib_level1_speed(deflated_planes(job));
  const double threads = static_cast<double>(tbb::info::default_concurrency());
  const double deflated = static_cast<double>(job.deflated_bytes + job.preview_bytes);
  double wall = 0.0, cpu = 0.0, base_rss = 0.0, peak_rss = 0.0, faults = 0.0;
  std::vector<double> marks, stage_peaks;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    marks.clear();
    stage_peaks.clear();
    malloc_trim(0);
    base_rss = status_bytes("VmRSS:");
    reset_peak_rss();
    const double cpu0 = cpu_seconds();
    const long faults0 = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    // Each progress call closes a stage: its time and its peak memory are taken, a new peak starts.
    const output::ExportProgressSink progress = [&](std::uint64_t, std::uint64_t) {
      marks.push_back(since(start));
      stage_peaks.push_back(status_bytes("VmHWM:"));
      reset_peak_rss();
    };
    auto written = output::export_job_output(job.options, job.rasters, job.sources, dir.string(), progress, {});
    wall = since(start);
    // TQ_BENCH_TIMES prints the export's span on the monotonic clock, for cutting a profile to it.
    if (std::getenv("TQ_BENCH_TIMES")) {
      const double from = std::chrono::duration<double>(start.time_since_epoch()).count();
      std::fprintf(stderr, "export span %.6f %.6f\n", from, from + wall);
    }
    cpu = cpu_seconds() - cpu0;
    faults = static_cast<double>(minor_faults() - faults0);
    stage_peaks.push_back(status_bytes("VmHWM:"));
    peak_rss = *std::max_element(stage_peaks.begin(), stage_peaks.end());
    if (!written) state.SkipWithError(output::export_error_message(written.error()).c_str());
    benchmark::DoNotOptimize(written);
  }
  const double bound = deflated / (threads * speed);
  // Measured after the export, so that the floor's memory does not warm the export.
  static const double floor = parallel_deflate_seconds(deflated_planes(job));
  const double deflate_cpu = deflated / speed;
  state.counters["raster_MB"] = deflated / 1e6;
  state.counters["zlib1_MBps"] = speed / 1e6;
  state.counters["threads"] = threads;
  state.counters["bound_s"] = bound;
  state.counters["wall_s"] = wall;
  state.counters["wall_over_bound"] = wall / std::max(bound, 1e-9);
  state.counters["deflate_floor_s"] = floor;
  state.counters["floor_over_bound"] = floor / std::max(bound, 1e-9);
  state.counters["cpu_s"] = cpu;
  // Pages the export touched for the first time (each one costs a fault).
  state.counters["page_faults"] = faults;
  state.counters["deflate_share"] = std::min(1.0, deflate_cpu / std::max(cpu, 1e-9));
  // Memory: the caller's rasters are resident before the export starts; the goal concerns what the
  // export adds on top of them.
  state.counters["inputs_MB"] = base_rss / 1e6;
  state.counters["peak_rss_MB"] = peak_rss / 1e6;
  state.counters["export_peak_MB"] = (peak_rss - base_rss) / 1e6;
  state.counters["memory_goal_MB"] = (3.0 * static_cast<double>(job.largest_raster) + static_cast<double>(job.preview_bytes)) / 1e6;
  if (marks.size() == 3 * job.options.sheets.size()) {
    state.counters["contours_s"] = marks[0];
    state.counters["contours_peak_MB"] = (stage_peaks[0] - base_rss) / 1e6;
    for (std::size_t t = 0; t < job.options.sheets.size(); ++t) {
      state.counters[fmt::format("sheet{}_s", t + 1)] = marks[3 * t + 1] - marks[3 * t];
      state.counters[fmt::format("sheet{}_peak_MB", t + 1)] = (stage_peaks[3 * t + 1] - base_rss) / 1e6;
    }
  }
  if (!keep) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportJob)->Unit(benchmark::kMillisecond)->Iterations(1);

// The stages of the first sheet on their own: contour tracing of every item, its print PDF (image
// embedding and deflate), and the preview raster with its PNG.
void BM_ExportStages(benchmark::State& state) {
  const Job& job = the_job();
  const job::Sheet& sheet = job.options.sheets.front();
  std::vector<const job::Placement*> firsts, on_sheet;
  std::set<std::string_view> seen;
  for (const job::Placement& p : job.options.placements) {
    if (seen.insert(p.itemId).second) firsts.push_back(&p);
    if (p.sheetIndex == sheet.index) on_sheet.push_back(&p);
  }
  output::ItemSources working = job.sources;
  for (const auto& [id, raster] : job.rasters) working.emplace(id, output::ItemSource{std::nullopt, output::RgbaSource{raster}});
  std::vector<output::SheetPiece> pieces;
  for (const job::Placement* p : on_sheet) {
    if (auto piece = output::find_placement_artwork(job.rasters, *p)) pieces.push_back(std::move(*piece));
  }
  double trace = 0, pdf = 0, preview = 0;
  std::size_t pdf_bytes = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto contours = contour::collect_placement_contours(firsts, job.rasters, job.options.itemBleedUm, false);
    trace = since(t);
    benchmark::DoNotOptimize(contours);
    output::SheetPdfInput input;
    input.placements = on_sheet;
    input.sources = &working;
    input.sheetWidthUm = sheet.widthUm;
    input.sheetHeightUm = sheet.heightUm;
    t = std::chrono::steady_clock::now();
    auto bytes = output::write_sheet_pdf(input);
    pdf = since(t);
    if (bytes) pdf_bytes = bytes->size();
    t = std::chrono::steady_clock::now();
    const std::uint32_t dpi = output::preview_dpi(sheet.widthUm, sheet.heightUm);
    auto raster = output::compose_sheet_raster(sheet.widthUm, sheet.heightUm, dpi, pieces, output::ResizeFilter::Triangle);
    if (raster) benchmark::DoNotOptimize(output::encode_png(*raster, dpi, 0));
    preview = since(t);
  }
  state.counters["trace_s"] = trace;
  state.counters["sheet1_pdf_s"] = pdf;
  state.counters["sheet1_pdf_MB"] = static_cast<double>(pdf_bytes) / 1e6;
  state.counters["preview_s"] = preview;
}
BENCHMARK(BM_ExportStages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
