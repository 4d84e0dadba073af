#pragma once
// The page-facing surface of the back end: what one invocation carries (`Payload`), how it is
// answered (`Resolver`), and the events pushed to the page (`Emitter`). Every transport (the
// in-process one of the tests, the loopback HTTP server, the desktop window) speaks only these
// types; nothing here knows commands, state or any transport.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tq::app {

/// One invocation's payload: the argument object as JSON text, or raw bytes.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<std::string, RawBytes>;

/// Answers one invocation exactly once, from any thread: ok=true with the reply's JSON text
/// ("null" for no value), ok=false with the rejection as JSON text (a JSON string, e.g.
/// "\"Command x not found\"").
using Resolver = std::function<void(bool ok, std::string json)>;

/// Events to the page; any thread may emit; listeners are called on the emitting thread.
class Emitter {
 public:
  using Listener = std::function<void(const std::string& event, const std::string& json)>;
  int subscribe(Listener listener);  // returns an id
  void unsubscribe(int id);
  /// json: the payload's JSON text. A listener may subscribe or unsubscribe from inside.
  void emit(std::string_view event, std::string json) const;

 private:
  mutable std::mutex mutex_;
  int next_id_ = 1;
  std::map<int, std::shared_ptr<const Listener>> listeners_;
};

}  // namespace tq::app
