// Jobs of thousands of artworks: import_files of 1,000 to 8,000 small PNG files (240 x 180 px,
// each its own content) into an empty state with an empty thumbnail folder, in one call and one
// file a call as the page sends them (the time per file stays flat as the state grows), and load_job of a job
// file holding 2,000 and 4,000 of them with an empty thumbnail folder (a job from another machine,
// a cleared cache). A third run imports 64 files of mixed sizes, half of them above the thumbnail
// side, so that scaled thumbnails are covered as well. Each run prints the SHA-256 of its
// thumbnails (names and bytes, in name order) once, to compare one build's thumbnails with
// another's. A smoke run (TQ_BENCH_SMOKE set) uses 20 and 40 files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/import.hpp"
#include "app/commands/job_files.hpp"
#include "bench/common/bench_app.hpp"
#include "core/files/user_file.hpp"
#include "core/import/import.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

std::int64_t scaled_count(std::int64_t n) { return smoke() ? n / 100 : n; }

bench::BenchApp& bench_app() {
  static bench::BenchApp app("tq_intake_bench", app::command_table());
  return app;
}

/// A PNG of w x h px at 300 dpi, its pixels drawn from `seed`, with a transparent margin.
std::vector<std::uint8_t> artwork_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  image::RgbaImage img(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = img.row(y);
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x * 3 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5 + seed * 7);
      p[2] = static_cast<std::uint8_t>((x ^ y) + (seed >> 8));
      p[3] = (x < 6 || y < 6 || x >= w - 6 || y >= h - 6) ? 0 : 255;
    }
  }
  return output::encode_png_parallel(img.pixels, w, h, false, 300).value();
}

/// `n` PNG files written once into their own folder; `mixed`: every other one larger than a
/// thumbnail.
const std::vector<std::string>& artwork_files(std::int64_t n, bool mixed) {
  static std::map<std::pair<std::int64_t, bool>, std::vector<std::string>> made;
  auto& files = made[{n, mixed}];
  if (!files.empty()) return files;
  const fs::path dir = bench_app().root / "art" / (std::to_string(n) + (mixed ? "m" : ""));
  fs::create_directories(dir);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto seed = static_cast<std::uint32_t>(i);
    const bool big = mixed && i % 2 == 1;
    const auto png = artwork_png(big ? 300 + 37 * static_cast<std::uint32_t>(i % 11) : 240, big ? 200 + 91 * static_cast<std::uint32_t>(i % 5) : 180, seed);
    files.push_back((dir / ("art" + std::to_string(i) + ".png")).string());
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  return files;
}

void clear_thumbs() {
  std::error_code ec;
  fs::remove_all(bench_app().app->thumbs_dir(), ec);
}

/// SHA-256 over every thumbnail's name and bytes, in name order.
std::string thumbs_hash() {
  std::set<fs::path> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(bench_app().app->thumbs_dir(), ec)) names.insert(e.path());
  std::vector<std::uint8_t> all;
  for (const fs::path& p : names) {
    const std::string name = p.filename().string();
    all.insert(all.end(), name.begin(), name.end());
    all.push_back(0);
    const auto bytes = files::read_user_file(p).value();
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return fmt::format("{} files, sha256 {}", names.size(), import::content_hash(all));
}

void print_hash_once(const std::string& what) {
  static std::set<std::string> printed;
  if (printed.insert(what).second) std::fprintf(stderr, "%s: thumbnails %s\n", what.c_str(), thumbs_hash().c_str());
}

/// import_files of `paths` into an empty state, `one_a_call`: one call a file, into the state the
/// calls before it filled.
void import_all(benchmark::State& state, const std::vector<std::string>& paths, const std::string& what, bool one_a_call = false) {
  const fs::path thumbs = bench_app().app->thumbs_dir();
  const auto run = [&](const std::vector<std::string>& some, app::AppState& into) {
    const auto outcomes = app::import_files_task(some, std::nullopt, thumbs, into);
    if (outcomes.size() != some.size()) std::abort();
    for (const auto& o : outcomes) {
      if (!std::holds_alternative<payloads::ImportOk>(o.value)) std::abort();
    }
  };
  for (auto _ : state) {
    state.PauseTiming();
    clear_thumbs();
    app::AppState fresh;
    state.ResumeTiming();
    if (!one_a_call) run(paths, fresh);
    for (std::size_t i = 0; one_a_call && i < paths.size(); ++i) run({paths[i]}, fresh);
  }
  print_hash_once(what);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(paths.size()));
}

void BM_ImportFiles(benchmark::State& state) {
  const std::int64_t n = scaled_count(state.range(0));
  import_all(state, artwork_files(n, false), "import " + std::to_string(n));
}
/// 1,000 to 8,000 files, timed by the wall clock.
void file_counts(benchmark::internal::Benchmark* b) {
  b->ArgName("files")->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ImportFiles)->Apply(file_counts);

void BM_ImportFilesOneACall(benchmark::State& state) {
  const std::int64_t n = scaled_count(state.range(0));
  import_all(state, artwork_files(n, false), "import " + std::to_string(n) + " one a call", true);
}
BENCHMARK(BM_ImportFilesOneACall)->Apply(file_counts);

void BM_ImportMixedSizes(benchmark::State& state) {
  import_all(state, artwork_files(64, true), "import 64 mixed sizes");
}
BENCHMARK(BM_ImportMixedSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A job file of the `n` artworks, written once.
fs::path job_file(std::int64_t n) {
  static std::map<std::int64_t, fs::path> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const auto& paths = artwork_files(n, false);
  app::AppState source;
  job::JobManifest manifest;
  for (const auto& o : app::import_files_task(paths, std::nullopt, bench_app().app->thumbs_dir(), source)) {
    manifest.artworks.push_back(std::get<payloads::ImportOk>(o.value).artwork);
  }
  const fs::path path = bench_app().root / ("job" + std::to_string(n) + ".tssjob");
  if (!app::write_job_file(source, path, manifest)) std::abort();
  return made[n] = path;
}

void BM_LoadJobCold(benchmark::State& state) {
  const std::int64_t n = scaled_count(state.range(0));
  const fs::path path = job_file(n);
  for (auto _ : state) {
    state.PauseTiming();
    clear_thumbs();
    app::AppState fresh;
    state.ResumeTiming();
    auto manifest = app::open_job_file(*bench_app().app, fresh, path);
    if (!manifest || static_cast<std::int64_t>(manifest->artworks.size()) != n) std::abort();
  }
  print_hash_once("load " + std::to_string(n));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_LoadJobCold)->ArgName("artworks")->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
