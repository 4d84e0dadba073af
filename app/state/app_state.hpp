#pragma once
// tq_state: the application state and the machinery every command runs on: `AppState` (the open
// work: loaded artworks with their rasters, their sources and the caches made from them, one
// mutex per field), the registry of managed values, the folders, the runtime pools, the crash
// log, the emitter and the dispatcher (`App`, app.hpp). It knows no command body, no store file
// and no transport.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

/// The loaded artworks by id, with an index from content hash to the ids of that content. Every
/// change goes through the functions below, so the index always says what the records say.
class LoadedArtworks {
 public:
  using Map = std::map<std::string, LoadedArtwork, std::less<>>;
  using mapped_type = LoadedArtwork;
  using const_iterator = Map::const_iterator;

  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator find(std::string_view id) const { return map_.find(id); }
  const LoadedArtwork& at(std::string_view id) const;
  bool contains(std::string_view id) const { return map_.contains(id); }
  std::size_t count(std::string_view id) const { return contains(id) ? 1 : 0; }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  /// The artwork of that content with the smallest id, if one is loaded.
  const LoadedArtwork* with_hash(std::string_view hash) const;

  /// Stores the artwork under its id, replacing what the id held.
  void insert_or_assign(std::string id, LoadedArtwork loaded);
  /// Stores it only when the id holds nothing; answers whether it was stored.
  bool emplace(std::string id, LoadedArtwork loaded);
  /// Changes the artwork of that id in place (false when none is loaded).
  template <class F>
  bool update(std::string_view id, F&& change) {
    const auto it = map_.find(id);
    if (it == map_.end()) return false;
    unindex(it->first, it->second.artwork.sourceHash);
    std::forward<F>(change)(it->second);
    index(it->first, it->second.artwork.sourceHash);
    return true;
  }
  void erase(std::string_view id);
  /// Drops every artwork whose id `gone` answers true for.
  void erase_if(const std::function<bool(std::string_view)>& gone);

 private:
  void index(const std::string& id, const std::string& hash);
  void unindex(const std::string& id, const std::string& hash);

  Map map_;
  std::unordered_map<std::string, std::set<std::string, std::less<>>> by_hash_;
};

/// A raster made at an export resolution.
struct ExportRaster {
  std::uint32_t dpi = 0;
  image::SharedRgba raster;
};

/// The open work. Every map is keyed by artwork id. Lock order: `artworks` before any other
/// field; a holder of two or more fields takes `artworks` first and keeps it until the others are
/// released (`lock_sources` takes its maps in the fields' own order). No lock is held across a
/// wait on another task. What a change of an artwork makes stale goes through the functions named
/// after the change, never through a list of maps at the caller.
struct AppState {
  template <class V>
  using ById = std::map<std::string, V, std::less<>>;

  Guarded<LoadedArtworks> artworks;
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

  /// The maps an artwork's print sources are chosen from, held together for as long as the view
  /// lives.
  struct Sources {
    Guarded<LoadedArtworks>::Locked artworks;
    Guarded<ById<std::filesystem::path>>::Locked source_paths;
    Guarded<ById<image::SharedBytes>>::Locked source_bytes;
    Guarded<ById<image::SharedBytes>>::Locked vector_bytes;
    Guarded<ById<std::filesystem::path>>::Locked vector_paths;
    Guarded<ById<LoadedArtwork>>::Locked originals;
  };
  /// Locks the source maps, `artworks` first and the rest in the fields' order. Call it holding
  /// no field.
  Sources lock_sources();

  // What an artwork's changes make stale. Each function below but `artwork_removed` takes the
  // maps it changes one at a time and never `artworks`: the caller that has just changed the
  // artwork calls it still holding `artworks`, so that no reader sees the new artwork beside what
  // was made from the old one.

  /// An AI image became the artwork's raster, or its stashed original came back: what was made
  /// from its pixels goes (previews, ink coverage, export rasters). Its files stay: `originals`
  /// tells the readers they hold the content before the change.
  void ai_image_applied(std::string_view id);
  /// Its pixels changed and its record says so (a cleaned alpha): what was made from them goes,
  /// and so do its files and kept bytes, vector source included, which no longer hold them. The
  /// stashed original stays.
  void pixels_changed(std::string_view id);
  /// Another content is about to take the id (a job file loaded over the artwork, or over an id
  /// no artwork holds now): everything kept under the id but its record goes, the stashed
  /// original too, which belonged to the content replaced.
  void content_replaced(std::string_view id);
  /// The artworks whose ids `gone` answers true for are gone: every map forgets them, `artworks`
  /// included, and so are entries left of artworks gone earlier; only `preview_rasters` is left
  /// to itself, as its reader drops the entries of artworks no longer loaded. Call it holding no
  /// field.
  void artworks_removed(const std::function<bool(std::string_view)>& gone);
  /// The same for one artwork.
  void artwork_removed(std::string_view id);

 private:
  void drop_made_from_pixels(std::string_view id);
  void drop_files(std::string_view id);
};

}  // namespace tq::app
