// Batch export of twelve saved jobs (the job of bench/export as a job file: its rasters as PNG
// assets, its JPEG sources, its PDF page, its saved nest) against the same twelve jobs one after
// the other with export_job_output (each read, decoded and prepared the same way first), and a
// batch of only as many jobs as run at once (w). Each figure comes from a child process of its
// own, started afresh (this program with --batch-child), so that its peak resident memory
// (getrusage of that child, ru_maxrss) is its own and not the benchmark's or an earlier run's.
// The children set the allocator up as the program does (tune_allocator). The wall time is the
// child's own clock around the exports, without its start-up. The files go
// to /dev/shm when there is one (tmpfs pages count in no process's resident memory).
// Counters per repetition: wall seconds, jobs per minute and peak MiB of the batch of twelve, of
// the twelve one after the other and of the batch of w; the batch's speed-up and its peak over
// the batch of w (goal: at most 1.2).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/batch_export.hpp"
#include "app/commands/command_table.hpp"
#include "app/startup/setup.hpp"
#include "bench/common/export_bench_job.hpp"
#include "core/export/export.hpp"
#include "core/job/job_file.hpp"
#include "core/job/preset_geometry.hpp"
#include "core/raster_formats/png_encode.hpp"

extern char** environ;

namespace {

using namespace tq;
namespace fs = std::filesystem;

constexpr std::size_t kJobs = 12;

payloads::BatchOptions batch_options() {
  payloads::BatchOptions o;
  o.cutSpot = "CutContour";
  o.cutShape = payloads::CutShape::Contour;
  o.cutInPdf = true;
  o.decorations.marks = true;
  return o;
}

std::shared_ptr<const std::vector<std::uint8_t>> share(std::vector<std::uint8_t> b) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
}

/// The export job as a saved job file, twelve times (hard links of one file).
struct SavedJobs {
  fs::path root;
  std::vector<std::string> paths;
  SavedJobs() {
    // The twelve jobs write about a gigabyte at full size: into memory where the system has a
    // shared-memory folder, so that a full disk on a shared machine does not end the run.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    root = base / ("tq_batch_bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const bench::Job job = bench::make_job();
    const auto& o = job.options;
    job::JobManifest m;
    m.jobName = o.jobName;
    m.preset.id = "roll";
    m.preset.name = o.presetName;
    m.preset.widthUm = o.sheets.front().widthUm;
    m.preset.exportDpi = o.exportDpi;
    m.nest = job::NestResult{};
    m.nest->sheets = o.sheets;
    m.nest->placements = o.placements;
    job::JobAssets assets;
    for (const auto& [id, raster] : job.rasters) {
      job::Artwork a;
      a.id = id;
      a.name = id;
      a.sourceHash = "h-" + id;
      a.dpiX = o.exportDpi;
      a.dpiY = o.exportDpi;
      a.originalWPx = raster->width;
      a.originalHPx = raster->height;
      a.hasAlpha = true;
      job::JobItem item;
      item.id = id;
      item.artworkId = id;
      for (const auto& p : o.placements) {
        if (p.itemId != id) continue;
        ++item.quantity;
        a.physicalWUm = a.physicalHUm = p.wUm;
      }
      item.targetWUm = a.physicalWUm;
      item.targetHUm = a.physicalHUm;
      auto png = [&] { return share(output::encode_png_parallel(raster->pixels, raster->width, raster->height, false, o.exportDpi).value()); };
      if (auto src = job.sources.find(id); src != job.sources.end()) {
        if (const auto* jpg = std::get_if<output::JpegSource>(&src->second.source)) {
          a.sourceType = job::SourceType::Jpg;
          assets[a.sourceHash] = jpg->bytes;
        } else if (const auto* pdf = std::get_if<output::PdfSource>(&src->second.source)) {
          a.sourceType = job::SourceType::Pdf;
          a.isVector = true;
          a.sourcePage = 1;
          assets[a.sourceHash] = png();
          assets["vec:" + a.sourceHash] = pdf->bytes;
        }
      } else {
        assets[a.sourceHash] = png();
      }
      m.items.push_back(item);
      m.artworks.push_back(a);
    }
    const fs::path first = root / "job00.tssjob";
    if (!job::write_job_zip(first, m, assets)) std::abort();
    paths.push_back(first.string());
    for (std::size_t k = 1; k < kJobs; ++k) {
      const fs::path p = root / ("job" + std::to_string(100 + k).substr(1) + ".tssjob");
      fs::create_hard_link(first, p);
      paths.push_back(p.string());
    }
  }
  ~SavedJobs() { fs::remove_all(root); }
};

