// The loopback HTTP transport beside 300 slow clients on 127.0.0.1, each of which sends a request
// line and then one header line every 2 s, never finishing (connected anew when the server closes
// one): the wait of an honest POST /ipc/get_settings on a connection of its own (median, 99th
// percentile, longest) while they hold their connections. And how soon a body declared at 2 GiB
// is refused: from the head sent to the 413 read. A smoke run (TQ_BENCH_SMOKE) makes few calls.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/shell/http_transport.hpp"
#include "bench/common/bench_app.hpp"
#include "bench/common/slow_clients.hpp"
#include "tests/app/shell/http/loopback_client.hpp"

namespace tq::app {
namespace {
using Clock = std::chrono::steady_clock;
using http::testing::LoopbackSocket;

const std::string kToken = "0123456789abcdef0123456789abcdef";

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

struct Served : bench::BenchApp {
  std::unique_ptr<HttpTransport> http;
  Served() : BenchApp("tq-slow-clients-bench", command_table()) {
    HttpOptions o;
    o.token = kToken;
    http = std::make_unique<HttpTransport>(*app, o);
    if (!http->start()) http.reset();
  }
  ~Served() { http.reset(); }
};

/// The answer to `request` on a new connection (empty when none came within the safety net).
std::string ask(std::uint16_t port, std::string_view request) {
  LoopbackSocket s(port);
  if (s.fd() < 0 || !s.send(request)) return {};
  return s.receive(std::chrono::seconds(120), "\r\n\r\n");
}

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
}

void BM_HonestIpcBeside300SlowHeads(benchmark::State& state) {
  Served s;
  if (!s.http) return state.SkipWithError("could not start");
  const std::uint16_t port = s.http->port();
  std::vector<std::string> pieces{"POST /ipc/get_settings HTTP/1.1\r\n"};
  for (int i = 0; i < 1000; ++i) pieces.push_back(fmt::format("X-Slow-{}: x\r\n", i));
  bench::SlowClients slow(port, 300, std::move(pieces), std::chrono::seconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of them are open first
  const std::string honest = fmt::format(
      "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Tessaran-Token: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
      port, kToken);
  const int calls = smoke() ? 20 : 1000;  // about 12 s: the slow clients are cut off and come back twice
  for (auto _ : state) {
    std::vector<double> ms;
    int failed = 0;
    const auto t_end = Clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < calls && Clock::now() < t_end; ++i) {
      const auto t0 = Clock::now();
      const auto reply = http::testing::parse_reply(ask(port, honest));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (reply.status != 200) ++failed;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // spread over the slow clients' rounds
    }
    state.counters["requests"] = static_cast<double>(ms.size());
    state.counters["failed"] = failed;
    report(state, ms);
  }
  state.counters["slow_open"] = static_cast<double>(slow.open());
  state.counters["slow_reconnects"] = static_cast<double>(slow.reconnects());
}

void BM_DeclaredHugeBodyRefused(benchmark::State& state) {
  Served s;
  if (!s.http) return state.SkipWithError("could not start");
  const std::uint16_t port = s.http->port();
  const std::string head = fmt::format(
      "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Tessaran-Token: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      port, kToken, std::uint64_t{2} << 30);
  std::vector<double> ms;
  int failed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto reply = http::testing::parse_reply(ask(port, head));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (reply.status != 413) ++failed;
  }
  state.counters["failed"] = failed;
  report(state, ms);
}

BENCHMARK(BM_HonestIpcBeside300SlowHeads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DeclaredHugeBodyRefused)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace tq::app

BENCHMARK_MAIN();
