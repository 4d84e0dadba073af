/*
 * Keeps listeners under increasing ids and passes them events.
 */
#include "app/state/ipc.hpp"

namespace tq::app {

int Emitter::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const int id = next_id_++;
  listeners_.emplace(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

void Emitter::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void Emitter::emit(std::string_view event, std::string json) const {
  std::vector<std::shared_ptr<const Listener>> targets;
  {
    // Only pointers are copied under the lock; calling after its release lets a listener subscribe
    // or unsubscribe without deadlock, and the copies keep a removed one alive.
    std::lock_guard lock(mutex_);
    targets.reserve(listeners_.size());
    for (const auto& [id, l] : listeners_) targets.push_back(l);
  }
  const std::string name(event);
  for (const auto& l : targets) (*l)(name, json);
}

}  // namespace tq::app
