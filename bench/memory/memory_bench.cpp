// The memory benchmarks of this folder in one executable: hostile files decoded in a child of
// their own (decode_memory_bench.cpp), and the server's peak while it imports artwork
// (import_memory_bench.cpp) and while it exports one large artwork (export_memory_bench.cpp).
#include <benchmark/benchmark.h>

#include <optional>

namespace tq::bench {
std::optional<int> run_decode_memory_child_if_asked();
void register_import_memory_cases();
void register_export_memory_cases();
}  // namespace tq::bench

int main(int argc, char** argv) {
  // Started again as a decode case's child: runs that case alone.
  if (const auto child = tq::bench::run_decode_memory_child_if_asked()) return *child;
  tq::bench::register_import_memory_cases();
  tq::bench::register_export_memory_cases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
