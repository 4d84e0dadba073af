/*
 * Tracks running child process groups and scratch paths in two maps behind one mutex, so that a
 * shutdown reaches both. A child's slot is opened before its start, given its group once it runs
 * and closed at its end. As the stopping flag is set under the same mutex, a start is either
 * refused or told of the stop when it reports its group.
 */
#include "core/process/child_registry.hpp"

#include <signal.h>

#include <system_error>

namespace tq::process {

ChildRegistry::Scratch::Scratch(ChildRegistry* registry, std::filesystem::path path)
    : registry_(registry), path_(std::move(path)) {
  if (registry_ == nullptr) return;
  const std::lock_guard lock(registry_->mutex_);
  id_ = registry_->next_++;
  registry_->scratch_.emplace(id_, path_);
}

ChildRegistry::Scratch::~Scratch() {
  std::error_code ec;
  // The entry outlasts the removal, so `end_now` still finds the path while this is under way.
  std::filesystem::remove_all(path_, ec);
  if (registry_ == nullptr) return;
  const std::lock_guard lock(registry_->mutex_);
  registry_->scratch_.erase(id_);
}

void ChildRegistry::kill_groups(int signal) {
  for (const auto& [slot, group] : children_) {
    // Group 0 marks a slot whose child has not started; kill with 0 would signal this process's
    // own group.
    if (group > 0) (void)::kill(-group, signal);
  }
}

void ChildRegistry::stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  kill_groups(SIGTERM);
  // Waiting releases the mutex, so `close_slot` can empty the map and end the wait early.
  ended_.wait_for(lock, wait, [&] { return children_.empty(); });
  kill_groups(SIGKILL);
}

void ChildRegistry::end_now() {
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  kill_groups(SIGKILL);
  for (const auto& [id, path] : scratch_) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

bool ChildRegistry::stopping() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

std::optional<std::uint64_t> ChildRegistry::open_slot() {
  const std::lock_guard lock(mutex_);
  if (stopping_) return std::nullopt;
  const std::uint64_t slot = next_++;
  children_.emplace(slot, 0);
  return slot;
}

bool ChildRegistry::started(std::uint64_t slot, pid_t group) {
  const std::lock_guard lock(mutex_);
  children_[slot] = group;
  return !stopping_;
}

void ChildRegistry::close_slot(std::uint64_t slot) {
  {
    const std::lock_guard lock(mutex_);
    children_.erase(slot);
  }
  ended_.notify_all();
}

}  // namespace tq::process
