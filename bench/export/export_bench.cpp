// A whole export: 200 pieces of synthetic artwork with transparency (40-250 mm, some JPEG
// sources, one PDF page) on a 560 mm roll cut into 3 sheets at 300 dpi, with cut contours, marks
// and the preview. Reports the wall time against the deflate bound (raster bytes ÷ the sum of every
// core's one-thread zlib level-1 speed on the same planes, each core measured pinned to it; with
// TQ_BENCH_ZLIB1_MBPS also against a bound fixed from a calibrated run)), the CPU time per thread
// against the same bound (the floor of any schedule), the CPU time and the deflate share of it, the
// memory the export adds to its resident inputs against 3 × the largest artwork raster plus the
// preview, the pages it touched for the first time, and the time and peak of each stage. The
// deflate floor is the same planes' pieces compressed on all threads with nothing else to do: how
// close to the bound this machine's deflate alone comes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include "bench/common/export_bench_job.hpp"
#include "core/contour/placement_contour.hpp"
#include "core/export/export.hpp"
#include "core/export/sheet_pdf.hpp"
#include "core/pdf/raster_embed.hpp"
#include "core/pdf/transparent_fill.hpp"
#include "core/raster/placement_raster.hpp"
#include "core/raster/sheet_raster.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

using namespace tq;
using namespace tq::bench;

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

/// One pass of one-thread zlib level 1 over every plane, in 4 MiB pieces: bytes per second.
double zlib_level1_pass(const std::vector<std::vector<std::uint8_t>>& planes) {
  std::vector<Bytef> out(compressBound(kPiece));
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& plane : planes) {
    for (std::size_t at = 0; at < plane.size(); at += kPiece)
      deflate_piece({plane.data() + at, std::min(kPiece, plane.size() - at)}, out);
    bytes += plane.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(bytes) / std::max(seconds, 1e-9);
}

/// The machine's one-thread zlib level-1 speed, core by core: the cores of a virtual machine need
/// not be alike (here some deflate a quarter faster than others, and which one a process measures
/// on is chance), so the bound is taken from each core's own speed, pinned to it in turn, the
/// faster of two passes (a busy moment only slows a pass down). `total` is their sum, the speed
/// all threads would give if each kept its core's one-thread speed.
struct ZlibSpeed {
  double total = 0, slowest = 0, fastest = 0;
  std::size_t cores = 0;
};

ZlibSpeed zlib_level1_speed(const std::vector<std::vector<std::uint8_t>>& planes) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_SET(0, &allowed);
  zlib_level1_pass(planes);  // warms the planes and the code
  ZlibSpeed speed;
  speed.slowest = 1e30;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    double best = 0;
    std::thread pinned([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      for (int k = 0; k < 2; ++k) best = std::max(best, zlib_level1_pass(planes));
    });
    pinned.join();
    speed.total += best;
    speed.slowest = std::min(speed.slowest, best);
    speed.fastest = std::max(speed.fastest, best);
    ++speed.cores;
  }
  return speed;
}

/// A speed fixed from a calibrated run on an idle machine (TQ_BENCH_ZLIB1_MBPS, in MB/s), or 0.
double calibrated_zlib_speed() {
  const char* fixed = std::getenv("TQ_BENCH_ZLIB1_MBPS");
  return fixed ? std::atof(fixed) * 1e6 : 0.0;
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
  // Otherwise the folder is this process's own: two runs at once on one machine would empty each
  // other's folder and fail.
  const char* keep = std::getenv("TQ_BENCH_KEEP");
  const auto dir = keep ? std::filesystem::path(keep)
                        : std::filesystem::temp_directory_path() / fmt::format("tq_export_bench_{}", ::getpid());
  static const ZlibSpeed measured = zlib_level1_speed(deflated_planes(job));
  const double threads = static_cast<double>(tbb::info::default_concurrency());
  // The threads' mean one-thread speed: the bound below is the bytes over the sum of the cores'.
  const double speed = measured.total / static_cast<double>(std::max<std::size_t>(measured.cores, 1));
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
  state.counters["zlib1_slowest_core_MBps"] = measured.slowest / 1e6;
  state.counters["zlib1_fastest_core_MBps"] = measured.fastest / 1e6;
  state.counters["threads"] = threads;
  state.counters["bound_s"] = bound;
  state.counters["wall_s"] = wall;
  state.counters["wall_over_bound"] = wall / std::max(bound, 1e-9);
  // Against a bound fixed from a calibrated run, when one is given: the same wall, a ratio that no
  // pass of this process moves.
  if (const double calibrated = calibrated_zlib_speed(); calibrated > 0) {
    const double fixed_bound = deflated / (threads * calibrated);
    state.counters["calibrated_bound_s"] = fixed_bound;
    state.counters["wall_over_calibrated_bound"] = wall / std::max(fixed_bound, 1e-9);
  }
  // The most any schedule can give: the export's CPU time spread evenly over every thread, against
  // the bound. Work that is not deflate (images, contours, marks, PDF) is in it.
  state.counters["cpu_per_thread_over_bound"] = cpu / threads / std::max(bound, 1e-9);
  state.counters["deflate_floor_s"] = floor;
  state.counters["floor_over_bound"] = floor / std::max(bound, 1e-9);
  // On a machine other work keeps busy the bound (one idle thread's speed times all threads) is out
  // of reach for any program; the wall over the floor, taken in the same run, says how much of the
  // export is not deflate.
  state.counters["wall_over_floor"] = wall / std::max(floor, 1e-9);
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
