// The server's peak memory while it exports one large artwork, against the memory rule (one
// decoded raster per distinct artwork in use plus the 256 MiB working margin). Each case starts
// the tessaran executable of its own (as the import cases do), imports one PNG made here with
// import_files, starts a new peak and runs export_job: one sheet holding the artwork once at
// 300 dpi, with its cut contour in the PDF and as SVG, DXF and HPGL files, marks and the preview.
// Cases: one flat colour of 12000 × 12000 pixels (an RGB file of about 140 KB) and of 8000 × 8000,
// 7000 × 7000 pixels of noise, and a flat-coloured disc on a transparent ground of 8000 × 8000
// (so that the soft mask and the colour fill are made too); the noise once more through the colour
// conversion to RGB when Ghostscript is installed. Counters: export_peak_MiB
// (the server's VmHWM from the start of the export to its reply), export_start_MiB (its
// resident size as the export starts), rule_MiB (the decoded raster
// + 256 MiB), decoded_MiB, import_peak_MiB, within_rule (1 or 0) and the seconds of each command;
// the same line is printed on stderr. TQ_TESSARAN=<executable> measures another build. Smoke runs
// (TQ_BENCH_SMOKE set) make the artworks a tenth as wide.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "bench/memory/server_child.hpp"
#include "core/image/memory_rule.hpp"
#include "core/json/json.hpp"

