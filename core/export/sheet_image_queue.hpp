#pragma once
// The images of an export's sheets, made ahead of their PDFs on the shared thread pool in one
// window of memory: a few large planes at a time, sheet after sheet, each item once however many
// sheets draw it, the sheet to be written next first. Knows images and sheets, not files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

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

}  // namespace tq::output
