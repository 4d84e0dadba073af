#include "core/files/writer_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>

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

}  // namespace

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
