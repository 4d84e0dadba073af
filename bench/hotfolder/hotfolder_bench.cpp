// The hot-folder watcher on real folders below the system's temporary folder.
// - One pass over 10 watch folders of 1,000 image entries each, none of them taken (every entry is
//   seen for the first time): the time of the pass (goal: under 100 ms).
// - 200 small PNGs dropped into one watch folder at once, passes run back to back until every one
//   is in "done": files per minute of the processing itself (the real watcher adds its scan period
//   twice before the first file is taken).
// TQ_BENCH_SMOKE set: 10 folders of 50 entries and 10 PNGs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/automation/hotfolder/hotfolder_watcher.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/app/automation/hotfolder/hotfolder_inputs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;
using automation::HotfolderScanner;
using automation::HotfolderServices;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

/// A folder of its own below the temporary folder, removed at the end.
struct Scratch {
  fs::path root;
  explicit Scratch(const std::string& name) {
    root = fs::temp_directory_path() / fmt::format("tq-hotfolder-bench-{}-{}-{}", name, ::getpid(), std::random_device{}());
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::shared_ptr<HotfolderServices> services(const fs::path& root, std::vector<payloads::Hotfolder> folders) {
  auto s = std::make_shared<HotfolderServices>();
  s->presets = std::make_shared<stores::PresetStore>(root / "presets.json", std::vector<job::MaterialPreset>{automation::testing::small_preset()});
  s->hotfolders = std::make_shared<stores::HotfolderStore>(root / "hotfolders.json", std::move(folders));
  s->emit = [](std::string_view, std::string) {};
  return s;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

void BM_PassOverTenFoldersNothingTaken(benchmark::State& state) {
  const int entries = smoke() ? 50 : 1000;
  Scratch scratch("pass");
  std::vector<payloads::Hotfolder> folders;
  for (int f = 0; f < 10; ++f) {
    const fs::path watch = scratch.root / fmt::format("watch{}", f);
    fs::create_directories(watch);
    for (int i = 0; i < entries; ++i) std::ofstream(watch / fmt::format("art{:04}.png", i)) << "x";
    folders.push_back({fmt::format("hf{}", f), "Shop", watch.string(), (scratch.root / "out").string(), "dtf", true});
  }
  const auto s = services(scratch.root, std::move(folders));
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    HotfolderScanner scanner(s, std::chrono::seconds(61));  // every entry seen for the first time
    scanner.pass(stop);
    benchmark::DoNotOptimize(scanner.sizes_kept());
  }
  state.counters["entries"] = 10.0 * entries;
  state.SetLabel("one pass, ms per iteration");
}
BENCHMARK(BM_PassOverTenFoldersNothingTaken)->Unit(benchmark::kMillisecond);

void BM_TwoHundredPngsDroppedAtOnce(benchmark::State& state) {
  const int files = smoke() ? 10 : 200;
  image::RgbaImage raster(300, 200);
  for (std::size_t i = 0; i < raster.pixels.size(); i += 4) {
    raster.pixels[i] = static_cast<std::uint8_t>(i);
    raster.pixels[i + 3] = 255;
  }
  const auto png = output::encode_png(raster, 300, 1).value();
  double perMinute = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch("drop");
    const fs::path watch = scratch.root / "watch";
    fs::create_directories(watch);
    const auto s = services(scratch.root, {{"hf", "Shop", watch.string(), (scratch.root / "out").string(), "dtf", true}});
    for (int i = 0; i < files; ++i) write_bytes(watch / fmt::format("art{:03}_x2.png", i), png);
    HotfolderScanner scanner(s, std::chrono::seconds(61));
    const std::atomic<bool> stop{false};
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(files)) {
      scanner.pass(stop);
      std::error_code ec;
      done = 0;
      for (fs::directory_iterator it(watch / "done", ec), end; !ec && it != end; it.increment(ec)) ++done;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    perMinute = files / seconds * 60.0;
  }
  state.counters["files_per_minute"] = perMinute;
}
BENCHMARK(BM_TwoHundredPngsDroppedAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
