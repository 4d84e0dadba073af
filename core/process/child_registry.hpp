#pragma once
// The children under way and the scratch paths they work in, so that the end of the process
// reaches them: `stop` ends every child's whole process group (SIGTERM, a short wait, SIGKILL)
// and refuses new children; `end_now`, for an end that cannot wait, kills the groups and removes
// the scratch paths at once. One registry belongs to whoever owns the process's lifetime (the
// application) and is handed to `run_child` through its options; nothing here is global. Knows
// nothing of the programs nor of what the scratch paths hold.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace tq::process {

class ChildRegistry {
 public:
  ChildRegistry() = default;
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  /// A scratch path (a file or a folder) held for as long as this lives; removed with all it
  /// holds when it goes, or by `end_now`. Failures to remove are ignored.
  class Scratch {
   public:
    Scratch(ChildRegistry* registry, std::filesystem::path path);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }

   private:
    ChildRegistry* registry_;
    std::uint64_t id_ = 0;
    std::filesystem::path path_;
  };

  /// Ends every child's group: SIGTERM, then SIGKILL for those still there after `wait`. From
  /// here on no child starts (run_child fails with ECANCELED). Any thread; idempotent.
  void stop(std::chrono::milliseconds wait);
  /// Kills every child's group and removes every scratch path at once: the process ends next.
  void end_now();
  bool stopping() const;

  // For run_child: a slot before the child starts (none once stopping), the child's group in it
  // once started (false: stopping meanwhile, the group is to be killed at once), and the slot
  // given back once the child has ended and before it is reaped, so that a group id is never
  // signalled after it may have been reused.
  std::optional<std::uint64_t> open_slot();
  bool started(std::uint64_t slot, pid_t group);
  void close_slot(std::uint64_t slot);

 private:
  void kill_groups(int signal);  // mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool stopping_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, pid_t> children_;  // slot -> group (0 until started)
  std::map<std::uint64_t, std::filesystem::path> scratch_;
};

}  // namespace tq::process
