/*
 * Keeps rendered pieces by render key and filter within a byte limit, evicting the least recently
 * used first. Entries refer to their source raster weakly, so the cache does not keep it alive.
 * Under the mutex `bytes_` stays the sum of the held pieces' pixel bytes, so a removal subtracts
 * before it erases.
 */
#include "core/raster/piece_cache.hpp"

#include <algorithm>

namespace tq::output {

std::shared_ptr<const RenderedPiece> RenderedPieceCache::find(const image::SharedRgba& source, const RenderKey& key,
                                                              ResizeFilter filter) {
  if (!source || source.get() != key.raster) return nullptr;
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(Key{key, filter});
  if (it == entries_.end()) return nullptr;
  // A raster freed since, whose address a new one took, has left its entry expired.
  if (it->second.source.lock() != source) {
    bytes_ -= it->second.piece->image.pixels.size();
    entries_.erase(it);
    return nullptr;
  }
  it->second.used = ++clock_;
  return it->second.piece;
}

void RenderedPieceCache::store(const image::SharedRgba& source, const RenderKey& key, ResizeFilter filter,
                               std::shared_ptr<const RenderedPiece> piece) {
  if (!source || !piece || source.get() != key.raster) return;
  const std::size_t size = piece->image.pixels.size();
  if (size > max_bytes_) return;
  const std::lock_guard lock(mutex_);
  auto& entry = entries_[Key{key, filter}];
  // A replaced piece gives back its bytes first, or the key would be counted twice; a new key has
  // no piece yet.
  if (entry.piece) bytes_ -= entry.piece->image.pixels.size();
  entry = Entry{source, std::move(piece), ++clock_};
  bytes_ += size;
  drop_expired_locked();
  // The new entry has the highest `used` and fits the limit alone, so it survives. With a limit of
  // 100, pieces of 50 and 40 plus a new 30 make 120; dropping the 50, if oldest, leaves 70.
  while (bytes_ > max_bytes_) {
    const auto oldest = std::ranges::min_element(entries_, {}, [](const auto& e) { return e.second.used; });
    bytes_ -= oldest->second.piece->image.pixels.size();
    entries_.erase(oldest);
  }
}

void RenderedPieceCache::drop_expired() {
  const std::lock_guard lock(mutex_);
  drop_expired_locked();
}

void RenderedPieceCache::drop_expired_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.source.expired()) {
      bytes_ -= it->second.piece->image.pixels.size();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t RenderedPieceCache::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t RenderedPieceCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tq::output
