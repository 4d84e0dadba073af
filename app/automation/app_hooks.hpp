#pragma once
// The automation as the application starts and uses it: the order interface started by the setup
// step from the settings, its answers and events through the App's state and emitter, and the
// webhook hand-off of the producers (the export of the open job, batch export, hot-folder jobs).
// The hot folders: their services made from the App's stores and events, the watcher started by
// the setup step with the App's timing, and the page's answer to a hot-folder PDF.
// This file alone knows both the App and the automation; the automation itself knows no App.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/hotfolder/hotfolder.hpp"
#include "app/automation/order_api/order_api.hpp"
#include "app/automation/webhooks/webhook.hpp"
#include "app/state/app.hpp"

namespace tq::automation {

/// The setup step's start of the order interface: nothing without a settings store or when
/// `apiPort` is 0; otherwise the server, kept in the App's registry for the App's life.
void start_order_api_for(app::App& app);

/// The App's webhook poster (made on first use and kept in its registry); null without a settings
/// store.
std::shared_ptr<WebhookPoster> webhook_poster_for(app::App& app);

/// send_webhook with the App's poster.
void send_webhook(app::App& app, WebhookPayload payload);

/// The App's hot-folder services (made on first use and kept in its registry): its stores as
/// registered then, its events, its webhook poster.
std::shared_ptr<HotfolderServices> hotfolder_services_for(app::App& app);

/// The setup step's start of the hot-folder watcher, kept in the App's registry (it stops when the
/// App goes); the scan period and re-offer time come from the App's configuration.
void start_hotfolder_watcher_for(app::App& app);

/// hotfolder_process_pdf's checks on the worker ("hotfolder store unavailable", "not a pending
/// hot-folder PDF: {}", "hotfolder not found", "preset store unavailable"); the body it returns
/// settles the input on the blocking pool.
std::expected<std::function<void()>, std::string> hotfolder_process_pdf(app::App& app, std::string hfId,
                                                                        std::string path,
                                                                        std::vector<payloads::PdfPage> pages,
                                                                        std::optional<std::string> error);

}  // namespace tq::automation
