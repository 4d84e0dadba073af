#include "core/files/fd.hpp"

#include <dirent.h>

#include <algorithm>
#include <system_error>

namespace tq::files {

std::string error_text(int error) { return std::system_category().message(error == 0 ? EIO : error); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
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

std::vector<std::string> names_in(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!wanted || wanted(name)) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace tq::files
