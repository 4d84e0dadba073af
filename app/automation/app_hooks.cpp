#include "app/automation/app_hooks.hpp"

#include "app/state/app_state.hpp"
#include "app/stores/settings.hpp"
#include "app/stores/stores.hpp"
#include "core/json/json.hpp"

namespace tq::automation {
namespace {

void emit_log(app::App& app, std::string line) { app.events().emit("hotfolder-log", json::to_compact(line)); }

}  // namespace

void start_order_api_for(app::App& app) {
  const auto store = app.state<stores::SettingsStore>();
  if (!store) return;
  const payloads::AppSettings settings = stores::snapshot_settings(*store);
  OrderApiHooks hooks{
      [&app](const std::vector<payloads::OrderLine>& lines) { app.events().emit("api-order", json::to_compact(lines)); },
      [&app]() -> std::optional<json::Value> {
        const auto state = app.state<app::AppState>();
        if (!state) return std::nullopt;
        return *state->job_status.lock();
      },
      [&app](std::string line) { emit_log(app, std::move(line)); },
  };
  auto server = start_order_api({settings.apiPort, settings.apiToken, app.config().version}, std::move(hooks));
  if (server) app.registry().manage(std::shared_ptr<OrderApiServer>(std::move(server)));
}

void send_webhook(app::App& app, WebhookPayload payload) {
  auto poster = app.state<WebhookPoster>();
  if (!poster) {
    const auto store = app.state<stores::SettingsStore>();
    if (!store) return;
    app.registry().manage(std::make_shared<WebhookPoster>(WebhookHooks{
        [store]() -> std::optional<payloads::AppSettings> { return stores::snapshot_settings(*store); },
        [&app](std::string line) { emit_log(app, std::move(line)); }}));
    poster = app.state<WebhookPoster>();
  }
  send_webhook(*poster, std::move(payload));
}

}  // namespace tq::automation
