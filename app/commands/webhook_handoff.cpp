/*
 * Turns each kind of finished work into its webhook payload and passes it to send_webhook, with no
 * checks of its own.
 */
#include "app/commands/webhook_handoff.hpp"

#include <utility>

#include "app/automation/app_hooks.hpp"
#include "app/automation/webhooks/webhook.hpp"

namespace tq::app {

// Taken by value, so the strings and the file list are moved on.
void hand_off_webhook(App& app, ExportCompleted done) {
  automation::ExportCompletedPayload payload;
  payload.files = std::move(done.files);
  payload.jobName = std::move(done.jobName);
  payload.presetName = std::move(done.presetName);
  payload.sheets = done.sheets;
  automation::send_webhook(app, std::move(payload));
}

void hand_off_webhook(App& app, BatchCompleted done) {
  automation::BatchCompletedPayload payload;
  payload.failed = done.failed;
  // A count here, whereas the export hands over the list of names.
  payload.files = done.files;
  payload.jobs = done.jobs;
  payload.outDir = std::move(done.outDir);
  automation::send_webhook(app, std::move(payload));
}

}  // namespace tq::app
