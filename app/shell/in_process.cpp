/*
 * Runs App commands as blocking calls and records the events the App emits. The constructor
 * subscribes, and the callback appends to a list under a mutex that events() and wait_for_events()
 * share; the destructor unsubscribes.
 */
#include "app/shell/in_process.hpp"

#include <future>
#include <memory>

#include "core/json/json.hpp"

namespace tq::app {

InProcessTransport::InProcessTransport(App& app) : app_(app) {
  subscription_ = app_.events().subscribe([this](const std::string& name, const std::string& json) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({name, json});
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    changed_.notify_all();
  });
}

InProcessTransport::~InProcessTransport() { app_.events().unsubscribe(subscription_); }

// Blocks without a time limit until the App answers, on whichever thread; comparing thread ids
// inside the callback tells which route was taken.
InProcessTransport::Reply InProcessTransport::invoke(std::string command, Payload payload) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  const std::thread::id caller = std::this_thread::get_id();
  app_.invoke(std::move(command), std::move(payload), [promise, caller](bool ok, std::string json) {
    promise->set_value(Reply{ok, std::move(json), std::this_thread::get_id() == caller});
  });
  return future.get();
}

InProcessTransport::Reply InProcessTransport::call(std::string command, std::string args_json) {
  return invoke(std::move(command), Payload(std::move(args_json)));
}

InProcessTransport::Reply InProcessTransport::call_bytes(std::string command, std::vector<std::uint8_t> bytes) {
  return invoke(std::move(command), Payload(RawBytes{std::move(bytes)}));
}

std::string InProcessTransport::rejection(const Reply& reply) {
  if (reply.ok) return {};
  auto text = json::from_text<std::string>(reply.json);
  // Falls back to the raw text when it is not a JSON string.
  return text ? *text : reply.json;
}

std::vector<InProcessTransport::Event> InProcessTransport::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool InProcessTransport::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so events already recorded count.
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

}  // namespace tq::app
