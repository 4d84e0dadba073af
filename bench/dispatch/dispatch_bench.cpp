// The command surface's costs: an in-process round trip of a synchronous command (get_settings)
// and of an asynchronous one whose body returns at once (median and 99th percentile), and the
// loopback HTTP transport under 8 concurrent keep-alive clients (requests per second until 20,000
// requests or 60 s), and the same beside 200 slow clients that each send one byte of a request head
// a second (connected anew when the server closes one): requests per second, median, 99th
// percentile and longest wait of a command. A smoke run (TQ_BENCH_SMOKE) makes few calls.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/shell/http_transport.hpp"
#include "app/shell/in_process.hpp"
#include "app/state/command_binding.hpp"
#include "app/startup/setup.hpp"
#include "bench/common/bench_app.hpp"
#include "bench/common/slow_clients.hpp"

namespace tq::app {
namespace {
using Clock = std::chrono::steady_clock;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

struct Bench : bench::BenchApp {
  Bench() : BenchApp("tq-dispatch-bench", table()) {}
  static CommandTable table() {
    static constexpr auto noop = payloads::command("bench_noop");
    CommandTable t = command_table();
    t.push_back(async_command(noop, [] { return 1; }));
    return t;
  }
};

void report_latencies(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void round_trips(benchmark::State& state, const char* command) {
  Bench b;
  InProcessTransport ipc(*b.app);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = ipc.call(command, "{}");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r.ok) state.SkipWithError(r.json.c_str());
    benchmark::DoNotOptimize(r);
  }
  report_latencies(state, us);
}

void BM_SyncRoundTrip_GetSettings(benchmark::State& state) { round_trips(state, "get_settings"); }
void BM_AsyncRoundTrip_Noop(benchmark::State& state) { round_trips(state, "bench_noop"); }

/// 8 keep-alive clients posting get_settings until `total` requests or a minute.
void http_load(benchmark::State& state, std::size_t slow_clients) {
  Bench b;
  HttpOptions o;
  o.token = "0123456789abcdef0123456789abcdef";
  HttpTransport http(*b.app, o);
  if (!http.start()) return state.SkipWithError("could not start");
  const int total = smoke() ? 400 : 20000;
  const auto limit = std::chrono::seconds(60);
  std::unique_ptr<bench::SlowClients> slow;
  if (slow_clients > 0) {
    slow = std::make_unique<bench::SlowClients>(
        http.port(), slow_clients,
        fmt::format("POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Tessaran-Token: {}\r\n"
                    "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
                    http.port(), o.token));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them are open first
  }
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> waits(8);
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", http.port());
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true);
        c.set_read_timeout(std::chrono::seconds(30));
        const httplib::Headers h{{"X-Tessaran-Token", o.token}};
        while (next.fetch_add(1) < total && Clock::now() - t0 < limit) {
          const auto r0 = Clock::now();
          auto r = c.Post("/ipc/get_settings", h, "{}", "application/json");
          waits[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - r0).count());
          if (!r || r->status != 200) ++failed;
        }
      });
    }
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const int done = std::min(next.load(), total);
    state.counters["requests"] = done;
    state.counters["failed"] = failed.load();
    state.counters["requests_per_s"] = done / seconds;
    std::vector<double> all;
    for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    report_latencies(state, all);
    if (!all.empty()) state.counters["max_us"] = all.back();
  }
  if (slow) {
    state.counters["slow_open"] = static_cast<double>(slow->open());
    state.counters["slow_reconnects"] = static_cast<double>(slow->reconnects());
  }
}

void BM_HttpTransport_8Clients(benchmark::State& state) { http_load(state, 0); }
void BM_HttpTransport_8ClientsBeside200SlowClients(benchmark::State& state) { http_load(state, 200); }

BENCHMARK(BM_SyncRoundTrip_GetSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsyncRoundTrip_Noop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpTransport_8Clients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HttpTransport_8ClientsBeside200SlowClients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tq::app

BENCHMARK_MAIN();
