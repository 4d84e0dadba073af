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
#include "core/files/user_file.hpp"
#include "core/import/png_decode.hpp"
#include "core/process/child_process.hpp"
#include "core/process/child_registry.hpp"
#include "core/process/owner.hpp"
#include "core/raster/png.hpp"

namespace tq::app {
namespace fs = std::filesystem;
using payloads::UpscaleModel;

namespace {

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

constexpr std::string_view kRecordPrefix = "ai-run-";

/// The run's part of a name "{prefix}{ns}-{n}{suffix}", none for another name.
std::optional<std::string> run_of(std::string_view name, std::string_view prefix, std::string_view suffix) {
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
  for (const char* ext : {".param", ".bin"}) {
    if (!anything_at(assets / "models" / (name + ext))) return fmt::format("upscaler model {} not installed", name);
  }
  return std::nullopt;
}

void remove_stale_upscaler_files(const fs::path& temp_dir) {
  // The files are listed before the records: a run's record is written before its files, so the
  // record of every file seen is still seen while its run goes on.
  const auto names = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  };
  std::vector<std::string> files;
  for (std::string& name : names()) {
    if (name.starts_with("ai-in-") || name.starts_with("ai-out-")) files.push_back(std::move(name));
  }
  std::set<std::string> kept;  // the runs of processes that run
  for (const std::string& name : names()) {
    const auto pid = process::pid_after(name, kRecordPrefix);
    if (!pid) continue;
    const auto bytes = files::read_user_file(temp_dir / name);
    const std::string record = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    if (!process::owner_gone(*pid, record)) {
      if (const auto dash = name.find('-', kRecordPrefix.size()); dash != std::string::npos) kept.insert(name.substr(dash + 1));
      continue;
    }
    std::error_code gone;
    fs::remove(temp_dir / name, gone);
  }
  for (const std::string& name : files) {
    const auto run = name.starts_with("ai-in-") ? run_of(name, "ai-in-", ".png") : run_of(name, "ai-out-", ".png");
    if (run && kept.contains(*run)) continue;
    std::error_code gone;
    fs::remove(temp_dir / name, gone);
  }
}

std::expected<image::RgbaImage, std::string> run_upscaler(const fs::path& assets, const image::RgbaImage& raster,
                                                          UpscaleModel model, const fs::path& temp_dir,
                                                          UpscaleLimits limits, process::ChildRegistry* children) {
  if (std::uint64_t{raster.width} * raster.height > kMaxUpscalePixels) {
    return std::unexpected(
        fmt::format("artwork too large to upscale ({}\u00d7{} px, max ~16 MP)", raster.width, raster.height));
  }
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return std::unexpected(ec.message());
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t run = counter.fetch_add(1);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path in_path = temp_dir / fmt::format("ai-in-{}-{}.png", ns, run);
  const fs::path out_path = temp_dir / fmt::format("ai-out-{}-{}.png", ns, run);
  auto png = output::encode_png(raster, std::nullopt, 0);
  if (!png) return std::unexpected(png.error());
  // Removed in the reverse order: the files first, then the record that tells whose they are.
  const process::ChildRegistry::Scratch record(children,
                                               temp_dir / fmt::format("{}{}-{}-{}", kRecordPrefix, ::getpid(), ns, run));
  const std::string owner = process::owner_record(process::current_owner());
  if (!files::write_new_file(record.path(), std::span(reinterpret_cast<const std::uint8_t*>(owner.data()), owner.size()))) {
    return std::unexpected(fmt::format("cannot write {}", record.path().string()));
  }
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
  const auto end = process::run_child(argv, options);
  if (!end) {
    const std::string text = files::error_text(end.error().error);
    if (end.error().stage == process::ChildError::Stage::Start) return std::unexpected("upscaler failed to start: " + text);
    return std::unexpected("upscaler wait failed: " + text);
  }
  if (end->timed_out) return std::unexpected(std::string("upscaler timed out (GPU stuck?)"));
  // The exit status is not asked: the output file is the answer.
  if (!anything_at(out_path)) return std::unexpected("upscaler produced no output: " + last_line(end->errors));
  return import::read_png_file(out_path);
}

}  // namespace tq::app
