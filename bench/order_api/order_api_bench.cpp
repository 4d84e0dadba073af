// The order interface and the webhooks, against 127.0.0.1 only.
// - GET "/status" and POST "/order" (100 lines) from 8 concurrent clients, each request on a new
//   connection, stopped at 20,000 requests or 60 s: requests per second, median and 99th
//   percentile in ms.
// - The same GET load with one more client that sends its request a byte per second and one that
//   keeps sending oversized bodies: the same figures plus the longest wait, next to the
//   whole-request deadline (no normal request should wait longer than twice it).
// - The same GET load beside 200 slow clients, each sending one byte of a request head a second
//   (connected anew whenever the server cuts one off at the deadline, so 200 are open throughout):
//   the same figures, the slow clients' reconnections, and the goal of 50 ms at the 99th
//   percentile.
// - 1,000 send_webhook calls to a local peer: the producer's cost per call in µs, in wall time and
//   in the producer thread's own processor time (which leaves out time the thread was preempted).
// TQ_BENCH_SMOKE set: a few hundred requests and a few seconds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/automation/order_api/order_api.hpp"
#include "app/automation/webhooks/webhook.hpp"
#include "bench/common/slow_clients.hpp"
#include "tests/app/automation/webhooks/webhook_peer.hpp"
#include "tests/app/shell/http/loopback_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using tq::http::testing::LoopbackSocket;
using tq::http::testing::parse_reply;

bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

constexpr int kClients = 8;

struct Figures {
  double rps = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  std::size_t failed = 0;
};

/// Runs `kClients` clients sending `request` until `total` requests or `limit` have passed.
Figures load(std::uint16_t port, const std::string& request, std::size_t total, milliseconds limit) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  std::vector<std::vector<double>> waits(kClients);
  const auto start = steady_clock::now();
  const auto end = start + limit;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      while (next.fetch_add(1) < total && steady_clock::now() < end) {
        const auto t0 = steady_clock::now();
        LoopbackSocket s(port);
        const bool sent = s.fd() >= 0 && s.send(request);
        const auto reply = sent ? parse_reply(s.receive(seconds(10))) : tq::http::testing::Reply{};
        if (reply.status != 200) failed.fetch_add(1);
        waits[c].push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      }
    });
  }
  for (auto& t : clients) t.join();
  const double seconds_taken = duration<double>(steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
  std::sort(all.begin(), all.end());
  Figures f;
  if (all.empty()) return f;
  f.rps = static_cast<double>(all.size()) / seconds_taken;
  f.median_ms = all[all.size() / 2];
  f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.max_ms = all.back();
  f.failed = failed.load();
  return f;
}

void report(benchmark::State& state, const Figures& f) {
  state.counters["rps"] = f.rps;
  state.counters["median_ms"] = f.median_ms;
  state.counters["p99_ms"] = f.p99_ms;
  state.counters["max_ms"] = f.max_ms;
  state.counters["failed"] = static_cast<double>(f.failed);
}

