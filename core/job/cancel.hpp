#pragma once
// A request to stop long work early: the flag belongs to whoever started the work (the
// application, which sets it when the process is asked to end) and the long loops read it. An
// empty token is never set.

#include <atomic>

namespace tq::job {

class Cancel {
 public:
  Cancel() = default;
  explicit Cancel(const std::atomic<bool>* flag) : flag_(flag) {}
  bool requested() const { return flag_ != nullptr && flag_->load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>* flag_ = nullptr;
};

}  // namespace tq::job
