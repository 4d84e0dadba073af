// The commands around the core: export_job through the in-process transport on the job of
// bench/export (its artworks loaded in AppState: rasters, JPEG bytes, one PDF page) against
// export_job_output alone on the same job, and save_job / load_job of a job with two PDF pages
// whose PDFs are 64 MiB each (1 MiB in smoke runs) against the job-file core of bench/job_file.
// Counters: the command's own share (command time − core time) and its goal (10 % of the export
// plus 50 ms); for the job files the ratio to the core's write and read, and the thumbnails the
// second load writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/commands/command_table.hpp"
#include "app/payloads/export_request.hpp"
#include "app/shell/in_process.hpp"
#include "app/startup/setup.hpp"
#include "app/state/app_state.hpp"
#include "bench/common/export_bench_job.hpp"
#include "core/job/job_file.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

using namespace tq;
namespace fs = std::filesystem;

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Bench {
  fs::path root;
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::InProcessTransport> ipc;
  explicit Bench(const std::string& name) {
    root = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app::AppConfig c;
    c.data_dir = root / "data";
    c.cache_dir = root / "cache";
    c.temp_dir = root / "tmp";
    app = std::move(*app::setup_app(c, app::command_table()));
    ipc = std::make_unique<app::InProcessTransport>(*app);
  }
  ~Bench() {
    ipc.reset();
    app.reset();
    fs::remove_all(root);
  }
  app::AppState& state() { return *app->state<app::AppState>(); }
};

/// The export job's items as loaded artworks (artwork id = item id) and its request.
payloads::ExportRequest load_export_job(app::AppState& s, const bench::Job& job, const fs::path& out) {
  payloads::ExportRequest r;
  const auto& o = job.options;
  r.jobName = o.jobName;
  r.presetName = o.presetName;
  r.exportDpi = o.exportDpi;
  r.sheets = o.sheets;
  r.placements = o.placements;
  r.outDir = out.string();
  r.cutSpot = o.cutSpot;
  r.cutShape = o.cutContour ? payloads::CutShape::Contour : payloads::CutShape::Bbox;
  r.cutInPdf = o.cutInPdf;
  r.decorations.marks = o.decorations.marks;
  r.decorations.qr = o.decorations.qr;
  r.preview = o.preview;
  for (const auto& [id, raster] : job.rasters) {
    job::Artwork a;
    a.id = id;
    a.name = id;
    a.sourceHash = id;
    a.dpiX = o.exportDpi;
    if (auto src = job.sources.find(id); src != job.sources.end()) {
      if (const auto* jpg = std::get_if<output::JpegSource>(&src->second.source)) {
        a.sourceType = job::SourceType::Jpg;
        s.source_bytes.lock()->insert_or_assign(id, jpg->bytes);
      } else if (const auto* pdf = std::get_if<output::PdfSource>(&src->second.source)) {
        a.sourceType = job::SourceType::Pdf;
        a.isVector = true;
        a.sourcePage = 1;
        s.vector_bytes.lock()->insert_or_assign(id, pdf->bytes);
      }
    }
    s.artworks.lock()->insert_or_assign(id, app::LoadedArtwork{a, raster});
    r.itemArtwork[id] = id;
  }
  return r;
}

void BM_ExportJobCommand(benchmark::State& state) {
  const bench::Job job = bench::make_job();
  Bench b("tq_export_job_bench");
  const payloads::ExportRequest req = load_export_job(b.state(), job, b.root / "command");
  const std::string args = "{\"req\":" + json::to_compact(req) + "}";
  // The fastest of three turns each, taken in alternation, so that neither side pays alone for
  // a cold start or a busy moment.
  double core = 1e9, command = 1e9;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      fs::remove_all(b.root / "core");
      auto t = std::chrono::steady_clock::now();
      auto written = output::export_job_output(job.options, job.rasters, job.sources, (b.root / "core").string(), {}, {});
      core = std::min(core, since(t));
      if (!written) state.SkipWithError("core export failed");
      fs::remove_all(b.root / "command");
      t = std::chrono::steady_clock::now();
      const auto reply = b.ipc->call("export_job", args);
      command = std::min(command, since(t));
      if (!reply.ok) state.SkipWithError(reply.json.c_str());
      b.app->invoke("drop_export_rasters", std::string("{}"), [](bool, std::string) {});
    }
  }
  state.counters["core_s"] = core;
  state.counters["command_s"] = command;
  state.counters["own_share_ms"] = (command - core) * 1e3;
  state.counters["own_goal_ms"] = (0.1 * core + 0.05) * 1e3;
}
BENCHMARK(BM_ExportJobCommand)->Unit(benchmark::kMillisecond)->Iterations(1);

