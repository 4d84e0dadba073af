// Raster true-shape nesting of non-rectangular pieces on a 560 mm roll: runs per second, the used
// length, and the density against rectangle nesting of the same pieces; gangs of distinct designs,
// from masks in memory and from PNG files as the command line gets them; and the public strip
// packing instances (their directory from TQ_BENCH_DATA, else shared/bench-data beside the
// checkout), each at budget 0 and 10 s, beside the best density published for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/shape/esicup.hpp"
#include "core/contour/placement_contour.hpp"
#include "core/files/atomic_file.hpp"
#include "core/import/png_files.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/core/shape/distinct_designs.hpp"
#include "core/nest/nest.hpp"
#include "core/shape/raster_nest.hpp"
#include "core/shape/shape_nest.hpp"

namespace {

using namespace tq;

constexpr std::int64_t kCellUm = 2000;
constexpr double kPxPerMm = 4.0;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

// A piece drawn by an inside test on (x, y) in [0, 1) x [0, 1) of its box.
struct Shape {
  std::string id;
  std::int64_t wUm;
  std::int64_t hUm;
  std::function<bool(double, double)> inside;
};

bool in_star(double x, double y) {
  const double dx = x - 0.5;
  const double dy = y - 0.5;
  const double r = std::hypot(dx, dy);
  const double a = std::atan2(dy, dx);
  const double outer = 0.5;
  const double inner = 0.2;
  const double t = std::fmod(a + 2 * std::numbers::pi, 2 * std::numbers::pi / 5) / (2 * std::numbers::pi / 5);
  const double edge = inner + (outer - inner) * std::abs(1 - 2 * t);
  return r <= edge;
}

// An outline of the letter A: two slanted legs and a bar, with the triangle above the bar open.
bool in_letter(double x, double y) {
  const double half = 0.5 * y;  // the legs spread as y grows
  const double l = 0.5 - half;
  const double r = 0.5 + half;
  const double stroke = 0.22;
  const bool leftLeg = x >= l && x <= l + stroke;
  const bool rightLeg = x <= r && x >= r - stroke;
  const bool bar = y >= 0.55 && y <= 0.7 && x >= l && x <= r;
  return leftLeg || rightLeg || bar;
}

std::vector<Shape> shapes() {
  return {
      {"disc", 60000, 60000, [](double x, double y) { return std::hypot(x - 0.5, y - 0.5) <= 0.5; }},
      {"star", 80000, 80000, in_star},
      {"ell", 70000, 70000, [](double x, double y) { return x < 0.4 || y > 0.6; }},
      {"letter", 60000, 80000, in_letter},
  };
}

image::RgbaImage draw(const Shape& s) {
  const auto w = static_cast<std::uint32_t>(static_cast<double>(s.wUm) / 1000 * kPxPerMm);
  const auto h = static_cast<std::uint32_t>(static_cast<double>(s.hUm) / 1000 * kPxPerMm);
  image::RgbaImage img(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (s.inside((x + 0.5) / w, (y + 0.5) / h)) img.at(x, y)[3] = 255;
    }
  }
  return img;
}

struct Job {
  job::NestInput input;
  shape::ItemMaskMap masks;
  double shapeAreaUm2 = 0;
};

Job make_job(std::uint32_t copies) {
  Job job;
  job.input.sheetWidthUm = 560000;
  job.input.marginUm = 5000;
  job.input.gutterUm = 3000;
  const std::vector<Shape> all = shapes();
  for (const Shape& s : all) {
    const image::RgbaImage img = draw(s);
    job.masks.emplace(s.id, shape::mask_from_rgba(img, s.wUm, s.hUm, kCellUm));
    std::uint64_t opaque = 0;
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) opaque += img.pixels[i] != 0;
    const double pxArea = 1e6 / (kPxPerMm * kPxPerMm);
    const std::uint32_t n = copies / static_cast<std::uint32_t>(all.size());
    job.shapeAreaUm2 += static_cast<double>(opaque) * pxArea * n;
    for (std::uint32_t i = 0; i < n; ++i) job.input.instances.push_back({s.id, i, s.wUm, s.hUm, true, 0});
  }
  return job;
}

std::int64_t used_length(const job::NestResult& r) {
  std::int64_t total = 0;
  for (const job::Sheet& s : r.sheets) total += s.heightUm;
  return total;
}

