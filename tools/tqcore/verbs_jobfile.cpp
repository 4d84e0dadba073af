// tqcore job-write PATH [KEY=FILE...] / job-read PATH: the job file from the command line.
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>

#include "core/job/job_file.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

// Writes a job file from a manifest on stdin plus asset files, or reads one back as its manifest
// and the size of each asset. The two directions are not mirror images: reading prints byte
// counts, not the asset bytes. Bad arguments and unreadable asset files return 2, while a manifest
// or job file that fails returns 1.
int run_job_write(VerbIo& io) {
  if (io.args.empty()) {
    io.err << "usage: tqcore job-write PATH [KEY=FILE...]  (manifest on stdin)\n";
    return 2;
  }
  job::JobAssets assets;
  for (const std::string& a : io.args.subspan(1)) {
    // Splits at the first `=`, so `a=b=c.png` means key `a` and file `b=c.png`.
    const auto eq = a.find('=');
    if (eq == std::string::npos) {
      io.err << "asset `" << a << "` is not KEY=FILE\n";
      return 2;
    }
    std::ifstream in(a.substr(eq + 1), std::ios::binary);
    if (!in) {
      io.err << "cannot read " << a.substr(eq + 1) << "\n";
      return 2;
    }
    // A key given twice keeps the file named last.
    assets[a.substr(0, eq)] = std::make_shared<const std::vector<std::uint8_t>>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Stdin is read only after every asset has loaded, so a bad KEY=FILE ends the run before the
  // manifest is touched.
  auto manifest = json::from_text<job::JobManifest>(read_all(io.in));
  if (!manifest) {
    io.err << manifest.error().text() << "\n";
    return 1;
  }
  if (auto written = job::write_job_zip(io.args[0], *manifest, assets); !written) {
    io.err << job::job_file_error_message(written.error()) << "\n";
    return 1;
  }
  io.out << "null\n";
  return 0;
}

int run_job_read(VerbIo& io) {
  if (io.args.size() != 1) {
    io.err << "usage: tqcore job-read PATH\n";
    return 2;
  }
  auto job = job::read_job_zip(io.args[0]);
  if (!job) {
    io.err << job::job_file_error_message(job.error()) << "\n";
    return 1;
  }
  std::map<std::string, std::uint64_t> sizes;
  // An asset with a null pointer is reported as size 0, the same as an empty one.
  for (const auto& [key, bytes] : job->assets) sizes[key] = bytes ? bytes->size() : 0;
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  json::write_entry(w, "manifest", job->manifest);
  json::write_entry(w, "assets", sizes);
  w.end_object();
  io.out << w.take() << "\n";
  return 0;
}

}  // namespace

VerbList verbs_jobfile() {
  return {{"job-write", "PATH [KEY=FILE...]   write a job file: manifest JSON on stdin, assets from files",
           run_job_write},
          {"job-read", "PATH   read a job file: {\"manifest\": ..., \"assets\": {key: size}}", run_job_read}};
}

}  // namespace tq::tools
