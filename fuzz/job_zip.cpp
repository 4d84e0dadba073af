// A job file's bytes (from a customer, a hot folder, a download) read with read_job_zip. The
// reader takes a path, so each input is written to one temporary file of this process first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/job/job_file.hpp"

namespace {

std::filesystem::path scratch_path() {
  const char* dir = std::getenv("TMPDIR");
  return std::filesystem::path(dir && *dir ? dir : "/tmp") /
         ("tq-fuzz-job-" + std::to_string(::getpid()) + ".zip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = scratch_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  (void)tq::job::read_job_zip(path);
  return 0;
}
