/*
 * Answers four separate requests: facts about the system, sample artworks, the job status snapshot
 * and the documentation page. The facts come from uname, /etc/os-release and the configuration.
 * The samples are drawn from a constant table, turned into artworks by the import code, given a
 * thumbnail on disk and entered in the shared artwork map. Artworks and job status live in
 * AppState, each behind its own lock.
 */
#include "app/commands/system.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "app/commands/dev_source.hpp"
#include "app/commands/import.hpp"
#include "app/commands/thumbnails.hpp"
#include "app/shell/opener.hpp"
#include "core/import/rendered.hpp"
#include "core/json/json.hpp"
#include "core/raster_formats/png_encode.hpp"

namespace tq::app {
namespace fs = std::filesystem;

// Reads line by line and takes the first VERSION_ID whose value is not empty: VERSION_ID="24.04"
// gives 24.04, while VERSION_ID="" is passed over and, with no other such line, leaves the kernel
// release.
std::string os_version_from(std::string_view os_release, std::string_view kernel_release) {
  constexpr std::string_view key = "VERSION_ID=";
  while (!os_release.empty()) {
    const std::size_t end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    // A last line without a newline empties the view, which ends the loop.
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
      line = line.substr(1, line.size() - 2);
    }
    if (!line.empty()) return std::string(line);
  }
  return std::string(kernel_release);
}

payloads::SystemInfo system_info(App& app) {
  payloads::SystemInfo info;
  info.appVersion = app.config().version;
  struct utsname u {};
  if (::uname(&u) == 0) {
    info.os = u.sysname;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(info.os.begin(), info.os.end(), info.os.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    info.arch = u.machine;
    std::ifstream in("/etc/os-release", std::ios::binary);
    // The text stays empty when the file cannot be opened, so the kernel release is answered.
    std::ostringstream os_release;
    if (in) os_release << in.rdbuf();
    info.osVersion = os_version_from(os_release.str(), u.release);
  }
  // Only the window run in main.cpp sets this function; over HTTP the field keeps its default.
  if (app.config().webview_version) info.webview = app.config().webview_version();
  return info;
}

namespace {

struct Sample {
  const char* name;
  std::uint32_t side;
  std::array<std::uint8_t, 4> rgba;
  bool (*inside)(double x, double y);  // x, y from -0.5 to 0.5 across the raster
};

// The index and side of an entry go into its thumbnail's name. The circle's radius is sqrt(0.23),
// about 0.48, so it stays inside the raster. The triangle starts as a point at y = -0.35 and
// reaches a half width of 0.75 * 0.6 = 0.45 near y = 0.4.
constexpr std::array<Sample, 3> kSamples{{
    {"sample-circle.png", 600, {230, 57, 70, 255}, [](double x, double y) { return x * x + y * y < 0.23; }},
    {"sample-star.png", 900, {69, 123, 157, 255},
     [](double x, double y) {
       // A diamond joined with a square: the tips at 0.42 pass the square's sides at 0.3, and its
       // corners (0.3 + 0.3 = 0.6) pass the diamond, which makes eight points.
       return std::abs(x) + std::abs(y) < 0.42 || (std::abs(x) < 0.3 && std::abs(y) < 0.3);
     }},
    {"sample-triangle.png", 450, {42, 157, 143, 255},
     [](double x, double y) { return -0.35 < y && y < 0.4 && std::abs(x) < (y + 0.35) * 0.6; }},
}};

image::RgbaImage draw_sample(const Sample& s) {
  image::RgbaImage raster(s.side, s.side);
  for (std::uint32_t r = 0; r < s.side; ++r) {
    // Runs from -0.5 to just below 0.5: with a side of 600, row 300 is 0.
    const double y = static_cast<double>(r) / s.side - 0.5;
    for (std::uint32_t c = 0; c < s.side; ++c) {
      const double x = static_cast<double>(c) / s.side - 0.5;
      if (s.inside(x, y)) std::copy(s.rgba.begin(), s.rgba.end(), raster.at(c, r));
    }
  }
  return raster;
}

}  // namespace

std::expected<std::vector<job::Artwork>, std::string> load_samples(App& app, AppState& state) {
  if (app.cache_dir().empty()) return std::unexpected(std::string(kUnknownPath));
  const fs::path thumbs = app.thumbs_dir();
  std::vector<job::Artwork> out;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    const Sample& s = kSamples[i];
    // For example "sample-0-600". An existing thumbnail that is not empty is kept, so a changed
    // shape or colour needs another tag to get a new picture.
    const std::string tag = fmt::format("sample-{}-{}", i, s.side);
    auto made = import::artwork_from_rgba(s.name, draw_sample(s), 300.0, 300.0, job::SourceType::Png, tag);
    made.artwork.thumbPath = write_thumbnail_once(thumbs, tag, *made.raster);
    state.artworks.lock()->insert_or_assign(made.artwork.id, LoadedArtwork{made.artwork, made.raster});
    // Moved last, since the map entry above copies the artwork, thumbnail path included.
    out.push_back(std::move(made.artwork));
  }
  return out;
}

std::expected<void, std::string> publish_job_status(AppState& state, json::Value status) {
  // Measured before the lock is taken; a text of exactly 65536 bytes still passes.
  if (json::to_compact(status).size() > kMaxJobStatusBytes) return std::unexpected(std::string("status snapshot too large"));
  *state.job_status.lock() = std::move(status);
  return {};
}

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::expected<void, std::string> open_docs(App& app, const std::string& page) {
  // The argument is only compared and never becomes part of a path.
  if (page != "order-api") return std::unexpected(fmt::format("unknown documentation page: {}", page));
  const fs::path relative = "resources/docs/order-api.html";
  fs::path found;
  if (!app.resources_dir().empty() && is_file(app.resources_dir() / relative)) found = app.resources_dir() / relative;
  if (const auto source = dev_source_dir(); found.empty() && source && is_file(*source / relative)) {
    found = *source / relative;
  }
  if (found.empty()) return std::unexpected(fmt::format("documentation not found: {}", relative.string()));
  std::error_code ec;
  // A file URI needs an absolute path; should making it fail, the path is used as found.
  const fs::path absolute = fs::absolute(found, ec);
  // A transport that serves a browser shows it there, as it shows the quote preview.
  const std::string uri = file_uri(ec ? found : absolute);
  return app.file_viewer() ? app.file_viewer()(uri) : open_uri(uri);
}

}  // namespace tq::app
