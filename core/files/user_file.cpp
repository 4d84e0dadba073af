#include "core/files/user_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace tq::files {

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

namespace {

std::string path_prefix(const std::filesystem::path& path) {
  return fmt::format("{}: ", output::utf8_replacing_invalid(path.string()));
}

std::string not_regular(const std::filesystem::path& path, mode_t mode) {
  return fmt::format("{}not a regular file ({})", path_prefix(path), kind_of(mode));
}

template <class Buffer>
std::expected<Buffer, std::string> read_whole(const std::filesystem::path& path, ReadLimit limit) {
  auto file = open_user_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size > limit.bytes) return std::unexpected(std::string(limit.refusal));
  try {
    // Straight into a buffer of the size stated at the opening; a file that grew since is read
    // on in chunks, up to one byte past the limit (which refuses it).
    Buffer bytes(static_cast<std::size_t>(file->size), typename Buffer::value_type{});
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (used > limit.bytes) return std::unexpected(std::string(limit.refusal));
        const std::uint64_t step = std::max<std::uint64_t>(used / 2, 1 << 16);
        const std::uint64_t room = limit.bytes - used;
        bytes.resize(used + static_cast<std::size_t>(room < step ? room + 1 : step));
      }
      const ssize_t n = ::read(file->fd.get(), bytes.data() + used, std::min<std::size_t>(bytes.size() - used, std::size_t{1} << 30));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(error_text(errno));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(error_text(ENOMEM));
  }
}

}  // namespace

std::expected<UserFile, std::string> open_user_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st{};
  if (!fd) {
    // A socket cannot be opened at all (ENXIO): it is refused as what it is, like the others.
    const int error = errno;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(not_regular(path, st.st_mode));
    return std::unexpected(error_text(error));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path, st.st_mode));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(error_text(errno));
  return UserFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_user_file(const std::filesystem::path& path, ReadLimit limit) {
  return read_whole<std::vector<std::uint8_t>>(path, limit);
}

std::expected<std::string, std::string> read_user_text(const std::filesystem::path& path, ReadLimit limit) {
  return read_whole<std::string>(path, limit);
}

std::string naming_path(const std::filesystem::path& path, std::string_view error) {
  std::string prefix = path_prefix(path);
  if (error.starts_with(prefix)) return std::string(error);
  return prefix.append(error);
}

}  // namespace tq::files
