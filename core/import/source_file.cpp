#include "core/import/source_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::import {
namespace {

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_source_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  struct stat st {};
  std::vector<std::uint8_t> bytes;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else {
    // Read straight into a buffer of the stated size; what follows (a file that grew, or one whose
    // size is not stated) is appended from a small chunk.
    std::size_t used = 0;
    bytes.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    std::uint8_t chunk[1 << 14];
    for (;;) {
      const bool direct = used < bytes.size();
      const ssize_t n = direct ? ::read(fd, bytes.data() + used, bytes.size() - used) : ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      if (!direct) bytes.insert(bytes.end(), chunk, chunk + n);
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
  }
  ::close(fd);
  if (err != 0) return std::unexpected(system_text(err));
  return bytes;
}

}  // namespace tq::import