std::size_t big_bytes() { return bench::smoke() ? (1u << 20) : (64u << 20); }

/// Two PDF-page artworks with a small rendered PNG each and a big PDF each, kept in AppState as a
/// loaded job leaves them; the manifest of both.
job::JobManifest load_two_pages(app::AppState& s) {
  job::JobManifest m;
  m.preset.widthUm = 600000;
  for (int k = 0; k < 2; ++k) {
    auto big = std::make_shared<std::vector<std::uint8_t>>(big_bytes());
    for (std::size_t i = 0; i < big->size(); ++i) (*big)[i] = static_cast<std::uint8_t>((i + k) * 2654435761u >> 24);
    auto raster = std::make_shared<const image::RgbaImage>(bench::artwork(600, static_cast<std::uint32_t>(k)));
    auto png = std::make_shared<const std::vector<std::uint8_t>>(output::encode_png(*raster, 300, 1).value());
    job::Artwork a;
    a.id = "page" + std::to_string(k);
    a.name = a.id + ".pdf";
    a.sourceType = job::SourceType::Pdf;
    a.isVector = true;
    a.sourcePage = 1;
    a.sourceHash = "hash" + std::to_string(k);
    a.dpiX = 300;
    s.artworks.lock()->insert_or_assign(a.id, app::LoadedArtwork{a, raster});
    s.source_bytes.lock()->insert_or_assign(a.id, png);
    s.vector_bytes.lock()->insert_or_assign(a.id, big);
    m.artworks.push_back(a);
  }
  return m;
}

void BM_SaveAndLoadJob(benchmark::State& state) {
  Bench b("tq_job_cmd_bench");
  const job::JobManifest m = load_two_pages(b.state());
  const fs::path path = b.root / "job.tssjob";
  const fs::path core_path = b.root / "core.tssjob";
  const std::string save = "{\"path\":" + json::to_compact(path.string()) + ",\"manifest\":" + json::to_compact(m) + "}";
  const std::string load = "{\"path\":" + json::to_compact(path.string()) + "}";
  // The core figures of bench/job_file: two assets of the same size, written and read.
  auto core_assets = job::JobAssets{};
  {
    auto big = std::make_shared<std::vector<std::uint8_t>>(big_bytes());
    core_assets = {{"a", big}, {"vec:a", big}};
  }
  // Each figure is the fastest of the iterations (the disk's flushes vary from one to the next);
  // the thumbnail count is the largest.
  double core_write = 1e9, core_read = 1e9, save_s = 1e9, load_s = 1e9, second_load_s = 1e9;
  double second_thumbs = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (!job::write_job_zip(core_path, job::JobManifest{}, core_assets)) state.SkipWithError("core write failed");
    core_write = std::min(core_write, since(t));
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(job::read_job_zip(core_path));
    core_read = std::min(core_read, since(t));
    t = std::chrono::steady_clock::now();
    if (!b.ipc->call("save_job", save).ok) state.SkipWithError("save_job failed");
    save_s = std::min(save_s, since(t));
    fs::remove_all(b.app->thumbs_dir());
    t = std::chrono::steady_clock::now();
    if (!b.ipc->call("load_job", load).ok) state.SkipWithError("load_job failed");
    load_s = std::min(load_s, since(t));
    std::map<fs::path, fs::file_time_type> before;
    for (const auto& e : fs::directory_iterator(b.app->thumbs_dir())) before[e.path()] = e.last_write_time();
    t = std::chrono::steady_clock::now();
    if (!b.ipc->call("load_job", load).ok) state.SkipWithError("load_job failed");
    second_load_s = std::min(second_load_s, since(t));
    double thumbs = 0;
    for (const auto& e : fs::directory_iterator(b.app->thumbs_dir())) {
      if (!before.contains(e.path()) || before[e.path()] != e.last_write_time()) ++thumbs;
    }
    second_thumbs = std::max(second_thumbs, thumbs);
  }
  state.counters["core_write_ms"] = core_write * 1e3;
  state.counters["core_read_ms"] = core_read * 1e3;
  state.counters["save_job_ms"] = save_s * 1e3;
  state.counters["load_job_ms"] = load_s * 1e3;
  state.counters["second_load_ms"] = second_load_s * 1e3;
  state.counters["save_over_core"] = save_s / std::max(core_write, 1e-9);
  state.counters["load_over_core"] = load_s / std::max(core_read, 1e-9);
  state.counters["second_load_thumbs"] = second_thumbs;
}
BENCHMARK(BM_SaveAndLoadJob)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
