#pragma once
// The scheduling of an export: what is made ahead of writing each sheet, on the shared thread pool
// (the images of the sheets in one window of memory, sheet_image_queue.hpp; the cut paths, the page
// contents and the preview), and in which order, so that the sheet written next waits as little as
// possible. The files written are the same whether a part was made here or when its sheet is
// written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <tbb/task_arena.h>

#include "core/contour/placement_contour.hpp"
#include "core/export/export.hpp"
#include "core/export/export_records.hpp"
#include "core/export/sheet_image_queue.hpp"
#include "core/export/sheet_pdf.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// What an export makes ahead of writing its sheets, on the shared thread pool: from construction
/// on, the images of all sheets in one window (`SheetImageQueue`, their compressed pieces kept
/// apart until written) and, when rasters are given, the preview of sheet 0; once the contours are
/// known, each sheet's cut paths, cut file texts and page content. Waits for its work when it is destroyed, so it
/// must not outlive the options, sources, rasters and contours it reads.
class ExportAhead {
 public:
  ExportAhead(const ExportOptions& options, const ItemSources& sources, const ItemRasters* rasters = nullptr);
  ~ExportAhead();
  ExportAhead(const ExportAhead&) = delete;
  ExportAhead& operator=(const ExportAhead&) = delete;

  /// Starts making each sheet's cut paths and page content, once the contours are known.
  void start_contents(const contour::ContourMap& contours, bool defer_cut_layer);

  /// What was made of sheet t, t counting up from 0, each taken once; the preview of sheet 0 is
  /// taken with `preview`.
  struct Sheet {
    PreparedImages images;
    std::optional<SheetContent> content;
    std::optional<std::vector<CutPath>> cutPaths;
    std::optional<CutFileTexts> cutFiles;
    const std::vector<const job::Placement*>* placements = nullptr;  // the sheet's, in export order
    std::optional<std::size_t> streamed;  // taken streamed: the sheet's number, its images to come
  };
  Sheet take(std::size_t t);
  /// `take` for a sheet written while its images are still being made: what was made of it once
  /// its content is, the images to come one by one through `parts` as each is made (each sheet
  /// taken once, this way or the other). `wait_images(t)` then makes them, as `take` would have
  /// before it returned.
  Sheet take_streamed(std::size_t t);
  void wait_images(std::size_t t);
  /// Ends the waits of the sheets taken streamed for images not made yet (they fail): for an
  /// export that stops before its images are all made.
  void abandon_images();
  /// The parts of a taken sheet as `export_sheet` reads them (pointing into `sheet`), with the
  /// preview asked of this.
  SheetMadeAhead parts(Sheet& sheet);
  /// The preview of sheet 0 once it is made (taken from it by `export_sheet`), or null when none is
  /// made here.
  PreviewPng* preview();
  /// Waits until the preview is made (joining in the shared pool's work meanwhile), without taking
  /// it: a thread of its own that asks for it later then need not wait for this one.
  void wait_preview();
  /// The arena of the work the next sheet waits for, of a higher priority than the rest.
  tbb::task_arena& urgent();

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

}  // namespace tq::output
