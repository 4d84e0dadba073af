/*
 * Wraps the raw calls for writing, reading at an offset and listing a folder, so that callers see
 * one whole result. Failures come back as text, as false or as an empty list. Both listings hand
 * their stream to `names_of`, which filters the names and closes it.
 */
#include "core/files/fd.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <system_error>

namespace tq::files {

std::string error_text(int error) { return std::system_category().message(error == 0 ? EIO : error); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // At most 1 GiB is asked for at once, so the count returned always fits: 2.5 GiB takes at
    // least three calls.
    const ssize_t n = ::write(fd, p, std::min<std::size_t>(left, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

bool read_all_at(int fd, char* into, std::size_t size, std::uint64_t at) {
  std::size_t got = 0;
  while (got < size) {
    // The offset moves with `got`: if 4 of 10 bytes at 100 arrive, the next call asks for 6 at
    // 104. The descriptor's own position is neither used nor moved.
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

std::vector<std::string> names_of(DIR* dir, const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::string> out;
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // An empty `wanted` takes every name, since calling it would throw. The name is copied because
    // the next `readdir` may overwrite the entry.
    if (!wanted || wanted(name)) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::vector<std::string> names_in(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& wanted) {
  return names_of(::opendir(folder.empty() ? "." : folder.c_str()), wanted);
}

std::vector<std::string> names_in(int folderFd, const std::function<bool(std::string_view)>& wanted) {
  // A descriptor of its own: the listing reads from the start and closes only that one.
  const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return {};
  DIR* dir = ::fdopendir(own);
  // Only a successful `fdopendir` takes the descriptor over; then `closedir` in `names_of` closes
  // it.
  if (dir == nullptr) ::close(own);
  return names_of(dir, wanted);
}

}  // namespace tq::files