SavedJobs& saved_jobs() {
  static SavedJobs jobs;
  return jobs;
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/// In the child: "batch" or "sequential" over the paths into `out`; writes the wall seconds to
/// `timeFile`.
int run_child(const std::string& mode, const fs::path& out, const fs::path& timeFile,
              const std::vector<std::string>& paths) {
  const payloads::BatchOptions opts = batch_options();
  double wall = 0;
  if (mode == "batch") {
    app::AppConfig c;
    c.data_dir = out / "data";
    c.cache_dir = out / "cache";
    c.temp_dir = out / "tmp";
    auto made = app::setup_app(c, app::command_table());
    if (!made) return 2;
    const auto t = std::chrono::steady_clock::now();
    const auto results = app::batch_export_task(**made, paths, (out / "files").string(), opts,
                                                app::batch_worker_count(std::thread::hardware_concurrency()));
    wall = since(t);
    for (const auto& r : results) {
      if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", r.path.c_str(), r.message.c_str());
        return 3;
      }
    }
  } else {
    const auto t = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < paths.size(); ++k) {
      auto file = job::read_job_zip(paths[k]);
      if (!file) return 4;
      job::fill_preset_fallbacks(file->manifest.preset);
      auto prepared = app::prepare_batch_job(file->manifest, file->assets, opts, nullptr, "Bench-" + std::to_string(k));
      if (!prepared) return 5;
      if (!output::export_job_output(prepared->options, prepared->rasters, prepared->sources, (out / "files").string(), {},
                                     {})) {
        return 6;
      }
    }
    wall = since(t);
  }
  std::ofstream(timeFile) << wall;
  return 0;
}

struct Measure {
  double wall_s = 0;
  double peak_mib = 0;
};

/// Runs one measurement in a fresh child process; its output folder is removed afterwards.
Measure measure(benchmark::State& state, const std::string& mode, std::size_t jobs) {
  const SavedJobs& saved = saved_jobs();
  const fs::path out = saved.root / ("run-" + mode + std::to_string(jobs));
  const fs::path timeFile = saved.root / "time.txt";
  fs::remove_all(out);
  fs::remove(timeFile);
  std::vector<std::string> args = {"/proc/self/exe", "--batch-child", mode, out.string(), timeFile.string()};
  for (std::size_t k = 0; k < jobs; ++k) args.push_back(saved.paths[k]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("cannot start the child");
    return {};
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Measure m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError(("child " + mode + " failed").c_str());
  } else {
    std::ifstream(timeFile) >> m.wall_s;
  }
  m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  fs::remove_all(out);
  return m;
}

void BM_BatchAgainstOneAfterTheOther(benchmark::State& state) {
  const std::size_t w = app::batch_worker_count(std::thread::hardware_concurrency());
  saved_jobs();  // made before the first child
  Measure batch, sequential, few;
  for (auto _ : state) {
    batch = measure(state, "batch", kJobs);
    sequential = measure(state, "sequential", kJobs);
    few = measure(state, "batch", w);
  }
  const auto per_minute = [](const Measure& m, std::size_t jobs) { return m.wall_s > 0 ? 60.0 * jobs / m.wall_s : 0.0; };
  state.counters["workers"] = static_cast<double>(w);
  state.counters["batch_s"] = batch.wall_s;
  state.counters["batch_jobs_min"] = per_minute(batch, kJobs);
  state.counters["batch_peak_MiB"] = batch.peak_mib;
  state.counters["seq_s"] = sequential.wall_s;
  state.counters["seq_jobs_min"] = per_minute(sequential, kJobs);
  state.counters["seq_peak_MiB"] = sequential.peak_mib;
  state.counters["batch_w_peak_MiB"] = few.peak_mib;
  state.counters["speedup"] = batch.wall_s > 0 ? sequential.wall_s / batch.wall_s : 0.0;
  state.counters["peak_over_w"] = few.peak_mib > 0 ? batch.peak_mib / few.peak_mib : 0.0;
}
BENCHMARK(BM_BatchAgainstOneAfterTheOther)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--batch-child") {
    app::tune_allocator();  // as the program does
    return run_child(argv[2], argv[3], argv[4], std::vector<std::string>(argv + 5, argv + argc));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
