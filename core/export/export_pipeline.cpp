#include "core/export/export_pipeline.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/export/converter_stage.hpp"
#include "core/export/export.hpp"
#include "core/export/export_ahead.hpp"

namespace tq::output {

std::expected<void, ExportError> send_to_converter(ConverterSender& sender, ConverterJob job) {
  if (!sender.send(std::move(job))) return std::unexpected(ExportError::write_failed("converter stage stopped"));
  return {};
}

std::expected<std::vector<std::string>, ExportError> run_export_pipeline(
    const ExportOptions& options, const ItemRasters& rasters, const ItemSources& sources,
    const contour::ContourMap& contours, const std::string& folder, const ExportProgressSink& progress,
    std::uint64_t total, const ExportConverter& converter, ExportAhead* ahead) {
  auto channel = make_converter_channel();
  ConverterSender& sender = channel.first;
  std::optional<ExportError> stage_error;
  std::optional<ExportError> render_error;
  std::vector<std::string> written;
  {
    std::jthread stage;
    try {
      stage = std::jthread([&stage_error, &converter, rx = std::move(channel.second)]() mutable {
        try {
          if (auto done = run_converter_stage(std::move(rx), converter); !done) stage_error = std::move(done.error());
        } catch (...) {
          stage_error = ExportError::write_failed("converter stage panicked");
        }
      });
    } catch (const std::system_error& e) {
      return std::unexpected(ExportError::write_failed(std::string("converter stage could not start: ") + e.what()));
    }
    const SheetWriter writer = [&sender](ConverterJob job) { return send_to_converter(sender, std::move(job)); };
    try {
      for (std::size_t t = 0; t < options.sheets.size(); ++t) {
        if (progress) progress(3 * t + 1, total);
        ExportAhead::Sheet made;
        SheetMadeAhead parts;
        if (ahead) {
          made = ahead->take(t);
          parts = ahead->parts(made);
        }
        auto done = export_sheet(options, options.sheets[t], rasters, sources, contours, folder, written, true, writer,
                                 parts);
        if (!done) {
          render_error = std::move(done.error());
          break;
        }
        if (progress) {
          progress(3 * t + 2, total);
          progress(3 * t + 3, total);
        }
      }
    } catch (const std::bad_alloc&) {
      render_error = ExportError::out_of_memory();
    } catch (const std::exception& e) {
      render_error = ExportError::write_failed(e.what());
    }
    sender.close();  // the stage finishes the job it holds and ends; the thread is joined here
  }
  if (stage_error) return std::unexpected(std::move(*stage_error));
  if (render_error) return std::unexpected(std::move(*render_error));
  return written;
}

}  // namespace tq::output
