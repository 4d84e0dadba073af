#pragma once
// The two-stage export: sheets rendered one after the other on the calling thread, each finished
// PDF handed through a zero-capacity channel to the converter stage on a second thread, which
// converts it, adds the cut layer and writes it. The stage's error wins over the rendering side's.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/contour/placement_contour.hpp"
#include "core/export/converter_channel.hpp"
#include "core/export/export_records.hpp"
#include "core/export_options/export_error.hpp"

namespace tq::output {

class ExportAhead;

/// Renders every sheet with `export_sheet` in converter mode and returns the written paths once
/// the stage has written the last PDF. An exception on the stage thread becomes "converter stage
/// panicked"; a stage that cannot be started fails the export before anything is written. With
/// `ahead`, each sheet takes its images from it (made for these options and sources).
std::expected<std::vector<std::string>, ExportError> run_export_pipeline(
    const ExportOptions& options, const ItemRasters& rasters, const ItemSources& sources,
    const contour::ContourMap& contours, const std::string& folder, const ExportProgressSink& progress,
    std::uint64_t total, const ExportConverter& converter, ExportAhead* ahead = nullptr);

/// Offers the job to the stage and waits until it takes it; "converter stage stopped" when the
/// stage has already ended (the job is dropped).
std::expected<void, ExportError> send_to_converter(ConverterSender& sender, ConverterJob job);

}  // namespace tq::output