namespace tq::bench {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kServerAddressSpace = rlim_t{8} << 30;
constexpr double kMiB = 1024.0 * 1024.0;

enum class Art { FlatRgb, Disc, Noise };

void put_u32(std::string& out, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out += static_cast<char>(v >> (8 * k));
}

void put_chunk(std::ofstream& file, const char* type, const std::string& data) {
  std::string chunk;
  put_u32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  const auto* body = reinterpret_cast<const Bytef*>(chunk.data() + 4);
  put_u32(chunk, static_cast<std::uint32_t>(crc32(0, body, static_cast<uInt>(chunk.size() - 4))));
  file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

/// A side × side PNG at 300 dpi, written row by row: one flat colour (8-bit RGB, as a scan or an
/// export of a flat design comes), a flat-coloured disc on a transparent ground (8-bit RGBA) or
/// noise (8-bit RGB).
void write_artwork(const fs::path& path, std::uint32_t side, Art art) {
  const std::uint32_t channels = art == Art::Disc ? 4 : 3;
  std::ofstream file(path, std::ios::binary);
  file.write("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, side);
  put_u32(ihdr, side);
  ihdr += std::string{8, static_cast<char>(channels == 4 ? 6 : 2), 0, 0, 0};
  put_chunk(file, "IHDR", ihdr);
  std::string phys;
  put_u32(phys, 11811);  // 300 dpi in pixels a metre
  put_u32(phys, 11811);
  phys += '\1';
  put_chunk(file, "pHYs", phys);
  z_stream z{};
  deflateInit(&z, 1);
  std::vector<std::uint8_t> row(1 + std::size_t{side} * channels);
  std::string out(1u << 20, '\0'), idat;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const double c = side / 2.0, r2 = (side * 0.45) * (side * 0.45);
  for (std::uint32_t y = 0; y < side; ++y) {
    row[0] = 0;  // no filter
    std::uint8_t* p = row.data() + 1;
    for (std::uint32_t x = 0; x < side; ++x, p += channels) {
      if (art == Art::Noise) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        p[0] = static_cast<std::uint8_t>(seed), p[1] = static_cast<std::uint8_t>(seed >> 8), p[2] = static_cast<std::uint8_t>(seed >> 16);
      } else if (art == Art::FlatRgb) {
        p[0] = 200, p[1] = 40, p[2] = 90;
      } else {
        const bool inside = (x + 0.5 - c) * (x + 0.5 - c) + (y + 0.5 - c) * (y + 0.5 - c) <= r2;
        p[0] = 200, p[1] = 40, p[2] = 90, p[3] = inside ? 255 : 0;
      }
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const bool last = y + 1 == side;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && z.avail_in != 0));
    if (idat.size() >= (8u << 20) || last) {
      put_chunk(file, "IDAT", idat);
      idat.clear();
    }
  }
  deflateEnd(&z);
  put_chunk(file, "IEND", "");
}

/// The export_job request: one sheet with the artwork once, 5 mm from its edges.
std::string export_request(const std::string& artwork_id, std::uint32_t side, const fs::path& out, bool convert) {
  const std::int64_t size_um = static_cast<std::int64_t>(side) * 25400 / 300;
  const std::int64_t sheet_um = size_um + 10000;
  return fmt::format(
      R"({{"req":{{"jobName":"Large","presetName":"DTF","exportDpi":300,)"
      R"("sheets":[{{"index":0,"widthUm":{0},"heightUm":{0},"usedAreaUm2":0}}],)"
      R"("placements":[{{"id":"pl-big-0","itemId":"big","instanceIndex":0,"sheetIndex":0,"xUm":5000,"yUm":5000,)"
      R"("wUm":{1},"hUm":{1},"rotationDeg":0,"locked":false}}],"unplaced":[],)"
      R"("itemArtwork":{{"big":{2}}},"outDir":{3},"cutSpot":"CutContour","cutShape":"contour",)"
      R"("cutInPdf":true,"cutDxf":true,"cutPlt":true,"marks":true,"preview":true,"colorConvert":{4}}}}})",
      sheet_um, size_um, json::to_compact(artwork_id), json::to_compact(out.string()), convert ? "\"rgb\"" : "null");
}

void BM_ExportPeak(benchmark::State& state, const char* name, std::uint32_t side, Art art, bool convert) {
  if (smoke()) side /= 10;
  const double decoded = static_cast<double>(side) * side * image::kDecodedBytesPerPixel;
  const double rule = static_cast<double>(image::memory_rule_bytes(static_cast<std::uint64_t>(decoded)));
  double import_peak = 0, export_start = 0, export_peak = 0, import_s = 0, export_s = 0;
  for (auto _ : state) {
    Scratch scratch("tq-export-memory");
    const fs::path png = scratch.path / "large.png";
    write_artwork(png, side, art);
    Server server(scratch.path / "home", kServerAddressSpace);
    if (server.port() == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    const auto imported = server.call("import_files", "{\"paths\":[" + json::to_compact(png.string()) + "]}");
    import_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    import_peak = server.status_bytes("VmHWM:");
    std::smatch id;
    if (!imported || imported->status != 200 ||
        !std::regex_search(imported->body, id, std::regex(R"("kind":"ok".*?"id":("(?:[^"\\]|\\.)*"))"))) {
      state.SkipWithError(imported ? ("import: " + imported->body.substr(0, 200)).c_str() : "import: no reply");
      return;
    }
    const std::string artwork_id = json::from_text<std::string>(id[1].str()).value();
    server.reset_peak();
    export_start = server.status_bytes("VmRSS:");
    start = std::chrono::steady_clock::now();
    const auto exported = server.call("export_job", export_request(artwork_id, side, scratch.path / "out", convert));
    export_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    export_peak = server.status_bytes("VmHWM:");
    if (!exported || exported->status != 200) {
      state.SkipWithError(exported ? ("export: " + exported->body.substr(0, 200)).c_str() : "export: no reply (the server ended?)");
      return;
    }
  }
  state.counters["decoded_MiB"] = decoded / kMiB;
  state.counters["rule_MiB"] = rule / kMiB;
  state.counters["import_peak_MiB"] = import_peak / kMiB;
  state.counters["export_start_MiB"] = export_start / kMiB;
  state.counters["export_peak_MiB"] = export_peak / kMiB;
  state.counters["within_rule"] = export_peak <= rule ? 1 : 0;
  state.counters["import_s"] = import_s;
  state.counters["export_s"] = export_s;
  std::fprintf(stderr, "%s: export peak %.0f MiB against the rule's %.0f MiB (decoded %.0f MiB; import peak %.0f MiB)\n",
               name, export_peak / kMiB, rule / kMiB, decoded / kMiB, import_peak / kMiB);
}

}  // namespace

void register_export_memory_cases() {
  const auto add = [](const char* name, std::uint32_t side, Art art, bool convert = false) {
    benchmark::RegisterBenchmark(name, BM_ExportPeak, name, side, art, convert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("ExportJob/flat_12000x12000_rgb_png", 12000, Art::FlatRgb);
  add("ExportJob/flat_8000x8000_rgb_png", 8000, Art::FlatRgb);
  add("ExportJob/noise_7000x7000_rgb_png", 7000, Art::Noise);
  add("ExportJob/disc_on_transparent_8000x8000_rgba_png", 8000, Art::Disc);
  // Through the colour conversion (Ghostscript, to RGB), where it is installed.
  if (std::system("gs --version >/dev/null 2>&1") == 0) add("ExportJob/noise_7000x7000_rgb_png_converted", 7000, Art::Noise, true);
}

}  // namespace tq::bench
