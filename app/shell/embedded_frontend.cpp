#include "app/shell/embedded_frontend.hpp"

#include <algorithm>
#include <string>

#include "app/shell/asset_scope.hpp"
#include "app/shell/embedded_table.hpp"

namespace tq::app {

std::optional<EmbeddedFile> find_embedded_file(std::string_view path) {
  std::string key;
  if (path.empty() || path == "/") {
    key = "/index.html";
  } else if (path.front() != '/') {
    key = "/" + std::string(path);
  } else {
    key = path;
  }
  const auto& table = embedded::kTable;
  const auto it = std::ranges::lower_bound(table, std::string_view(key), {}, &embedded::Entry::path);
  if (it == table.end() || it->path != key) return std::nullopt;
  return EmbeddedFile{mime_for_path(it->path),
                      std::span<const std::uint8_t>(it->begin, static_cast<std::size_t>(it->end - it->begin))};
}

std::vector<std::string_view> embedded_file_paths() {
  std::vector<std::string_view> out;
  out.reserve(embedded::kTable.size());
  for (const auto& e : embedded::kTable) out.push_back(e.path);
  return out;
}

}  // namespace tq::app
