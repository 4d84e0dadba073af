#pragma once
// Paths that lead to something other than a file, as a shop's folders come to hold them: a named
// pipe left by a script (no writer), a link to /dev/zero, a unix socket, a folder. And the safety
// net for a call that must answer at once: a call that hangs ends the test process with its name
// (a thread blocked in a read cannot be taken back).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tq::testing {

struct NonFile {
  std::string what;  // as the refusal names it: "a named pipe" ...
  std::filesystem::path path;
};

/// One of each in `dir`, each named `stem` + `ext` after its kind ("fifo.png", "zero.png" ...).
inline std::vector<NonFile> make_non_files(const std::filesystem::path& dir, const std::string& ext) {
  std::vector<NonFile> out;
  const auto fifo = dir / ("fifo" + ext);
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  out.push_back({"a named pipe", fifo});
  const auto zero = dir / ("zero" + ext);
  std::filesystem::create_symlink("/dev/zero", zero);
  out.push_back({"a character device", zero});
  const auto socket_path = dir / ("socket" + ext);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(socket_path.string().size(), sizeof address.sun_path) << socket_path;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(s);  // the socket file stays
  out.push_back({"a socket", socket_path});
  const auto folder = dir / ("folder" + ext);
  std::filesystem::create_directory(folder);
  out.push_back({"a folder", folder});
  return out;
}

/// The refusal of `n` as every reader words it.
inline std::string refusal_of(const NonFile& n) { return n.path.string() + ": not a regular file (" + n.what + ")"; }

/// `call()`'s result; a call that does not answer within the safety net ends the process.
template <class Call>
auto answered(const std::string& what, Call call, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto task = std::async(std::launch::async, std::move(call));
  if (task.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "no answer within %llds: %s\n", static_cast<long long>(limit.count()), what.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }
  return task.get();
}

}  // namespace tq::testing
