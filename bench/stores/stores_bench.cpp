// The history store's UI-thread work at its 5000-record cap: loading "history.json", one
// add_history (append, trim, indented write, fsync, rename, folder fsync) and export_history_csv.
// BM_HistorySyncsOnly times the two fsyncs of one add_history alone (the same bytes), so the
// sync share of BM_AddHistoryAtCap can be read off beside it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/stores/history.hpp"
#include "core/files/atomic_file.hpp"

namespace {

using tq::payloads::HistoryRecord;

// Builds the same records on every call, so the benchmarks work on equal data. Every tenth record
// leaves both optional numbers empty: i = 10 gives time 1700000970, "Order 10010 shirts, front", a
// count of 1 + 10 % 4 = 3, two nullopts and 2009 EUR.
std::vector<HistoryRecord> full_history() {
  std::vector<HistoryRecord> records;
  records.reserve(tq::stores::kHistoryCapacity);
  for (std::size_t i = 0; i < tq::stores::kHistoryCapacity; ++i) {
    const auto n = static_cast<std::int64_t>(i);
    records.push_back(HistoryRecord{1700000000 + n * 97, "Order " + std::to_string(10000 + i) + " shirts, front",
                                    "DTF roll 560 mm", static_cast<std::uint32_t>(1 + i % 4),
                                    i % 10 == 0 ? std::nullopt : std::optional<std::int64_t>(250000 + n * 731),
                                    i % 10 == 0 ? std::nullopt : std::optional<std::int64_t>(140000000000 + n * 409),
                                    0.1 + static_cast<double>(i % 83) / 100.0, 1999 + n, "EUR"});
  }
  return records;
}

// On the disk the application-data folder would be on (not a memory file system).
std::filesystem::path bench_dir() {
  // The process id keeps two runs at once apart. Benchmarks within one run share the folder, so
  // each removes it when it ends.
  auto dir = std::filesystem::temp_directory_path() / ("tq_stores_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_LoadHistory5000(benchmark::State& state) {
  const auto dir = bench_dir();
  if (!tq::stores::save_json_atomic(dir / "history.json", full_history())) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto store = tq::stores::load_history_store(dir / "history.json");
    // A load that comes back short would time less work than the name promises, so the count is
    // checked in every iteration.
    if (store.read([](const auto& list) { return list.size(); }) != tq::stores::kHistoryCapacity) {
      state.SkipWithError("not read");
    }
    benchmark::DoNotOptimize(store);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadHistory5000)->Unit(benchmark::kMillisecond);

void BM_AddHistoryAtCap(benchmark::State& state) {
  const auto dir = bench_dir();
  tq::stores::HistoryStore store(dir / "history.json", full_history());
  // Copied out, because the temporary vector is gone after this statement.
  HistoryRecord next = full_history().front();
  for (auto _ : state) {
    // Makes each added record differ from the one before it.
    ++next.ts;
    if (!tq::stores::add_history(store, next)) state.SkipWithError("add failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AddHistoryAtCap)->Unit(benchmark::kMillisecond);

void BM_HistorySyncsOnly(benchmark::State& state) {
  const auto dir = bench_dir();
  const std::string text = tq::payloads::history_to_pretty_json(full_history());
  const auto temp = dir / "history.json.tmp";
  for (auto _ : state) {
    state.PauseTiming();
    // The rename below takes the temporary name away, so every iteration creates a new file here,
    // outside the timing.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !tq::files::write_all(fd, text)) state.SkipWithError("write failed");
    state.ResumeTiming();
    ::fsync(fd);
    ::close(fd);
    // The rename is not timed but has to stay between the two syncs: it changes the folder's
    // entries, which gives the folder's fsync something to write.
    state.PauseTiming();
    std::filesystem::rename(temp, dir / "history.json");
    state.ResumeTiming();
    // Syncing a file does not cover its name in the folder, so the folder is opened and synced
    // itself; this open counts in the time.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dirFd);
    ::close(dirFd);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HistorySyncsOnly)->Unit(benchmark::kMillisecond);

void BM_ExportHistoryCsv5000(benchmark::State& state) {
  const auto dir = bench_dir();
  const tq::stores::HistoryStore store(dir / "history.json", full_history());
  for (auto _ : state) {
    if (!tq::stores::export_history_csv(store, dir / "history.csv")) state.SkipWithError("export failed");
  }
  // Read before the folder goes; it is the size of the last export.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir / "history.csv"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportHistoryCsv5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
