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

std::string grew_while_read(const std::filesystem::path& path) {
  return fmt::format("{}the file grew while it was read", path_prefix(path));
}

/// Reads until `bytes` is full or the file ends; the count read, or the failure's text.
template <class Buffer>
std::expected<std::size_t, std::string> read_into(int fd, Buffer& bytes, std::size_t used) {
  while (used < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + used, std::min<std::size_t>(bytes.size() - used, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

/// Whether the file goes on past where it was read to.
std::expected<bool, std::string> has_more(int fd) {
  for (;;) {
    char probe = 0;
    const ssize_t n = ::read(fd, &probe, 1);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return std::unexpected(error_text(errno));
  }
}

template <class Buffer>
std::expected<Buffer, std::string> read_whole(const std::filesystem::path& path, ReadLimit limit) {
  auto file = open_user_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size > limit.bytes) return std::unexpected(std::string(limit.refusal));
  const int fd = file->fd.get();
  try {
    if (file->size > 0) {
      // One buffer of the size stated at the opening, filled once; a file that has more by then
      // is refused, never followed.
      Buffer bytes(static_cast<std::size_t>(file->size), typename Buffer::value_type{});
      auto used = read_into(fd, bytes, 0);
      if (!used) return std::unexpected(std::move(used.error()));
      if (*used == bytes.size()) {
        auto more = has_more(fd);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) return std::unexpected(grew_while_read(path));
      }
      bytes.resize(*used);
      return bytes;
    }
    // A file that states no size (as those of /proc) is read to its end in steps of a fixed size,
    // up to one byte past the limit (which refuses it).
    constexpr std::uint64_t kStep = std::uint64_t{1} << 16;
    Buffer bytes;
    std::size_t used = 0;
    for (;;) {
      const std::uint64_t room = limit.bytes - used;
      bytes.resize(used + static_cast<std::size_t>(room < kStep ? room + 1 : kStep));
      auto now = read_into(fd, bytes, used);
      if (!now) return std::unexpected(std::move(now.error()));
      const bool full = *now == bytes.size();
      used = *now;
      if (used > limit.bytes) return std::unexpected(std::string(limit.refusal));
      if (!full) break;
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
