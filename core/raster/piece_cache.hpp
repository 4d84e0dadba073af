#pragma once
// Rendered pieces kept between sheet renders: a piece resized and turned for one sheet raster is
// reused by the next render that asks for the same artwork raster, pixel size, rotation and filter.
// An entry names its artwork raster by identity and watches it without keeping it alive (rasters
// are shared read-only and never changed in place), so a new raster for an artwork, or one that is
// gone, never meets an old entry. Bounded in bytes, least recently used out first; safe to share
// between threads. Knows rendered pieces only; nothing of artworks, sheets or files.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/image/rgba_image.hpp"
#include "core/raster/placement_raster.hpp"
#include "core/raster/resize.hpp"

namespace tq::output {

/// Bytes of rendered pieces a cache holds by default.
inline constexpr std::size_t kPieceCacheBytes = 256u << 20;

class RenderedPieceCache {
 public:
  explicit RenderedPieceCache(std::size_t max_bytes = kPieceCacheBytes) : max_bytes_(max_bytes) {}
  RenderedPieceCache(const RenderedPieceCache&) = delete;
  RenderedPieceCache& operator=(const RenderedPieceCache&) = delete;

  /// The piece rendered earlier for `key` (whose raster is `source`) with `filter`, or null.
  std::shared_ptr<const RenderedPiece> find(const image::SharedRgba& source, const RenderKey& key, ResizeFilter filter);

  /// Keeps `piece` for `key`; then drops the entries whose raster is gone and, while the pieces
  /// exceed the bound, the least recently used. A piece larger than the bound is not kept.
  void store(const image::SharedRgba& source, const RenderKey& key, ResizeFilter filter,
             std::shared_ptr<const RenderedPiece> piece);

  /// Drops the entries whose raster is gone.
  void drop_expired();

  /// Bytes of the pixels held.
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  using Key = std::tuple<RenderKey, ResizeFilter>;
  struct Entry {
    std::weak_ptr<const image::RgbaImage> source;
    std::shared_ptr<const RenderedPiece> piece;
    std::uint64_t used = 0;
  };
  void drop_expired_locked();

  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
  std::uint64_t clock_ = 0;
};

}  // namespace tq::output