std::size_t total_requests() { return smoke() ? 400 : 20'000; }

/// A server with token "s3cret" whose orders go nowhere.
std::unique_ptr<tq::automation::OrderApiServer> server() {
  tq::automation::OrderApiHooks hooks{[](const auto&) {}, [] { return std::nullopt; }, [](std::string) {}};
  return tq::automation::OrderApiServer::start("127.0.0.1:0", "s3cret", "0.1.0", std::move(hooks));
}

std::string get_status(std::uint16_t port) {
  return fmt::format("GET /status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-api-token: s3cret\r\n\r\n", port);
}

void BM_GetStatus(benchmark::State& state) {
  auto api = server();
  Figures f;
  for (auto _ : state) f = load(api->port(), get_status(api->port()), total_requests(), seconds(60));
  report(state, f);
}
BENCHMARK(BM_GetStatus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostOrder100Lines(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tq_order_bench_{}", ::getpid());
  fs::create_directories(dir);
  std::string lines;
  for (int i = 0; i < 100; ++i) {
    const auto file = dir / fmt::format("art_{:03}.png", i);
    std::ofstream(file) << "png";
    lines += fmt::format(R"({}{{"path":"{}","quantity":{},"customer":"Customer {}"}})", i == 0 ? "" : ",", file.string(),
                         i + 1, i % 7);
  }
  const std::string body = R"({"lines":[)" + lines + "]}";
  auto api = server();
  const std::string request = fmt::format(
      "POST /order HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-api-token: s3cret\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      api->port(), body.size(), body);
  Figures f;
  for (auto _ : state) f = load(api->port(), request, total_requests(), seconds(60));
  report(state, f);
  state.counters["body_bytes"] = static_cast<double>(body.size());
  api.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_PostOrder100Lines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Sends a request a byte per second, starting again whenever the server cuts it off.
void slow_client(std::uint16_t port, const std::atomic<bool>& stop) {
  const std::string request = get_status(port);
  while (!stop) {
    LoopbackSocket s(port);
    if (s.fd() < 0) return;
    for (char c : request) {
      if (stop || !s.send(std::string_view(&c, 1))) break;
      pollfd p{s.fd(), POLLIN, 0};
      if (::poll(&p, 1, 1000) != 0) break;  // answered (408) or closed: connect again
    }
  }
}

/// Keeps sending bodies above the limit: declared ones and chunked ones, in turn.
void oversized_client(std::uint16_t port, const std::atomic<bool>& stop) {
  const std::string big(2'000'000, ' ');
  const std::string declared = fmt::format(
      "POST /order HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-api-token: s3cret\r\nContent-Length: {}\r\n\r\n{}", port,
      big.size(), big);
  const std::string chunked =
      fmt::format("POST /order HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-api-token: s3cret\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "{:x}\r\n{}\r\n0\r\n\r\n",
                  port, 1'100'000, std::string(1'100'000, ' '));
  for (int i = 0; !stop; ++i) {
    LoopbackSocket s(port);
    if (s.fd() < 0) return;
    s.send(i % 2 == 0 ? declared : chunked);
    s.receive(seconds(5));
  }
}

void BM_GetStatusBesideSlowAndOversizedClients(benchmark::State& state) {
  auto api = server();
  std::atomic<bool> stop{false};
  std::thread slow(slow_client, api->port(), std::cref(stop));
  std::thread oversized(oversized_client, api->port(), std::cref(stop));
  std::this_thread::sleep_for(milliseconds(100));  // both are at work before the others start
  Figures f;
  const auto limit = smoke() ? seconds(3) : seconds(30);
  for (auto _ : state) f = load(api->port(), get_status(api->port()), smoke() ? 200 : 20'000, limit);
  stop = true;
  slow.join();
  oversized.join();
  report(state, f);
  state.counters["deadline_ms"] = static_cast<double>(milliseconds(tq::automation::kRequestDeadline).count());
}
BENCHMARK(BM_GetStatusBesideSlowAndOversizedClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetStatusBeside200SlowClients(benchmark::State& state) {
  auto api = server();
  Figures f;
  std::size_t reconnects = 0;
  std::size_t open = 0;
  for (auto _ : state) {
    tq::bench::SlowClients slow(api->port(), 200, get_status(api->port()));
    std::this_thread::sleep_for(milliseconds(200));  // all of them are open before the others start
    // Long enough for every slow client to be cut off at the deadline and connect again a few times.
    f = load(api->port(), get_status(api->port()), smoke() ? 200 : 100'000, smoke() ? seconds(3) : seconds(10));
    reconnects = slow.reconnects();
    open = slow.open();
  }
  report(state, f);
  state.counters["slow_open"] = static_cast<double>(open);
  state.counters["slow_reconnects"] = static_cast<double>(reconnects);
  state.counters["goal_p99_ms"] = 50;
}
BENCHMARK(BM_GetStatusBeside200SlowClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_SendWebhook(benchmark::State& state) {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  tq::automation::testing::WebhookPeer peer;
  tq::payloads::AppSettings settings;
  settings.webhookUrl = peer.url();
  std::mutex settings_mutex;
  tq::automation::WebhookHooks hooks{[&]() -> std::optional<tq::payloads::AppSettings> {
                                       std::lock_guard lock(settings_mutex);
                                       return settings;
                                     },
                                     [](std::string) {}};
  const std::size_t calls = 1000;
  std::vector<double> costs;      // wall time of each call
  std::vector<double> cpu_costs;  // the producer thread's own processor time of each call
  std::size_t received = 0;
  for (auto _ : state) {
    tq::automation::WebhookPoster poster(hooks);
    tq::automation::ExportCompletedPayload payload;
    payload.files = {"/out/job_sheet1.pdf", "/out/job_sheet1_cut.svg", "/out/job_preview.png"};
    payload.jobName = "Job";
    payload.presetName = "DTF 58 cm roll";
    payload.sheets = 1;
    costs.clear();
    cpu_costs.clear();
    for (std::size_t i = 0; i < calls; ++i) {
      const double c0 = thread_cpu_us();
      const auto t0 = steady_clock::now();
      tq::automation::send_webhook(poster, payload);
      costs.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
      cpu_costs.push_back(thread_cpu_us() - c0);
    }
    received = peer.wait_for(calls, seconds(30)).size();
  }
  // The first call of the process also loads the time-zone data.
  state.counters["first_us"] = costs.front();
  std::sort(costs.begin(), costs.end());
  double sum = 0;
  for (double c : costs) sum += c;
  state.counters["mean_us"] = sum / static_cast<double>(costs.size());
  state.counters["median_us"] = costs[costs.size() / 2];
  state.counters["p99_us"] = costs[costs.size() * 99 / 100];
  state.counters["max_us"] = costs.back();
  state.counters["received"] = static_cast<double>(received);
  std::sort(cpu_costs.begin(), cpu_costs.end());
  state.counters["cpu_p99_us"] = cpu_costs[cpu_costs.size() * 99 / 100];
  state.counters["cpu_max_us"] = cpu_costs.back();
}
BENCHMARK(BM_SendWebhook)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
