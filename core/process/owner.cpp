/*
 * Tells whether the process that left a record still runs, by comparing its pid, boot id and start
 * time with what /proc shows now. A pid can be reused, so the other two settle whether it is the
 * same process. An unfinished or unparsable record of a running pid counts as not gone.
 */
#include "core/process/owner.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace tq::process {
namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

/// The start time of the process `pid` (field 22 of its stat line), none when it is gone.
std::optional<std::uint64_t> start_of(pid_t pid) {
  const std::string line = first_line(fmt::format("/proc/{}/stat", pid));
  const auto close = line.rfind(')');  // the name before it may hold anything
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The text after the name starts at field 3, so the last pass, i = 22, leaves the start time in
  // `field`.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), start);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return start;
}

std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id"); }

}  // namespace

Owner current_owner() {
  Owner o;
  o.pid = ::getpid();
  o.boot = boot_id();
  o.start = start_of(o.pid).value_or(0);
  return o;
}

std::string owner_record(const Owner& owner) { return fmt::format("{} {} {}\n", owner.pid, owner.boot, owner.start); }

bool owner_gone(pid_t pid, std::string_view record) {
  if (pid <= 0) return true;
  // Signal 0 only checks. A failure with EPERM means the process exists under another user, so
  // only ESRCH proves it gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  if (record.empty() || record.back() != '\n') return false;  // the maker may be writing it still
  std::istringstream fields{std::string(record)};
  pid_t recorded = 0;
  std::string boot;
  std::uint64_t start = 0;
  if (!(fields >> recorded >> boot >> start)) return false;
  if (recorded != pid || boot != boot_id()) return true;
  // Within one boot a reused pid shows by its different start time.
  const auto now = start_of(pid);
  return !now || *now != start;
}

std::optional<pid_t> pid_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || pid <= 0) return std::nullopt;
  // With the prefix "job-", "job-12" and "job-12-a" give 12, while "job-12a" gives none.
  if (end != name.data() + name.size() && *end != '-') return std::nullopt;
  return pid;
}

}  // namespace tq::process
