/*
 * Runs the converter stage on its own thread and passes it finished sheets through a channel. Jobs
 * go in through the writer; the stage's failure comes back through a field that is read only after
 * the thread is joined.
 */
#include "core/export/export_pipeline.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "core/export/converter_stage.hpp"

namespace tq::output {

std::expected<void, ExportError> send_to_converter(ConverterSender& sender, ConverterJob job) {
  if (!sender.send(std::move(job))) return std::unexpected(ExportError::write_failed("converter stage stopped"));
  return {};
}

std::expected<std::unique_ptr<ConverterPipeline>, ExportError> ConverterPipeline::start(
    const ExportConverter& converter) {
  auto channel = make_converter_channel();
  std::unique_ptr<ConverterPipeline> pipeline(new ConverterPipeline(std::move(channel.first)));
  try {
    // The thread keeps a pointer to the error field, which stays valid because the pipeline lives
    // on the heap and joins before its members go.
    pipeline->stage_ = std::jthread([error = &pipeline->stage_error_, &converter, rx = std::move(channel.second)]() mutable {
      try {
        if (auto done = run_converter_stage(std::move(rx), converter); !done) *error = std::move(done.error());
      } catch (...) {
        *error = ExportError::write_failed("converter stage panicked");
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(ExportError::write_failed(std::string("converter stage could not start: ") + e.what()));
  }
  return pipeline;
}

ConverterPipeline::~ConverterPipeline() { (void)finish(); }

SheetWriter ConverterPipeline::writer() {
  return [this](ConverterJob job) { return send_to_converter(sender_, std::move(job)); };
}

std::expected<void, ExportError> ConverterPipeline::finish() {
  // Closing must come before the join, since it is what ends the stage's wait for jobs. A repeated
  // call, as from the destructor, skips the join and reports the same error again.
  sender_.close();
  if (stage_.joinable()) stage_.join();
  if (stage_error_) return std::unexpected(*stage_error_);
  return {};
}

}  // namespace tq::output
