// tqcore export DESCRIPTION OUTDIR: a whole export described by one JSON file (the export options,
// the item sources and rasters as files relative to the description), written into OUTDIR; the
// written paths go to stdout one per line, progress to stderr.
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/export/export.hpp"
#include "core/json/json.hpp"
#include "source_files.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

int run_export(VerbIo& io) {
  if (io.args.size() != 2) {
    io.err << "usage: tqcore export DESCRIPTION OUTDIR\n";
    return 2;
  }
  const auto text = read_file(io.args[0]);
  if (!text) {
    io.err << text.error() << "\n";
    return 1;
  }
  const std::filesystem::path base = std::filesystem::path(io.args[0]).parent_path();
  const auto resolve = [&](const std::string& p) { return (base / p).string(); };
  auto d = read_described_export(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), resolve);
  if (!d) {
    io.err << d.error() << "\n";
    return 1;
  }

  const auto written = output::export_job_output(
      d->options, d->rasters, d->sources, io.args[1],
      [&](std::uint64_t done, std::uint64_t total) { io.err << fmt::format("{}/{}\n", done, total) << std::flush; }, {});
  if (!written) {
    io.err << output::export_error_message(written.error()) << "\n";
    return 1;
  }
  for (const auto& path : *written) io.out << path << "\n";
  return 0;
}

}  // namespace

VerbList verbs_export() {
  return {{"export", "DESCRIPTION OUTDIR   export a nested job (JSON file) into OUTDIR; prints the written files",
           run_export}};
}

}  // namespace tq::tools
