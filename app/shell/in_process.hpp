#pragma once
// The in-process transport: calls commands of an App directly and collects the events it emits,
// for tests and benchmarks. `call` waits for the answer whichever route the command takes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/state/app.hpp"

namespace tq::app {

class InProcessTransport {
 public:
  struct Reply {
    bool ok = false;
    std::string json;  // the reply, or the rejection as a JSON string
    bool answered_on_caller = false;  // answered on the calling thread (the synchronous route)
  };
  struct Event {
    std::string name;
    std::string json;
  };

  explicit InProcessTransport(App& app);
  ~InProcessTransport();
  InProcessTransport(const InProcessTransport&) = delete;
  InProcessTransport& operator=(const InProcessTransport&) = delete;

  /// Invokes `command` with the argument object `args_json` and waits for its answer.
  Reply call(std::string command, std::string args_json = "{}");
  /// The same with a raw byte payload.
  Reply call_bytes(std::string command, std::vector<std::uint8_t> bytes);
  /// The rejection text of a rejected reply (the JSON string decoded); empty for a success.
  static std::string rejection(const Reply& reply);

  /// The events emitted so far, in order.
  std::vector<Event> events() const;
  /// Waits until `count` events have arrived or `timeout` passed; true when they have.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  Reply invoke(std::string command, Payload payload);
  App& app_;
  int subscription_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace tq::app
