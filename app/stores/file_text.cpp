#include "app/stores/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files/atomic_file.hpp"
#include "core/text/utf8.hpp"

namespace tq::stores {

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::system_category().message(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<std::string, std::string> read_file_utf8(const std::filesystem::path& path) {
  auto bytes = read_file_text(path);
  if (bytes && output::utf8_replacing_invalid(*bytes) != *bytes) {
    return std::unexpected(std::system_category().message(EILSEQ));
  }
  return bytes;
}

std::expected<void, std::string> write_file_text(const std::filesystem::path& path, std::string_view bytes) {
  return files::write_file_atomically(path, bytes);
}

}  // namespace tq::stores
