#pragma once
// The hand-off of finished work to the webhooks: the one call every producer makes (the export of
// the open job, the batch export, later the hot folders). It returns at once and never fails;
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

/// A finished batch export ("batch.completed").
struct BatchCompleted {
  std::uint64_t jobs = 0;
  std::uint64_t failed = 0;  // jobs whose result is not ok
  std::uint64_t files = 0;   // files written by all jobs
  std::string outDir;
};

/// Hands the finished export to the webhooks: posted when the setting `webhookUrl`, trimmed,
/// begins with "http"; dropped otherwise.
void hand_off_webhook(App& app, ExportCompleted done);
/// The same for a finished batch.
void hand_off_webhook(App& app, BatchCompleted done);

}  // namespace tq::app
