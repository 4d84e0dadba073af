#pragma once
// The hand-off of finished work to the webhooks: the one call every producer makes (the export of
// the open job, later the batch export and the hot folders). It returns at once and never fails;
// the post itself, its time limit and its failure report belong to the webhook poster of
// app/automation.

#include <cstdint>
#include <string>
#include <vector>

#include "app/state/app.hpp"

namespace tq::app {

/// The finished export of the open job ("export.completed").
struct ExportCompleted {
  std::vector<std::string> files;  // in the order of the reply
  std::string jobName;
  std::string presetName;
  std::uint64_t sheets = 0;
};

/// Hands the finished export to the webhooks: posted when the setting `webhookUrl`, trimmed,
/// begins with "http"; dropped otherwise.
void hand_off_webhook(App& app, ExportCompleted done);

}  // namespace tq::app
