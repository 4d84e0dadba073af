#pragma once
// Who made a scratch path, told apart from every other process: its pid, the machine's boot and
// the process's start time. A path names the pid it was made by (so that it is known from the
// first moment) and holds or sits beside a record of the rest; a later start removes a path whose
// maker has ended and leaves alone one of a process that still runs. Linux /proc; knows nothing
// of what the paths are.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq::process {

struct Owner {
  pid_t pid = 0;
  std::string boot;         // /proc/sys/kernel/random/boot_id
  std::uint64_t start = 0;  // the start time in clock ticks since boot (/proc/PID/stat)
};

/// This process.
Owner current_owner();
/// The record: "{pid} {boot} {start}\n".
std::string owner_record(const Owner& owner);
/// Whether the process `pid`, whose record is `record` (empty or cut short: not written yet), has
/// ended: no process of that pid runs, or the one that does is another (another boot, another
/// start). A process that runs with no whole record yet counts as the maker.
bool owner_gone(pid_t pid, std::string_view record);
/// The pid in a name "{prefix}{pid}" or "{prefix}{pid}-...", none when it holds none.
std::optional<pid_t> pid_after(std::string_view name, std::string_view prefix);

}  // namespace tq::process
