// The server's peak memory while it imports artwork: the tessaran executable started for each case
// over --serve-http on 127.0.0.1 (so that its peak, VmHWM, is that case's alone), sent one command,
// its VmHWM read from /proc once the reply is in. Cases: an order CSV of 60 rows naming one
// 3000 × 3000 PNG (goal at most 400 MB), of 1000 rows naming one 800 × 800 PNG and of 100,000
// rows naming one 300 × 200 PNG; import_files with 200 copies of one 800 × 800 path. Counters:
// peak_MB (the whole run of the process), idle_MB (its peak before the command), the decoded
// size of the artwork and the rows answered "ok". The server runs under an address-space limit
// of 6 GiB, so that a build that holds every row's raster fails its case instead of the machine.
// TQ_TESSARAN=<executable> measures another build. A smoke run (TQ_BENCH_SMOKE set) runs the
// small cases only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/memory/server_child.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;
using bench::Scratch;
using bench::Server;
using bench::smoke;

constexpr rlim_t kServerAddressSpace = rlim_t{6} << 30;

/// A w × h PNG at 300 dpi of a smooth pattern (a photo-like file size for its pixels).
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  image::RgbaImage r(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = r.row(y);
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xF0);
      p[3] = 255;
    }
  }
  const auto png = output::encode_png(r, 300, 1).value();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

enum class Road { OrderCsv, ImportFiles };

// One case: a PNG of w × h px named by `rows` entries of an order CSV or of one import_files call.
void BM_ImportPeak(benchmark::State& state, Road road, std::uint32_t w, std::uint32_t h, std::size_t rows) {
  double peak = 0, idle = 0, wall = 0;
  std::size_t ok = 0;
  for (auto _ : state) {
    Scratch scratch("tq-import-memory");
    const fs::path png = scratch.path / "logo.png";
    write_png(png, w, h);
    std::string command, body;
    if (road == Road::OrderCsv) {
      std::string csv = "File;Qty;Customer\n";
      csv.reserve(rows * (png.string().size() + 16));
      for (std::size_t i = 0; i < rows; ++i) csv += png.string() + ";1;Customer " + std::to_string(i) + "\n";
      std::ofstream(scratch.path / "order.csv", std::ios::binary) << csv;
      command = "import_order_csv";
      body = "{\"path\":" + json::to_compact((scratch.path / "order.csv").string()) + "}";
    } else {
      command = "import_files";
      body = "{\"paths\":[";
      for (std::size_t i = 0; i < rows; ++i) body += (i > 0 ? "," : "") + json::to_compact(png.string());
      body += "]}";
    }
    Server server(scratch.path / "home", kServerAddressSpace);
    if (server.port() == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    idle = server.status_bytes("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const auto res = server.call(command, body);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = server.status_bytes("VmHWM:");
    if (!res || res->status != 200) {
      state.SkipWithError(res ? ("HTTP " + std::to_string(res->status) + ": " + res->body.substr(0, 200)).c_str()
                              : "no reply (the server ended?)");
      return;
    }
    ok = 0;
    for (std::size_t at = 0; (at = res->body.find("\"kind\":\"ok\"", at)) != std::string::npos; ++at) ++ok;
  }
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["idle_MB"] = idle / 1e6;
  state.counters["artwork_MB"] = static_cast<double>(w) * h * 4 / 1e6;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_ok"] = static_cast<double>(ok);
  state.counters["wall_s"] = wall;
  if (ok != rows) state.SkipWithError(("only " + std::to_string(ok) + " rows ok").c_str());
}

}  // namespace

namespace tq::bench {

void register_import_memory_cases() {
  const auto add = [](const char* name, Road road, std::uint32_t w, std::uint32_t h, std::size_t rows) {
    benchmark::RegisterBenchmark(name, BM_ImportPeak, road, w, h, rows)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("OrderCsv/60_rows_of_one_3000x3000_png", Road::OrderCsv, 3000, 3000, 60);
  add("OrderCsv/1000_rows_of_one_800x800_png", Road::OrderCsv, 800, 800, 1000);
  add("ImportFiles/200_copies_of_one_800x800_path", Road::ImportFiles, 800, 800, 200);
  if (!smoke()) add("OrderCsv/100000_rows_of_one_300x200_png", Road::OrderCsv, 300, 200, 100'000);
}

}  // namespace tq::bench
