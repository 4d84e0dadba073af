#pragma once
// The scheduling of an export: what is made ahead of writing each sheet, on the shared thread pool
// (the images of the sheets in one window of memory, the cut paths, the page contents and the
// preview), and in which order, so that the sheet written next waits as little as possible. The
// files written are the same whether a part was made here or when its sheet is written.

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
#include "core/export/sheet_pdf.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// Prepares the images of the raster items the placements draw (each distinct item once, in the
/// order they first appear, up to the first item without a source) on the shared thread pool, a
/// few large planes at a time. The result serves `write_sheet_pdf` with the same placements and
/// sources; the document does not depend on whether the images were made here or there.
PreparedImages prepare_sheet_images(std::span<const job::Placement* const> placements, const ItemSources* sources);

/// The images of several sheets prepared the same way, sheet after sheet in one window: the items
/// of later sheets start as soon as the earlier ones leave room, an item drawn on several sheets is
/// made once (with the first of them) and serves each, and an image counts against the window
/// with its compressed size until the last sheet drawing it is taken. With `in_pieces`, the images keep
/// their compressed pieces apart until they are written. With an `urgent` arena (of a higher
/// priority), the items of the sheet to be taken next run there. The window holds five thirds of
/// the largest item's working bytes (at least 40 MiB) unless `window_bytes` says otherwise.
/// Waits for its work when destroyed.
class SheetImageQueue {
 public:
  SheetImageQueue(std::vector<std::vector<const job::Placement*>> sheets, const ItemSources* sources,
                  bool in_pieces, tbb::task_arena* urgent, std::uint64_t window_bytes = 0);
  ~SheetImageQueue();
  SheetImageQueue(const SheetImageQueue&) = delete;
  SheetImageQueue& operator=(const SheetImageQueue&) = delete;

  /// The images of sheet t, t counting up from 0, each sheet taken once.
  PreparedImages take(std::size_t t);

  /// Instead of `take`, for a sheet whose images are taken one by one as they are made: waits
  /// until every item of sheet t is made, running the work meanwhile as `take` does, and makes
  /// the next sheet's items the urgent ones, leaving the images to `take_image`.
  void wait_made(std::size_t t);
  /// The image of item `id` for sheet t as soon as it is made, waited for without running any of
  /// the work (for a thread of its own beside the pool; `wait_made` or the pool's threads make
  /// it). Each sheet takes each of its items once; an item leaves the window when the last sheet
  /// drawing it has taken it. An item that could not be started fails ("out of memory"); one not
  /// made yet once the images are abandoned is "not prepared".
  std::expected<PreparedImage, PdfSourceError> take_image(std::size_t t, const std::string& id);
  /// Ends every wait of `take_image`, now and later, for an item not made yet: for an export that
  /// stops before its images are all made.
  void abandon();

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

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
