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
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/raster/png.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr rlim_t kServerAddressSpace = rlim_t{6} << 30;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

/// The executable measured: this build's, or the one TQ_TESSARAN names (to compare builds).
std::string server_path() {
  const char* other = std::getenv("TQ_TESSARAN");
  return other != nullptr && *other != '\0' ? other : TESSARAN_PATH;
}

/// A folder of its own under the system's temporary folder, removed at the end.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tq-import-memory-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

/// The server as a child process: its port once it serves, killed at the end.
class Server {
 public:
  explicit Server(const fs::path& home) {
    fs::create_directories(home / "tmp");
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{server_path(), "--serve-http", "127.0.0.1:0"};
    std::vector<std::string> env{"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(),
                                 std::string("TESSARAN_HTTP_TOKEN=") + kToken};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const rlimit limit{kServerAddressSpace, kServerAddressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[512];
    if (pid_ > 0 && std::fgets(line, sizeof line, out_) != nullptr) {
      std::cmatch m;
      if (std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) port_ = std::stoi(m[1]);
    }
    // Whatever else it prints is read and dropped, so that it never waits on a full pipe.
    drain_ = std::thread([f = out_] {
      char buf[4096];
      while (std::fread(buf, 1, sizeof buf, f) > 0) {
      }
    });
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (out_ != nullptr) std::fclose(out_);
  }
  int port() const { return port_; }

  /// A line of /proc/<pid>/status in bytes (VmHWM:, VmRSS:), 0 when it cannot be read.
  double status_bytes(const char* key) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.starts_with(key)) return std::atof(line.c_str() + std::strlen(key)) * 1024.0;
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::thread drain_;
};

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
    Scratch scratch;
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
    Server server(scratch.path / "home");
    if (server.port() == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(600, 0);
    idle = server.status_bytes("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.Post("/ipc/" + command, {{"X-Tessaran-Token", kToken}}, body, "application/json");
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

void register_cases() {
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

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
