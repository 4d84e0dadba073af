#pragma once
// The writers of an export's sheet loop: each sheet written on a thread of its own from what was
// made of it ahead, a few at once, and what the caller sees taken in in sheet order (the paths, the
// progress, the first failure). Serves both roads of the export: the sheet PDFs saved straight into
// their files, two sheets at once, and the PDFs handed to the converter stage, one at a time.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/contour/placement_contour.hpp"
#include "core/export/export.hpp"
#include "core/export/export_ahead.hpp"
#include "core/job/cancel.hpp"

namespace tq::output {

/// What the caller sees is what writing the sheets one after another gives: the paths and the
/// progress (3t + 2, 3t + 3 and, before the next sheet, 3t + 4 after sheet t) in sheet order, and
/// on the first failure (in sheet order) nothing more. The files all go into the sink's set.
class SheetWriters {
 public:
  /// Each sheet's files go where `sink` says (its paths left empty); `at_once` sheets at most are
  /// written at the same time.
  SheetWriters(const ExportOptions& options, const ItemRasters& rasters, const ItemSources& sources,
               const contour::ContourMap& contours, ExportAhead& ahead, SheetSink sink, std::size_t at_once,
               const ExportProgressSink& progress, job::Cancel cancel);
  ~SheetWriters();
  SheetWriters(const SheetWriters&) = delete;
  SheetWriters& operator=(const SheetWriters&) = delete;

  /// Whether a sheet written so far failed: nothing more is to be started.
  bool failed() const { return failed_.has_value() || thrown_ != nullptr; }

  /// Starts writing sheet t from what was made of it (sheets in order, each once).
  void start(std::size_t t, ExportAhead::Sheet made);

  /// Takes in the sheets whose writing has ended, in order, without waiting.
  void settle_ended();

  /// Waits for every sheet started; the paths written, or the first failure (an exception thrown
  /// while writing a sheet is thrown again here).
  std::expected<std::vector<std::string>, ExportError> finish();

 private:
  struct Writer {
    std::size_t t = 0;
    ExportAhead::Sheet made;
    SheetSink sink;
    std::expected<void, ExportError> result;
    std::exception_ptr thrown;
    std::atomic<bool> ended{false};
    std::thread thread;
  };

  void write(Writer& w);
  // The oldest sheet started: waited for, then its paths and progress, or its failure, taken in.
  void settle_first();

  const ExportOptions& options_;
  const ItemRasters& rasters_;
  const ItemSources& sources_;
  const contour::ContourMap& contours_;
  ExportAhead& ahead_;
  SheetSink sink_;
  std::size_t at_once_;
  const ExportProgressSink& progress_;
  job::Cancel cancel_;
  std::deque<std::unique_ptr<Writer>> running_;
  std::vector<std::string> written_;
  std::optional<ExportError> failed_;
  std::exception_ptr thrown_;
};

}  // namespace tq::output
