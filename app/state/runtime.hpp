#pragma once
// The two pools commands run on besides the UI thread: the asynchronous workers (where an
// asynchronous command reads its arguments and makes its cheap checks) and the blocking pool
// (where its body runs). Data-parallel work inside bodies uses oneTBB's pool, not these.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tq::app {

class Runtime {
 public:
  Runtime();
  /// Waits for every task already started, then stops the pools.
  ~Runtime();
  /// What the destructor does, while the owner is still whole: a task that is running may still
  /// start another through its owner (a worker handing its body to the blocking pool).
  void finish();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Starts `task` on a worker and returns at once.
  void spawn(std::function<void()> task);
  /// Starts `task` on the blocking pool and returns at once.
  void spawn_blocking(std::function<void()> task);
  /// A new task id (the ids that task-failure texts name).
  std::uint64_t next_task_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace tq::app
