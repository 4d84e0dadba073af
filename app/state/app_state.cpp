/*
 * Keeps the hash index and the maps beside the artworks in step with each change. LoadedArtworks
 * takes an id out of the index under its old hash before a record changes and puts it back under
 * the new one. The AppState functions build on one another: a new raster drops what was made from
 * the pixels, changed pixels drop the files as well, and replaced content drops the original too.
 * These lock one map at a time, while removal holds `artworks` throughout.
 */
#include "app/state/app_state.hpp"

#include <stdexcept>

namespace tq::app {

namespace {

template <class Map>
void erase_id(Guarded<Map>& field, std::string_view id) {
  auto map = field.lock();
  if (auto it = map->find(id); it != map->end()) map->erase(it);
}

template <class Map, class Gone>
void erase_ids(Map& map, const Gone& gone) {
  std::erase_if(map, [&](const auto& entry) { return gone(std::string_view(entry.first)); });
}

}  // namespace

const LoadedArtwork& LoadedArtworks::at(std::string_view id) const {
  const auto it = map_.find(id);
  if (it == map_.end()) throw std::out_of_range("no artwork of that id");
  return it->second;
}

const LoadedArtwork* LoadedArtworks::with_hash(std::string_view hash) const {
  const auto ids = by_hash_.find(std::string(hash));
  if (ids == by_hash_.end() || ids->second.empty()) return nullptr;
  // The lookup cannot miss, since ids leave the index before their record does; the set is
  // ordered, so its first id is the smallest.
  return &map_.find(*ids->second.begin())->second;
}

void LoadedArtworks::index(const std::string& id, const std::string& hash) { by_hash_[hash].insert(id); }

void LoadedArtworks::unindex(const std::string& id, const std::string& hash) {
  const auto ids = by_hash_.find(hash);
  if (ids == by_hash_.end()) return;
  ids->second.erase(id);
  if (ids->second.empty()) by_hash_.erase(ids);
}

void LoadedArtworks::insert_or_assign(std::string id, LoadedArtwork loaded) {
  // The old hash can only be read before the record is overwritten. If "a" went from hash h1 to h2
  // without this, with_hash(h1) would still return "a".
  if (const auto it = map_.find(id); it != map_.end()) unindex(it->first, it->second.artwork.sourceHash);
  const auto [it, inserted] = map_.insert_or_assign(std::move(id), std::move(loaded));
  index(it->first, it->second.artwork.sourceHash);
}

bool LoadedArtworks::emplace(std::string id, LoadedArtwork loaded) {
  const auto [it, inserted] = map_.try_emplace(std::move(id), std::move(loaded));
  if (inserted) index(it->first, it->second.artwork.sourceHash);
  return inserted;
}

void LoadedArtworks::erase(std::string_view id) {
  const auto it = map_.find(id);
  if (it == map_.end()) return;
  // Comes before the erase because both references point into the entry.
  unindex(it->first, it->second.artwork.sourceHash);
  map_.erase(it);
}

void LoadedArtworks::erase_if(const std::function<bool(std::string_view)>& gone) {
  for (auto it = map_.begin(); it != map_.end();) {
    if (gone(it->first)) {
      unindex(it->first, it->second.artwork.sourceHash);
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
}

AppState::Sources AppState::lock_sources() {
  // A braced list is evaluated in its order: the locks are taken in the members' order.
  return Sources{artworks.lock(),     source_paths.lock(), source_bytes.lock(),
                 vector_bytes.lock(), vector_paths.lock(), originals.lock()};
}

void AppState::drop_made_from_pixels(std::string_view id) {
  erase_id(preview_rasters, id);
  erase_id(ink_coverage, id);
  erase_id(export_rasters, id);
}

void AppState::drop_files(std::string_view id) {
  erase_id(source_paths, id);
  erase_id(source_bytes, id);
  erase_id(vector_bytes, id);
  erase_id(vector_paths, id);
}

void AppState::ai_image_applied(std::string_view id) { drop_made_from_pixels(id); }

void AppState::pixels_changed(std::string_view id) {
  drop_made_from_pixels(id);
  drop_files(id);
}

void AppState::content_replaced(std::string_view id) {
  pixels_changed(id);
  erase_id(originals, id);
}

void AppState::artworks_removed(const std::function<bool(std::string_view)>& gone) {
  // Held to the end, while each lock below is released with its own statement; a reader that takes
  // `artworks` first never meets a half-finished removal.
  auto held = artworks.lock();
  // `gone` runs under these locks and again for each map, so it must take none of them and answer
  // the same for an id every time.
  held->erase_if(gone);
  erase_ids(*source_paths.lock(), gone);
  erase_ids(*source_bytes.lock(), gone);
  erase_ids(*ink_coverage.lock(), gone);
  erase_ids(*vector_bytes.lock(), gone);
  erase_ids(*vector_paths.lock(), gone);
  erase_ids(*export_rasters.lock(), gone);
  erase_ids(*originals.lock(), gone);
}

void AppState::artwork_removed(std::string_view id) {
  // The view is compared until the last map is done, so its text must not be a key stored in one
  // of these maps.
  artworks_removed([id](std::string_view other) { return other == id; });
}

}  // namespace tq::app
