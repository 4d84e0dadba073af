/*
 * Runs the outside upscaler on one raster and clears up after runs whose process is gone. A run
 * encodes the raster to a PNG, makes its scratch folder, registers its paths, starts the child
 * with a time limit and reads the output PNG back. Input, output and folder carry the same
 * "{ns}-{n}" in their names, and the cleanup relies on that to match files to folders. Changing
 * one name format therefore means changing its parser too.
 */
#include "app/commands/upscaler.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/state/folders.hpp"
#include "core/files/atomic_file.hpp"
#include "core/files/scratch_folder.hpp"
#include "core/files/user_file.hpp"
#include "core/import/png_files.hpp"
#include "core/process/child_process.hpp"
#include "core/process/child_registry.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {
namespace fs = std::filesystem;
using payloads::UpscaleModel;

namespace {

// Gives the text after the last line break, without a trailing carriage return. A final newline
// opens no further line, so "a\r\nb\n" gives "b"; empty text gives "unknown error".
std::string last_line(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines.empty() ? std::string("unknown error") : lines.back();
}

// Shared by the making of run folders and their cleanup, which finds them by this prefix.
constexpr std::string_view kRunPrefix = "ai-run-";

/// The run "{ns}-{n}" that a run folder "ai-run-{pid}-{host}-{ns}-{n}-XXXXXX" (or the record
/// "ai-run-{pid}-{ns}-{n}" of earlier versions) is for; none for another name.
std::optional<std::string> run_of_folder(std::string_view name) {
  if (!name.starts_with(kRunPrefix)) return std::nullopt;
  name.remove_prefix(kRunPrefix.size());
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t dash = name.find('-', at);
    fields.push_back(name.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  // The number of fields tells the two forms apart: "812-host-1700-3-Ab12Cd" has five and the run
  // starts at index 2, "812-1700-3" has three and it starts at index 1. Both give "1700-3"; any
  // other count names no run.
  const std::size_t first = fields.size() == 5 ? 2 : fields.size() == 3 ? 1 : 0;
  if (first == 0) return std::nullopt;
  return fmt::format("{}-{}", fields[first], fields[first + 1]);
}

/// The run's part of a file name "{prefix}{ns}-{n}{suffix}", none for another name.
std::optional<std::string> run_of(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The size check refuses an empty middle part, as in "ai-in-.png".
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() == prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  return std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

const char* upscaler_model_name(UpscaleModel model) {
  return model == UpscaleModel::Photo ? "realesrgan-x4plus" : "realesrgan-x4plus-anime";
}

std::optional<std::string> upscaler_model_missing(const fs::path& assets, UpscaleModel model) {
  const std::string name = upscaler_model_name(model);
  // The model needs both files; the first one missing settles the answer.
  for (const char* ext : {".param", ".bin"}) {
    if (!anything_at(assets / "models" / (name + ext))) return fmt::format("upscaler model {} not installed", name);
  }
  return std::nullopt;
}

void remove_stale_upscaler_files(const fs::path& temp_dir) {
  // The files are listed before the run folders: a run's folder is made before its files, so the
  // folder of every file seen is still seen while its run goes on.
  std::vector<std::string> files;
  // An unreadable folder or a failing step ends the listing without an error; the names gathered
  // so far are still handled.
  std::error_code ec;
  for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("ai-in-") || name.starts_with("ai-out-")) files.push_back(std::move(name));
  }
  std::set<std::string> kept;  // the runs whose folder stays
  // The names that come back are the folders that stay, so their runs' files must stay as well.
  for (const std::string& name : files::remove_abandoned_scratch(temp_dir, kRunPrefix)) {
    if (auto run = run_of_folder(name)) kept.insert(std::move(*run));
  }
  // "ai-in-1700-3.png" gives "1700-3", the same text that run_of_folder makes. A name with one of
  // the prefixes but another ending yields no run and is removed too.
  for (const std::string& name : files) {
    const auto run = name.starts_with("ai-in-") ? run_of(name, "ai-in-", ".png") : run_of(name, "ai-out-", ".png");
    if (run && kept.contains(*run)) continue;
    // A failed removal is ignored; the file is left for a later cleanup.
    std::error_code gone;
    fs::remove(temp_dir / name, gone);
  }
}

std::expected<image::RgbaImage, std::string> run_upscaler(const fs::path& assets, const image::RgbaImage& raster,
                                                          UpscaleModel model, const fs::path& temp_dir,
                                                          UpscaleLimits limits, process::ChildRegistry* children) {
  // Widened before multiplying, as 65536 x 65536 would wrap to 0 in 32 bits. A raster of 4000 x
  // 4000 meets the limit exactly and passes.
  if (std::uint64_t{raster.width} * raster.height > kMaxUpscalePixels) {
    return std::unexpected(
        fmt::format("artwork too large to upscale ({}\u00d7{} px, max ~16 MP)", raster.width, raster.height));
  }
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Keeps names apart within the process when two runs read the same clock value or the clock is
  // set back.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t run = counter.fetch_add(1);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path in_path = temp_dir / fmt::format("ai-in-{}-{}.png", ns, run);
  const fs::path out_path = temp_dir / fmt::format("ai-out-{}-{}.png", ns, run);
  // Encoded before the run's folder and files are made, so a failure here leaves none of them
  // behind.
  auto png = output::encode_png(raster, std::nullopt, 0);
  if (!png) return std::unexpected(png.error());
  // The run's folder tells whose the files are and is the upscaler's TMPDIR. Removed in the
  // reverse order: the files first, then the folder.
  auto folder = files::ScratchFolder::create(temp_dir, kRunPrefix, fmt::format("{}-{}-", ns, run));
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The paths are registered before the files exist, so a forced end in the middle of a run
  // already knows what to remove. The records are destroyed before the folder object because they
  // are declared after it.
  const process::ChildRegistry::Scratch record(children, folder->path());
  const process::ChildRegistry::Scratch input(children, in_path);
  const process::ChildRegistry::Scratch output(children, out_path);
  if (!files::write_new_file(in_path, *png)) return std::unexpected(fmt::format("cannot write {}", in_path.string()));

  const std::vector<std::string> argv = {(assets / kUpscalerExe).string(), "-i", in_path.string(), "-o",
                                         out_path.string(), "-n", upscaler_model_name(model), "-m",
                                         (assets / "models").string()};
  process::ChildOptions options;
  options.errors = process::Stream::Capture;  // its last line is the failure's text
  options.limit = limits.timeout;
  options.poll = limits.poll;
  options.registry = children;
  // Points the child's temporary files into the run's folder, so they go when the folder goes.
  for (const char* variable : {"TMPDIR", "TEMP", "TMP"}) options.environment.emplace_back(variable, folder->path().string());
  const auto end = process::run_child(argv, options);
  // No result means that the child could not be started or waited for; running out of time is
  // reported in the result instead.
  if (!end) {
    const std::string text = files::error_text(end.error().error);
    if (end.error().stage == process::ChildError::Stage::Start) return std::unexpected("upscaler failed to start: " + text);
    return std::unexpected("upscaler wait failed: " + text);
  }
  // Asked before the output file, since a child ended by the limit may have left a partial one.
  if (end->timed_out) return std::unexpected(std::string("upscaler timed out (GPU stuck?)"));
  // The exit status is not asked: the output file is the answer.
  if (!anything_at(out_path)) return std::unexpected("upscaler produced no output: " + last_line(end->errors));
  // The image is read into the return value before the locals are destroyed, and with them the
  // output file.
  return import::read_png_file(out_path);
}

}  // namespace tq::app
