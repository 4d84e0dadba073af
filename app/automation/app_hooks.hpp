#pragma once
// The automation as the application starts and uses it: the order interface started by the setup
// step from the settings, its answers and events through the App's state and emitter, and the
// webhook hand-off of the producers (the export of the open job, batch export, hot-folder jobs).
// This file alone knows both the App and the automation; the automation itself knows no App.

#include "app/automation/order_api.hpp"
#include "app/automation/webhook.hpp"
#include "app/state/app.hpp"

namespace tq::automation {

/// The setup step's start of the order interface: nothing without a settings store or when
/// `apiPort` is 0; otherwise the server, kept in the App's registry for the App's life.
void start_order_api_for(app::App& app);

/// send_webhook with the App's poster (made on first use and kept in its registry).
void send_webhook(app::App& app, WebhookPayload payload);

}  // namespace tq::automation
