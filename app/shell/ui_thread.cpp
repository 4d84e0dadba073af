/*
 * Runs posted functions one at a time, in order, on a thread that lives as long as the object.
 */
#include "app/shell/ui_thread.hpp"

namespace tq::app {

UiThread::UiThread() : thread_([this] { loop(); }) {}

UiThread::~UiThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void UiThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void UiThread::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Testing the queue, not stopping_, lets posted work finish first.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Unlocked, so work may call post.
    work();
  }
}

}  // namespace tq::app
