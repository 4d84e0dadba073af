// Artwork intake: opaque_bounds over a 250,000,000-pixel raster (fully opaque: every pixel read;
// and with a transparent border) on 1 and 8 threads; the decoding half of import_files over 16 PNG
// files of 6000 x 4000 px (each file read, hashed, decoded, bounded) on 1 and 8 threads, with the
// thumbnails made as the registration makes them; an A3 SVG rendered at 300 dpi. A smoke run
// (TQ_BENCH_SMOKE set) uses small sizes.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/import/raster_file.hpp"
#include "core/import/rendered.hpp"
#include "core/import/svg.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

// 20000 x 12500 = 250,000,000 pixels (1 GB), made once.
const image::RgbaImage& big_raster(bool bordered) {
  // Both rasters are function-local statics, so the first call builds the two of them whichever
  // one it asks for, and later calls return references. At full size that is 250,000,000 x 4 bytes
  // twice, about 2 GB held until the process ends.
  static image::RgbaImage img = [] {
    const std::uint32_t w = smoke() ? 2000 : 20000, h = smoke() ? 1250 : 12500;
    image::RgbaImage r(w, h);
    // Each task writes only its own row, so the fill needs no lock.
    tbb::parallel_for(std::uint32_t{0}, h, [&](std::uint32_t y) {
      std::uint8_t* p = r.row(y);
      for (std::uint32_t x = 0; x < w; ++x, p += 4) {
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = 90;
        p[3] = 255;
      }
    });
    return r;
  }();
  // Copies `img`, so it has to be declared after it. Only alpha is cleared, in a 100 px frame: the
  // opaque part left is 19800 x 12300 px, or 1800 x 1050 px in a smoke run.
  static image::RgbaImage framed = [] {
    image::RgbaImage r = img;
    for (std::uint32_t y = 0; y < r.height; ++y) {
      for (std::uint32_t x = 0; x < r.width; ++x) {
        // The subtraction is unsigned, so a side under 100 px would wrap round to a huge limit;
        // the smallest side used here is 1250.
        if (x < 100 || y < 100 || x >= r.width - 100 || y >= r.height - 100) r.at(x, y)[3] = 0;
      }
    }
    return r;
  }();
  return bordered ? framed : img;
}

// The raster is fetched ahead of the loop, which keeps its construction out of the timing. The
// arena caps how many threads the parallel work started inside `execute` can use.
void BM_OpaqueBounds(benchmark::State& state) {
  const auto& img = big_raster(state.range(1) != 0);
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(import::opaque_bounds(img)); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * img.width * img.height);
}
// Wall time is reported because the CPU time of the calling thread would leave out the work done
// by the other threads.
BENCHMARK(BM_OpaqueBounds)
    ->ArgNames({"threads", "bordered"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 16 PNG files of 6000 x 4000 px with a transparent margin and a pHYs chunk, written once.
const std::vector<fs::path>& png_files() {
  static const std::vector<fs::path> files = [] {
    // The process id in the name keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("tq_import_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::uint32_t w = smoke() ? 600 : 6000, h = smoke() ? 400 : 4000;
    std::vector<fs::path> out;
    for (int i = 0; i < 16; ++i) {
      image::RgbaImage img(w, h);
      for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
          // Mixing `i` into the colours gives each file its own content: at x = y = 100, file 0
          // holds 44, 244, 0 and file 1 holds 45, 251, 1.
          p[0] = static_cast<std::uint8_t>(x * 3 + i);
          p[1] = static_cast<std::uint8_t>(y * 5 + i * 7);
          p[2] = static_cast<std::uint8_t>((x ^ y) + i);
          p[3] = (x < 50 || y < 50 || x >= w - 50 || y >= h - 50) ? 0 : 255;
        }
      }
      const auto png = output::encode_png_parallel(img.pixels, w, h, false, 300).value();
      out.push_back(dir / ("art" + std::to_string(i) + ".png"));
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before a benchmark reads it.
      std::ofstream(out.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    // `atexit` takes a plain function pointer, so the lambda cannot capture `dir` and builds the
    // path again. The two expressions must stay the same, or the folder is left behind.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tq_import_bench_" + std::to_string(::getpid()))); });
    return out;
  }();
  return files;
}

void BM_ImportFiles(benchmark::State& state) {
  const auto& files = png_files();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // One slot per file: each task writes only its own index, so no lock is needed.
    std::vector<std::size_t> thumbs(files.size());
    arena.execute([&] {
      tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
        auto r = import::import_artwork_file(files[i], std::nullopt);
        // A failed import would shorten the measured time, so the run stops instead of reporting
        // it.
        if (!r) std::abort();
        const auto thumb = import::scale_to_max_side(*r->raster, import::kThumbnailMaxSide);
        thumbs[i] = output::encode_png(thumb, std::nullopt, 0).value().size();
      });
    });
    benchmark::DoNotOptimize(thumbs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_ImportFiles)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A3 (297 x 420 mm) with shapes, a gradient and paths over the page: 3508 x 4961 px at 300 dpi.
std::string a3_svg() {
  std::string body;
  // Example for i = 8: x = 296 % 280 = 16 and y = 424 % 400 = 24, so the circle is centred at 24
  // mm, 34 mm with a radius of 12 mm. The remainders keep every centre on the page.
  for (int i = 0; i < 200; ++i) {
    const int x = (i * 37) % 280, y = (i * 53) % 400;
    body += "<circle cx='" + std::to_string(x + 8) + "mm' cy='" + std::to_string(y + 10) + "mm' r='" +
            std::to_string(4 + i % 9) + "mm' fill='url(#g)' stroke='#203040' stroke-width='0.5mm'/>";
    body += "<path d='M " + std::to_string(x * 3) + " " + std::to_string(y * 3) + " q 40 -60 80 0 t 80 0' fill='none' "
            "stroke='#c03' stroke-width='3' stroke-opacity='0.7'/>";
  }
  // The viewBox is the page at 96 units per inch (297 / 25.4 x 96 = 1122.5), so the unitless path
  // coordinates and the mm lengths share one scale.
  return "<svg xmlns='http://www.w3.org/2000/svg' width='297mm' height='420mm' viewBox='0 0 1122.5 1587.4'>"
         "<defs><linearGradient id='g'><stop offset='0' stop-color='#ff0'/><stop offset='1' stop-color='#0af' "
         "stop-opacity='0.6'/></linearGradient></defs>" +
         body + "</svg>";
}

void BM_SvgA3At300(benchmark::State& state) {
  const std::string svg = a3_svg();
  const std::vector<std::uint8_t> bytes(svg.begin(), svg.end());
  const double dpi = smoke() ? 30 : 300;
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    auto raster = import::svg_to_raster(bytes, dpi);
    if (!raster) std::abort();
    // Widened before multiplying, so the product is computed in 64 bits.
    pixels = std::uint64_t{raster->width} * raster->height;
    benchmark::DoNotOptimize(raster->pixels.data());
  }
  state.counters["Mpx"] = static_cast<double>(pixels) / 1e6;
}
BENCHMARK(BM_SvgA3At300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
