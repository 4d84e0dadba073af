#pragma once
// The converter stage of an export: on its own thread it takes finished sheet PDFs from the
// channel, runs the caller's colour conversion, adds the cut layer to the converted PDF when the
// job carries one and writes the file. The first failure ends the stage.

#include <expected>

#include "core/export/converter_channel.hpp"
#include "core/export/export_records.hpp"
#include "core/export_options/export_error.hpp"

namespace tq::output {

/// Handles jobs in the order they arrive until the sending end is closed. The receiver is
/// dropped on return, so a send after a failure fails. An exception escaping the converter
/// ends the stage with "converter stage panicked".
std::expected<void, ExportError> run_converter_stage(ConverterReceiver receiver, const ExportConverter& converter);

}  // namespace tq::output
