#include "app/commands/webhook_handoff.hpp"

#include <utility>

#include "app/automation/app_hooks.hpp"
#include "app/automation/webhook.hpp"

namespace tq::app {

void hand_off_webhook(App& app, ExportCompleted done) {
  automation::ExportCompletedPayload payload;
  payload.files = std::move(done.files);
  payload.jobName = std::move(done.jobName);
  payload.presetName = std::move(done.presetName);
  payload.sheets = done.sheets;
  automation::send_webhook(app, std::move(payload));
}

}  // namespace tq::app
