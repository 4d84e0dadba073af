#pragma once
// The records an export passes around: the options, item rasters and item sources it is given (from
// the folders that read them), the caller's callbacks and the message that carries a finished sheet
// to its writer.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cut/cut_layer.hpp"
#include "core/export_options/export_error.hpp"
#include "core/export_options/export_options.hpp"
#include "core/pdf/artwork_source.hpp"
#include "core/raster/placement_raster.hpp"

namespace tq::files {
class FileSet;
}  // namespace tq::files

namespace tq::output {

/// Optional colour conversion of one finished sheet PDF, handed over (the converter may free it
/// once it has no more use for it): the converted bytes or an error text. Callable from another
/// thread; an empty function means no conversion.
using ExportConverter =
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::vector<std::uint8_t>&& pdf)>;

/// Progress callback (done, total); always called on the exporting thread.
using ExportProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

/// One finished sheet on its way to the sheet writer, and the set of files its file goes into
/// (none: it is published on its own).
struct ConverterJob {
  std::string path;
  std::vector<std::uint8_t> pdf;
  std::optional<CutLayer> cutLayer;
  files::FileSet* set = nullptr;
};

/// Where an export hands each finished sheet: written directly or offered to the converter.
using SheetWriter = std::function<std::expected<void, ExportError>(ConverterJob job)>;

}  // namespace tq::output
