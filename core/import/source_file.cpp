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

std::expected<std::vector<std::uint8_t>, std::string> read_artwork_source(const std::filesystem::path& path) {
  auto bytes = read_source_file(path);
  if (!bytes) {
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
      return std::unexpected(std::string("file not found"));
    }
  }
  return bytes;
}

bool is_valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace tq::import