void report(benchmark::State& state, const Job& job, const job::NestResult& r) {
  const job::NestResult rect = nest::nest(job.input);
  const double shapeLen = static_cast<double>(used_length(r));
  const double rectLen = static_cast<double>(used_length(rect));
  const double width = static_cast<double>(job.input.sheetWidthUm);
  state.counters["pieces"] = static_cast<double>(job.input.instances.size());
  state.counters["unplaced"] = static_cast<double>(r.unplacedItems.size());
  state.counters["used_mm"] = shapeLen / 1000;
  state.counters["rect_used_mm"] = rectLen / 1000;
  state.counters["density"] = job.shapeAreaUm2 / (width * shapeLen);
  state.counters["rect_density"] = job.shapeAreaUm2 / (width * rectLen);
  state.counters["gain"] = rectLen / shapeLen;  // how much more the same roll length holds
}

void BM_RasterNest(benchmark::State& state) {
  const auto copies = static_cast<std::uint32_t>(state.range(0));
  const auto step = static_cast<std::uint16_t>(state.range(1));
  const Job job = make_job(copies);
  job::NestResult r;
  for (auto _ : state) {
    r = shape::raster_nest(job.input, job.masks, kCellUm, shape::OrderKind::Area, 0, step);
    benchmark::DoNotOptimize(r);
  }
  state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  report(state, job, r);
}

void BM_ShapeNestBudget0(benchmark::State& state) {
  const Job job = make_job(static_cast<std::uint32_t>(state.range(0)));
  job::NestResult r;
  for (auto _ : state) {
    r = shape::shape_nest(job.input, job.masks, kCellUm, std::chrono::milliseconds(0), true);
    benchmark::DoNotOptimize(r);
  }
  report(state, job, r);
}

void sizes(benchmark::internal::Benchmark* b) {
  if (smoke()) {
    b->Args({48, 0});
    return;
  }
  for (int copies : {48, 300}) {
    b->Args({copies, 0});
    b->Args({copies, 15});
  }
}

void driver_sizes(benchmark::internal::Benchmark* b) {
  if (smoke()) {
    b->Arg(24);
    return;
  }
  b->Arg(48)->Arg(300);
}

BENCHMARK(BM_RasterNest)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeNestBudget0)->Apply(driver_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A gang of distinct designs, one copy each, on the roll: without free angles the job `shape-nest`
// and `optimize_trueshape` get without a budget (quarter turns, one order); with them the fixed
// candidates of every order and both angle steps, as with a budget. The label carries the result's
// hash and used length, so a change of result shows beside the time.
void BM_DistinctDesigns(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const auto drawings = static_cast<std::uint32_t>(state.range(1));
  const bool freeAngles = state.range(2) != 0;
  const bool wholeCells = state.range(3) != 0;
  const shape::testing::DesignJob job = shape::testing::distinct_designs(count, 1, drawings, wholeCells);
  job::NestResult r;
  for (auto _ : state) {
    r = shape::shape_nest(job.input, job.masks, kCellUm, std::chrono::milliseconds(0), freeAngles);
    benchmark::DoNotOptimize(r);
  }
  const std::uint64_t hash = shape::testing::result_hash(r);
  state.counters["pieces"] = static_cast<double>(job.input.instances.size());
  state.counters["unplaced"] = static_cast<double>(r.unplacedItems.size());
  state.counters["used_mm"] = static_cast<double>(shape::testing::used_length_um(r)) / 1000;
  state.counters["hash_lo32"] = static_cast<double>(hash & 0xFFFFFFFFU);
  state.SetLabel(fmt::format("hash={:016x} length_um={}", hash, shape::testing::used_length_um(r)));
}

// Pieces, drawings among them (0: each its own), free angles, sides of whole mask cells.
void distinct_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pieces", "drawings", "free", "whole"});
  if (smoke()) {
    b->Args({60, 0, 0, 0})->Args({60, 20, 0, 0})->Args({60, 0, 1, 0})->Args({60, 0, 0, 1});
    return;
  }
  for (const std::int64_t drawings : {0, 20}) {
    for (const std::int64_t pieces : {10, 200, 1000, 2000, 4000}) b->Args({pieces, drawings, 0, 0});
  }
  for (const std::int64_t pieces : {200, 1000}) b->Args({pieces, 0, 1, 0});
  for (const std::int64_t pieces : {200, 1000, 4000}) b->Args({pieces, 0, 0, 1});
  b->Args({1000, 20, 0, 1});
}

