/*
 * Joins the App to the order interface, the webhooks and the hot folders by wrapping its stores,
 * events and configuration in callbacks and plain values. The poster and the hot-folder services
 * are looked up in the registry first and made only when absent, so the watcher and the PDF
 * answers share one set of claims and locks. Making the services also makes the poster, which
 * needs the settings store registered beforehand. The callbacks hold the App by reference, so it
 * must outlive them.
 */
#include "app/automation/app_hooks.hpp"

#include "app/automation/hotfolder/hotfolder_watcher.hpp"
#include "app/state/app_state.hpp"
#include "app/stores/settings.hpp"
#include "app/stores/stores.hpp"
#include "core/json/json.hpp"

namespace tq::automation {
namespace {

// The line travels as a JSON string, so quotes and line breaks in it are escaped.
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
        // The temporary from lock() lives until the return value is built, so the caller gets a
        // copy.
        return *state->job_status.lock();
      },
      [&app](std::string line) { emit_log(app, std::move(line)); },
  };
  auto server = start_order_api({settings.apiPort, settings.apiToken, app.config().version}, std::move(hooks));
  if (server) app.registry().manage(std::shared_ptr<OrderApiServer>(std::move(server)));
}

std::shared_ptr<WebhookPoster> webhook_poster_for(app::App& app) {
  if (auto poster = app.state<WebhookPoster>()) return poster;
  const auto store = app.state<stores::SettingsStore>();
  if (!store) return nullptr;
  // The hook shares ownership of the store and takes a new snapshot at each call, so later
  // settings changes reach the poster.
  app.registry().manage(std::make_shared<WebhookPoster>(WebhookHooks{
      [store]() -> std::optional<payloads::AppSettings> { return stores::snapshot_settings(*store); },
      [&app](std::string line) { emit_log(app, std::move(line)); }}));
  return app.state<WebhookPoster>();
}

void send_webhook(app::App& app, WebhookPayload payload) {
  // Picks the overload taking a WebhookPoster, so this is no recursion; without a poster the
  // payload is dropped.
  if (const auto poster = webhook_poster_for(app)) send_webhook(*poster, std::move(payload));
}

std::shared_ptr<HotfolderServices> hotfolder_services_for(app::App& app) {
  if (auto made = app.state<HotfolderServices>()) return made;
  auto s = std::make_shared<HotfolderServices>();
  // A store not registered by now stays null in these services, since later calls return the same
  // object.
  s->hotfolders = app.state<stores::HotfolderStore>();
  s->presets = app.state<stores::PresetStore>();
  s->settings = app.state<stores::SettingsStore>();
  s->cancel = app.cancel();
  s->pieceLimit = app.config().nest_piece_limit;
  s->exportFolders = app.export_folders();
  // Set before the services are shared, so no claim is made under other timing.
  s->claims.set_lease_timing(files::LeaseTiming{app.config().station_lease, app.config().station_renew});
  s->emit = [&app](std::string_view event, std::string json) { app.events().emit(event, std::move(json)); };
  // The poster is taken now: the watcher thread never looks into the registry, which goes away
  // while the watcher is being stopped.
  if (auto poster = webhook_poster_for(app)) {
    s->webhook = [poster](WebhookPayload payload) { send_webhook(*poster, std::move(payload)); };
  }
  app.registry().manage(std::move(s));
  return app.state<HotfolderServices>();
}

void start_hotfolder_watcher_for(app::App& app) {
  const auto& config = app.config();
  app.registry().manage(std::make_shared<HotfolderWatcher>(
      hotfolder_services_for(app), WatcherTiming{config.hotfolder_scan_period, config.hotfolder_pdf_reoffer}));
}

std::expected<std::function<void()>, std::string> hotfolder_process_pdf(app::App& app, std::string hfId,
                                                                        std::string path,
                                                                        std::vector<payloads::PdfPage> pages,
                                                                        std::optional<std::string> error) {
  // Checked before the services are made, which would otherwise be kept with a null store.
  if (!app.state<stores::HotfolderStore>()) return std::unexpected(std::string("hotfolder store unavailable"));
  return claim_hotfolder_pdf(hotfolder_services_for(app), std::move(hfId), std::move(path), std::move(pages),
                             std::move(error));
}

}  // namespace tq::automation
