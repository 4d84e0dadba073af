#pragma once
// One thread that runs posted work in order: the UI thread of a transport without a window. The
// synchronous commands of every connection run on it one at a time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tq::app {

class UiThread {
 public:
  UiThread();
  /// Runs what was posted before, then ends the thread.
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  void post(std::function<void()> work);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tq::app
