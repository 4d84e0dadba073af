#include "app/state/app_state.hpp"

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
  auto held = artworks.lock();
  erase_ids(*held, gone);
  erase_ids(*source_paths.lock(), gone);
  erase_ids(*source_bytes.lock(), gone);
  erase_ids(*ink_coverage.lock(), gone);
  erase_ids(*vector_bytes.lock(), gone);
  erase_ids(*vector_paths.lock(), gone);
  erase_ids(*export_rasters.lock(), gone);
  erase_ids(*originals.lock(), gone);
}

void AppState::artwork_removed(std::string_view id) {
  artworks_removed([id](std::string_view other) { return other == id; });
}

}  // namespace tq::app
