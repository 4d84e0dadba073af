#pragma once
// The hand-off of finished sheet PDFs from the rendering side of an export to its converter
// stage: a channel of capacity zero with one sender and one receiver. A send completes only when
// the stage takes the job, so rendering runs at most one sheet ahead. Dropping either end closes
// it: the receiver then sees the end once nothing is offered, a sender's next send fails.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/export/export_records.hpp"

namespace tq::output {

namespace detail {
template <typename T>
struct RendezvousState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> offered;
  bool sender_closed = false;
  bool receiver_closed = false;
};
}  // namespace detail

template <typename T>
class RendezvousSender {
 public:
  explicit RendezvousSender(std::shared_ptr<detail::RendezvousState<T>> state) : state_(std::move(state)) {}
  RendezvousSender(RendezvousSender&&) noexcept = default;
  RendezvousSender& operator=(RendezvousSender&&) noexcept = default;
  ~RendezvousSender() { close(); }

  /// Offers the value and waits until the receiver takes it. False (the value dropped) when the
  /// receiving end is gone, before or while waiting.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_closed || state_->sender_closed) return false;
    state_->offered = std::move(value);
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return !state_->offered || state_->receiver_closed; });
    if (state_->offered) {
      state_->offered.reset();
      return false;
    }
    return true;
  }

  /// Closes the sending end; the receiver sees the end of the channel.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_closed = true;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<detail::RendezvousState<T>> state_;
};

template <typename T>
class RendezvousReceiver {
 public:
  explicit RendezvousReceiver(std::shared_ptr<detail::RendezvousState<T>> state) : state_(std::move(state)) {}
  RendezvousReceiver(RendezvousReceiver&&) noexcept = default;
  RendezvousReceiver& operator=(RendezvousReceiver&&) noexcept = default;
  ~RendezvousReceiver() { close(); }

  /// The next value, waiting for one; nothing once the sending end is closed and nothing is offered.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->offered || state_->sender_closed || state_->receiver_closed; });
    if (!state_->offered) return std::nullopt;
    std::optional<T> value = std::move(state_->offered);
    state_->offered.reset();
    state_->changed.notify_all();
    return value;
  }

  /// Closes the receiving end: an offered value is refused and later sends fail.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_closed = true;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<detail::RendezvousState<T>> state_;
};

/// A new zero-capacity channel: its sending and its receiving end.
template <typename T>
std::pair<RendezvousSender<T>, RendezvousReceiver<T>> make_rendezvous_channel() {
  auto state = std::make_shared<detail::RendezvousState<T>>();
  return {RendezvousSender<T>(state), RendezvousReceiver<T>(state)};
}

using ConverterSender = RendezvousSender<ConverterJob>;
using ConverterReceiver = RendezvousReceiver<ConverterJob>;
inline std::pair<ConverterSender, ConverterReceiver> make_converter_channel() {
  return make_rendezvous_channel<ConverterJob>();
}

}  // namespace tq::output
