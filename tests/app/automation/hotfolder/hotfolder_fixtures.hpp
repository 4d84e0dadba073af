#pragma once
// A hot folder on temporary folders with its own services: a watch folder, an output folder, one
// preset, the events and webhook payloads caught, and small inputs (PNG, SVG, PDF).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/automation/hotfolder/hotfolder_watcher.hpp"
#include "tests/app/automation/hotfolder/hotfolder_inputs.hpp"
#include "core/import/svg.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/raster_fixtures.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::automation::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

/// A PNG of w × h pixels, without a resolution unless given (imported at 300 dpi then).
inline Bytes png_file(std::uint32_t w = 60, std::uint32_t h = 30, std::optional<std::uint32_t> dpi = std::nullopt) {
  return output::encode_png(output::testing::solid(w, h, 200, 40, 40, 255), dpi, 1).value();
}

inline std::string svg_file() {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='10mm' height='10mm' viewBox='0 0 10 10'>"
         "<circle cx='5' cy='5' r='4' fill='#2a6'/></svg>";
}

/// A one-page PDF, made once (its bytes carry the time they were made).
inline const Bytes& pdf_file() {
  static const Bytes pdf = [] {
    const std::string svg = svg_file();
    return import::svg_to_pdf(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size())).value();
  }();
  return pdf;
}

inline void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}
inline void write_file(const fs::path& p, const std::string& text) { write_file(p, Bytes(text.begin(), text.end())); }

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using ::tq::testing::eventually;

struct Event {
  std::string name;
  std::string json;
};

/// One hot folder "Shop" (id "hf1") watching `watch` into `out`, on small_preset, with the
/// export name pattern "{job}".
struct HotRig {
  fs::path root;
  fs::path watch;
  fs::path out;
  std::shared_ptr<HotfolderServices> services = std::make_shared<HotfolderServices>();
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::vector<WebhookPayload> webhooks;

  explicit HotRig(const std::string& name = "rig") {
    root = tq::testing::fresh_test_folder("hotfolder", name);
    watch = root / "watch";
    out = root / "out";
    fs::create_directories(watch);
    payloads::AppSettings settings;
    settings.exportNamePattern = "{job}";
    services->settings = std::make_shared<stores::SettingsStore>(root / "settings.json", settings);
    services->presets = std::make_shared<stores::PresetStore>(root / "presets.json",
                                                              std::vector<job::MaterialPreset>{small_preset()});
    services->hotfolders = std::make_shared<stores::HotfolderStore>(root / "hotfolders.json",
                                                                    std::vector<payloads::Hotfolder>{folder()});
    hook_up(*services);
  }
  /// New services on the same stores, as after a start of the process (the events go on).
  void restart() {
    auto fresh = std::make_shared<HotfolderServices>();
    fresh->settings = services->settings;
    fresh->presets = services->presets;
    fresh->hotfolders = services->hotfolders;
    services.reset();  // this run's station goes first
    hook_up(*fresh);
    services = std::move(fresh);
  }
  void hook_up(HotfolderServices& s) {
    s.emit = [this](std::string_view event, std::string json) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(event), std::move(json)});
    };
    // Inputs written by the tests are whole: a failure is final at once.
    s.changingGrace = std::chrono::milliseconds(0);
    s.webhook = [this](WebhookPayload p) {
      std::lock_guard lock(mutex);
      webhooks.push_back(std::move(p));
    };
  }
  ~HotRig() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  payloads::Hotfolder folder() const { return {"hf1", "Shop", watch.string(), out.string(), "dtf", true}; }
  void set_folder(payloads::Hotfolder h) const {
    (void)services->hotfolders->change([&](auto& list) { list = {std::move(h)}; });
  }

  /// The payloads of the events named `name`, in order.
  std::vector<std::string> of(std::string_view name) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> got;
    for (const auto& e : events) {
      if (e.name == name) got.push_back(e.json);
    }
    return got;
  }
  std::vector<std::string> logs() const { return of("hotfolder-log"); }
};

}  // namespace tq::automation::testing
