#pragma once
// An owned file descriptor: the one owner of a descriptor in this code, closed when it goes out of
// scope; with it the system's error texts, whole writes and reads and the listing of a folder's names.
// Knows nothing of what the descriptor is open on.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::files {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor held (its error ignored) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Closes now: 0, or the system's error of the close (the descriptor is gone either way).
  int close() {
    if (fd_ < 0) return 0;
    return ::close(release()) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

/// The system's text for an error number ("No such file or directory"); a failure that left no
/// number (0) reads as an input/output error.
std::string error_text(int error);

/// Writes all of `bytes` to the descriptor, resuming after interrupted and partial writes; the
/// system's text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

/// Reads `size` bytes from offset `at` of the descriptor into `into`, resuming after interrupted
/// and partial reads; false on an error or an end of file before them (a file cut short).
bool read_all_at(int fd, char* into, std::size_t size, std::uint64_t at);

/// The names in `folder` ("" is the current one) that `wanted` takes, "." and ".." left out, in
/// the order the system lists them; none when the folder cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view)>& wanted = {});
/// The same for a folder held open (e.g. by `open_folder`, so that no link was followed to it);
/// the descriptor stays open and its own.
std::vector<std::string> names_in(int folderFd, const std::function<bool(std::string_view)>& wanted = {});

}  // namespace tq::files
