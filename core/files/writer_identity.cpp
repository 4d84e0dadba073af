#include "core/files/writer_identity.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace tq::files {
namespace {

/// The first line of a small system file, without surrounding blanks; empty when it cannot be read.
std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const auto start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  return line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
}

std::string machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (std::string id = first_line(path); !id.empty()) return id;
  }
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) return fmt::format("host:{}", host.data());
  return {};
}

std::string pid_namespace() {
  struct stat st{};
  if (::stat("/proc/self/ns/pid", &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

/// When the process with this id started, in seconds since the epoch; none when unknown.
std::optional<double> process_start_time(pid_t pid) {
  static_assert(sizeof(pid_t) <= sizeof(long));
  std::ifstream stat_file(fmt::format("/proc/{}/stat", static_cast<long>(pid)));
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');  // the command's name before it may hold anything
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // After the command's name: the state is field 3; the start time, in clock ticks after boot, 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  const double ticks = std::strtod(field.c_str(), nullptr);
  std::ifstream system_stat("/proc/stat");
  while (std::getline(system_stat, line)) {
    if (line.starts_with("btime ")) {
      const long hz = ::sysconf(_SC_CLK_TCK);
      if (hz <= 0) return std::nullopt;
      return std::strtod(line.c_str() + 6, nullptr) + ticks / static_cast<double>(hz);
    }
  }
  return std::nullopt;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

}  // namespace

bool writer_gone(pid_t pid, std::optional<std::uint64_t> host, const timespec& changed, const WriterIdentity& self) {
  if (!host || *host != self.host) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return seconds(now) - seconds(changed) > static_cast<double>(kForeignWriterAbandonedSeconds);
  }
  if (pid == self.pid) return false;
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
  const std::optional<double> started = process_start_time(pid);
  if (!started) return false;
  // The boot time is known to the second only: what the running process wrote is never older
  // than its start less that second.
  return seconds(changed) < *started - 1.0;
}

std::uint64_t host_key(std::string_view machine, std::string_view boot, std::string_view pid_namespace) {
  // FNV-1a, 64 bits: the same on every build and machine, which the names written by one
  // version and read by another need.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto add = [&hash](std::string_view text) {
    for (const char c : text) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
    hash ^= 0xff;  // a separator no text holds
    hash *= 0x100000001b3ull;
  };
  add(machine);
  add(boot);
  add(pid_namespace);
  return hash;
}

WriterIdentity this_writer() {
  return WriterIdentity{host_key(machine_id(), first_line("/proc/sys/kernel/random/boot_id"), pid_namespace()),
                        ::getpid()};
}

}  // namespace tq::files
