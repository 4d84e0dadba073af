// The peak memory (VmHWM) of reading hostile files that inflate far past their size, each case in
// a child process of its own (this executable started again), so that every figure is that case's
// alone. The child runs under a 4 GiB address-space limit: a reader without bounds fails there
// instead of taking the machine.
//   - a 3 MB job file whose unused "assets/" entry inflates to 3 GiB: read with `read_job_zip`
//     (goal: at most 400 MB, answered within 2 s);
//   - a 1 MB PDF whose page content inflates to 1 GiB: its page imported into a print document,
//     compressed and saved, as the export does (goal: refused, or exported, within 600 MB).
// The counters: peak_MB (the child's VmHWM), seconds (the child's wall time) and ok (1 when the
// reader answered with a result, 0 with an error; the error is printed).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/job/job_file.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_import.hpp"
#include "tests/support/hostile_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCaseVariable = "TQ_DECODE_MEMORY_CASE";

fs::path scratch_file(const std::string& name) {
  return fs::temp_directory_path() / fmt::format("tq_decode_memory_{}_{}", ::getpid(), name);
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// ---- The cases, as the child runs them ------------------------------------------------------

std::string run_job_case(const fs::path& path) {
  auto job = tq::job::read_job_zip(path);
  if (!job) return tq::job::job_file_error_message(job.error());
  return {};
}

std::string run_pdf_case(const fs::path& path) {
  const auto bytes = read_bytes(path);
  tq::output::pdf::Document doc;
  auto form = tq::output::import_pdf_page_xobject(doc, bytes, 1);
  if (!form) return tq::output::pdf_source_error_message(form.error());
  tq::output::pdf::compress_unfiltered_streams(doc);
  auto saved = tq::output::pdf::save(std::move(doc));
  if (!saved) return saved.error();
  return {};
}

// The child: runs one case and prints "peak_kib ok error" on one line.
int run_child(const std::string& request) {
  const rlimit limit{4ull << 30, 4ull << 30};
  ::setrlimit(RLIMIT_AS, &limit);
  const auto colon = request.find(':');
  const std::string kind = request.substr(0, colon);
  const fs::path path = request.substr(colon + 1);
  std::string error;
  try {
    error = kind == "job" ? run_job_case(path) : run_pdf_case(path);
  } catch (const std::bad_alloc&) {
    error = "out of memory (std::bad_alloc at the 4 GiB limit)";
  }
  std::printf("%ld %d %s\n", vm_hwm_kib(), error.empty() ? 1 : 0, error.c_str());
  return 0;
}

// ---- The parent ---------------------------------------------------------------------------

struct ChildResult {
  double peak_mb = 0;
  double seconds = 0;
  bool ok = false;
  std::string error;
};

ChildResult run_case(const std::string& request) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {0, 0, false, "pipe failed"};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::setenv(kCaseVariable, request.c_str(), 1);
    ::execl("/proc/self/exe", "memory_bench", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long kib = 0;
  int ok = 0;
  int used = 0;
  if (std::sscanf(out.c_str(), "%ld %d %n", &kib, &ok, &used) < 2) return {0, r.seconds, false, "the child died: " + out};
  r.peak_mb = static_cast<double>(kib) / 1024.0;
  r.ok = ok == 1;
  r.error = out.substr(static_cast<std::size_t>(used));
  while (!r.error.empty() && r.error.back() == '\n') r.error.pop_back();
  return r;
}

void report(benchmark::State& state, const ChildResult& r) {
  state.counters["peak_MB"] = r.peak_mb;
  state.counters["seconds"] = r.seconds;
  state.counters["ok"] = r.ok ? 1 : 0;
  if (!r.error.empty()) state.SetLabel(r.error.substr(0, 160));
}

void BM_JobFileWithUnused3GiBEntry(benchmark::State& state) {
  const fs::path path = scratch_file("unused.tssjob");
  const char* manifest =
      R"({"schemaVersion":1,"preset":{"id":"p","name":"P","printMode":"dtf","widthUm":1,"marginUm":0,"gutterUm":0,)"
      R"("bleedUm":0,"exportDpi":300,"costModel":"perMeter","costValue":0,"currency":"EUR","rollLengthStepUm":0},)"
      R"("items":[],"artworks":[]})";
  write_bytes(path, tq::test::zip_of({tq::test::stored_entry("manifest.json", manifest),
                                      tq::test::deflated_entry("assets/unused", tq::test::repeated_deflate(0, 3072))}));
  ChildResult r;
  for (auto _ : state) r = run_case("job:" + path.string());
  report(state, r);
  fs::remove(path);
}
BENCHMARK(BM_JobFileWithUnused3GiBEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PdfWhoseContentInflatesTo1GiB(benchmark::State& state) {
  const fs::path path = scratch_file("content.pdf");
  write_bytes(path, tq::test::one_page_pdf(tq::test::zlib_of(tq::test::repeated_deflate(' ', 1024)), "FlateDecode"));
  ChildResult r;
  for (auto _ : state) r = run_case("pdf:" + path.string());
  report(state, r);
  fs::remove(path);
}
BENCHMARK(BM_PdfWhoseContentInflatesTo1GiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace tq::bench {

std::optional<int> run_decode_memory_child_if_asked() {
  if (const char* request = std::getenv(kCaseVariable)) return run_child(request);
  return std::nullopt;
}

}  // namespace tq::bench
