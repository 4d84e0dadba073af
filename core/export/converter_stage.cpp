#include "core/export/converter_stage.hpp"

#include <exception>

#include "core/cut/cut_layer.hpp"
#include "core/export/output_file.hpp"

namespace tq::output {

namespace {

std::expected<void, ExportError> convert_and_write(ConverterJob job, const ExportConverter& converter) {
  // The sheet's bytes go to the converter, which frees them once it is done with them: a large
  // sheet and its converted file are not held at once.
  auto converted = converter(std::move(job.pdf));
  if (!converted) return std::unexpected(ExportError::write_failed(std::move(converted.error())));
  std::vector<std::uint8_t> bytes = std::move(*converted);
  if (job.cutLayer) {
    auto layered = add_cut_layer_to_pdf(bytes, job.cutLayer->sheetHeightUm, job.cutLayer->spot, job.cutLayer->paths);
    if (!layered) return std::unexpected(ExportError::write_failed(layered.error().message()));
    bytes = std::move(*layered);
  }
  if (auto written = write_output_file(job.path, bytes, job.set); !written) {
    return std::unexpected(ExportError::write_failed(std::move(written.error())));
  }
  return {};
}

}  // namespace

std::expected<void, ExportError> run_converter_stage(ConverterReceiver receiver, const ExportConverter& converter) {
  std::expected<void, ExportError> result;
  try {
    while (auto job = receiver.receive()) {
      result = convert_and_write(std::move(*job), converter);
      if (!result) break;
    }
  } catch (...) {
    result = std::unexpected(ExportError::write_failed("converter stage panicked"));
  }
  receiver.close();  // later sends fail at once
  return result;
}

}  // namespace tq::output
