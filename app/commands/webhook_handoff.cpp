#include "app/commands/webhook_handoff.hpp"

#include "app/stores/settings.hpp"
#include "app/stores/stores.hpp"

namespace tq::app {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

/// The setting `webhookUrl` when, trimmed, it begins with "http"; empty otherwise.
std::string webhook_url(App& app) {
  auto settings = app.state<stores::SettingsStore>();
  if (!settings) return {};
  std::string url = stores::snapshot_settings(*settings).webhookUrl;
  while (!url.empty() && is_space(url.back())) url.pop_back();
  std::size_t start = 0;
  while (start < url.size() && is_space(url[start])) ++start;
  url.erase(0, start);
  return url.starts_with("http") ? url : std::string();
}

}  // namespace

void hand_off_webhook(App& app, ExportCompleted done) {
  // The poster of app/automation takes the post from here once it is part of the application;
  // until then a finished export is announced to no one.
  if (webhook_url(app).empty()) return;
  (void)done;
}

}  // namespace tq::app
