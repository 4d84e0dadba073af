#include "app/commands/system.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/shell/opener.hpp"
#include "core/json/json.hpp"

namespace tq::app {
namespace fs = std::filesystem;

payloads::SystemInfo system_info(App& app) {
  payloads::SystemInfo info;
  info.appVersion = app.config().version;
  struct utsname u {};
  if (::uname(&u) == 0) {
    info.os = u.sysname;
    std::transform(info.os.begin(), info.os.end(), info.os.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    info.arch = u.machine;
  }
  if (app.config().webview_version) info.webview = app.config().webview_version();
  return info;
}

std::expected<void, std::string> publish_job_status(AppState& state, json::Value status) {
  if (json::to_compact(status).size() > kMaxJobStatusBytes) return std::unexpected(std::string("status snapshot too large"));
  *state.job_status.lock() = std::move(status);
  return {};
}

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::expected<void, std::string> open_docs(App& app, const std::string& page) {
  if (page != "order-api") return std::unexpected(fmt::format("unknown documentation page: {}", page));
  const fs::path relative = "resources/docs/order-api.html";
  fs::path found;
  if (!app.resources_dir().empty() && is_file(app.resources_dir() / relative)) found = app.resources_dir() / relative;
#ifdef TESSARAN_DEV_SOURCE_DIR
  if (found.empty() && is_file(fs::path(TESSARAN_DEV_SOURCE_DIR) / relative)) {
    found = fs::path(TESSARAN_DEV_SOURCE_DIR) / relative;
  }
#endif
  if (found.empty()) return std::unexpected(fmt::format("documentation not found: {}", relative.string()));
  std::error_code ec;
  const fs::path absolute = fs::absolute(found, ec);
  return open_uri(file_uri(ec ? found : absolute));
}

}  // namespace tq::app
