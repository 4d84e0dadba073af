#pragma once
// tq_state: the application state and the machinery every command runs on: `AppState` (the open
// work: loaded artworks with their rasters, their sources and the caches made from them, one
// mutex per field), the registry of managed values, the folders, the runtime pools, the crash
// log, the emitter and the dispatcher (`App`, app.hpp). It knows no command body, no store file
// and no transport.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/json/value.hpp"
#include "core/raster/piece_cache.hpp"

namespace tq::biz {
struct InkCoverage;
}

namespace tq::app {

/// A value behind its own mutex: `lock()` gives access for as long as the handle lives.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

/// An artwork record and its decoded raster; copies share the raster, which is never changed in
/// place (a pixel change stores a new LoadedArtwork).
struct LoadedArtwork {
  job::Artwork artwork;
  image::SharedRgba raster;
};

/// A raster made at an export resolution.
struct ExportRaster {
  std::uint32_t dpi = 0;
  image::SharedRgba raster;
};

/// The open work. Every map is keyed by artwork id. Lock order: `artworks` before any other
/// field; a holder of two or more fields takes `artworks` first and keeps it until the others are
/// released. No lock is held across a wait on another task.
struct AppState {
  template <class V>
  using ById = std::map<std::string, V, std::less<>>;

  Guarded<ById<LoadedArtwork>> artworks;
  Guarded<ById<std::filesystem::path>> source_paths;
  Guarded<ById<image::SharedBytes>> source_bytes;
  Guarded<ById<image::SharedRgba>> preview_rasters;  // longer side at most 1200 px
  Guarded<ById<std::shared_ptr<const biz::InkCoverage>>> ink_coverage;
  Guarded<ById<image::SharedBytes>> vector_bytes;
  Guarded<ById<std::filesystem::path>> vector_paths;
  Guarded<ById<ExportRaster>> export_rasters;
  Guarded<std::optional<json::Value>> job_status;  // absent until published
  Guarded<ById<LoadedArtwork>> originals;          // as before the first AI change
  // Pieces of the sheet previews, resized and turned, kept for the next preview. Locks itself;
  // taken with no other field held.
  output::RenderedPieceCache rendered_pieces;
};

}  // namespace tq::app