BENCHMARK(BM_DistinctDesigns)->Apply(distinct_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same gang as `tqcore shape-nest` gets it: 20 designs written as PNG files, each of the
// pieces an item of its own naming one of them, quarter turns, no budget. Timed from the file
// names to the result: the files read and decoded, the masks made, the nest. The label carries
// the result's hash (the same as BM_DistinctDesigns of as many pieces and drawings, whose masks
// are made from the same rasters in memory).
void BM_DesignFiles(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  constexpr std::uint32_t kDrawings = 20;
  const shape::testing::DesignJob job = shape::testing::distinct_designs(count, 1, kDrawings);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("tq-design-files-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> files;
  for (std::uint32_t d = 0; d < kDrawings; ++d) {
    const auto png = output::encode_png(shape::testing::draw_design(1, d).raster, std::nullopt, 1);
    files.push_back(dir / fmt::format("design{}.png", d));
    if (!png || !files::write_file_atomically(files.back(), std::string_view(reinterpret_cast<const char*>(png->data()), png->size()))) {
      state.SkipWithError("cannot write the design files");
      return;
    }
  }
  std::vector<std::filesystem::path> paths;
  for (std::uint32_t i = 0; i < count; ++i) paths.push_back(files[i % kDrawings]);
  job::NestResult r;
  double maskMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto rasters = import::read_png_files_once(paths);
    std::vector<shape::MaskRequest> requests;
    for (std::uint32_t i = 0; i < count; ++i) {
      const job::Instance& in = job.input.instances[i];
      if (!rasters[i]) {
        state.SkipWithError(rasters[i].error().c_str());
        return;
      }
      job::Placement box;
      box.wUm = in.wUm;
      box.hUm = in.hUm;
      box.rotationDeg = in.rotationDeg;
      const contour::BoxUm size = contour::unrotated_box(box, (*rasters[i])->width, (*rasters[i])->height);
      requests.push_back({in.itemId, rasters[i]->get(), size.w, size.h});
    }
    const shape::ItemMaskMap masks = shape::make_item_masks(requests, kCellUm);
    maskMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    r = shape::shape_nest(job.input, masks, kCellUm, std::chrono::milliseconds(0), false);
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(dir);
  const std::uint64_t hash = shape::testing::result_hash(r);
  state.counters["pieces"] = static_cast<double>(count);
  state.counters["unplaced"] = static_cast<double>(r.unplacedItems.size());
  state.counters["mask_ms"] = maskMs / static_cast<double>(state.iterations());
  state.SetLabel(fmt::format("hash={:016x} length_um={}", hash, shape::testing::used_length_um(r)));
}

BENCHMARK(BM_DesignFiles)->Arg(smoke() ? 60 : 4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The public instances with the densities (%) published for them: average and best known.
struct Published {
  const char* name;
  double avgPct;
  double bestPct;
};
constexpr Published kPublished[] = {
    {"albano", 89.46, 89.82}, {"dagli", 89.23, 90.17},   {"fu", 92.25, 92.40},
    {"jakobs1", 89.08, 89.25}, {"jakobs2", 84.89, 87.72}, {"mao", 86.10, 86.87},
    {"marques", 90.91, 92.02}, {"shapes0", 68.58, 69.98}, {"shapes1", 75.74, 76.72},
};

std::filesystem::path strip_data_dir() {
  if (const char* env = std::getenv("TQ_BENCH_DATA")) return std::filesystem::path(env) / "esicup";
  const std::filesystem::path source(TQ_SOURCE_DIR);
  for (const auto& up : {source.parent_path(), source.parent_path().parent_path()}) {
    const auto dir = up / "shared" / "bench-data" / "esicup";
    if (std::filesystem::is_directory(dir)) return dir;
  }
  return source.parent_path() / "shared" / "bench-data" / "esicup";
}

void BM_StripInstance(benchmark::State& state, Published published, std::int64_t budgetMs) {
  const auto path = (strip_data_dir() / (std::string(published.name) + ".json")).string();
  const auto loaded = bench::load_strip_job(path, 560000, kCellUm, kPxPerMm);
  if (!loaded) {
    state.SkipWithError((loaded.error() + " (set TQ_BENCH_DATA to the folder that holds esicup/)").c_str());
    return;
  }
  const bench::StripJob& job = *loaded;
  job::NestResult r;
  for (auto _ : state) {
    r = shape::shape_nest(job.input, job.masks, kCellUm, std::chrono::milliseconds(budgetMs), false);
    benchmark::DoNotOptimize(r);
  }
  const double length = static_cast<double>(used_length(r));
  state.counters["pieces"] = static_cast<double>(job.input.instances.size());
  state.counters["unplaced"] = static_cast<double>(r.unplacedItems.size());
  state.counters["density%"] = length > 0 ? 100 * job.pieceAreaUm2 / (560000.0 * length) : 0;
  state.counters["best%"] = published.bestPct;
  state.counters["avg%"] = published.avgPct;
}

[[maybe_unused]] const bool kStripRegistered = [] {
  for (const Published& p : kPublished) {
    for (const std::int64_t budgetMs : {std::int64_t{0}, std::int64_t{10000}}) {
      if (smoke() && budgetMs > 0) continue;
      benchmark::RegisterBenchmark((std::string("BM_StripInstance/") + p.name + "/budget_ms:" + std::to_string(budgetMs)).c_str(),
                                   BM_StripInstance, p, budgetMs)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
