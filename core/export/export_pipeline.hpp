#pragma once
// The converter stage of a two-stage export: started on a second thread and fed through a
// zero-capacity channel, it converts each finished sheet PDF, adds the cut layer and writes it. The
// sheets themselves are rendered by the export's one sheet loop (export.cpp), which writes them
// through the pipeline's writer. The stage's error wins over the rendering side's.

#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "core/export/converter_channel.hpp"
#include "core/export/export_records.hpp"
#include "core/export_options/export_error.hpp"

namespace tq::output {

/// The running converter stage of one export. Dropping it closes the channel and waits for the
/// stage to end.
class ConverterPipeline {
 public:
  /// Starts the stage with the caller's converter (read until the stage ends); a stage that
  /// cannot be started fails the export before anything is written.
  static std::expected<std::unique_ptr<ConverterPipeline>, ExportError> start(const ExportConverter& converter);
  ~ConverterPipeline();
  ConverterPipeline(const ConverterPipeline&) = delete;
  ConverterPipeline& operator=(const ConverterPipeline&) = delete;

  /// The sheet writer that offers each sheet to the stage and waits until it takes it.
  SheetWriter writer();
  /// Closes the channel: the stage finishes the job it holds and ends. Its failure, if any (an
  /// exception on the stage thread is "converter stage panicked").
  std::expected<void, ExportError> finish();

 private:
  explicit ConverterPipeline(ConverterSender sender) : sender_(std::move(sender)) {}
  ConverterSender sender_;
  std::optional<ExportError> stage_error_;
  std::jthread stage_;
};

/// Offers the job to the stage and waits until it takes it; "converter stage stopped" when the
/// stage has already ended (the job is dropped).
std::expected<void, ExportError> send_to_converter(ConverterSender& sender, ConverterJob job);

}  // namespace tq::output
