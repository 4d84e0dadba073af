#pragma once
// The print PDF of one sheet: a one-page document of the sheet's size in which every placed copy
// draws its item's artwork (embedded once per item as an image or a form XObject), followed by
// the density bars, the printer marks and, when this file is final, the cut layer; a printer ICC
// profile becomes the document's output intent. Builds bytes only; writes no file.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <tbb/task_arena.h>

#include "core/image/rgba_image.hpp"
#include "core/job/item_size.hpp"
#include "core/job/records.hpp"
#include "core/output/export_records.hpp"
#include "core/output/marks.hpp"
#include "core/output/pdf.hpp"
#include "core/output/pdf_source_error.hpp"
#include "core/output/raster_embed.hpp"

namespace tq::output {

/// The images of a sheet's raster items made ahead of its PDF, by item id: each prepared image or
/// the failure of its source. PDF pages are not among them; they are imported with the document.
using PreparedImages = std::unordered_map<std::string, std::expected<PreparedImage, PdfSourceError>>;

/// What the page content needs of an item: its resource name, whether it is a form (a PDF page)
/// and the form's size in points, and its aspect ratio.
struct SheetItemShape {
  std::string name;
  bool form = false;
  double formWidth = 0;
  double formHeight = 0;
  double aspect = 1;
  bool operator==(const SheetItemShape&) const = default;
};

/// A sheet's page content made ahead of its document, compressed as the document's compression
/// pass would, with the item shapes it was drawn for.
struct SheetContent {
  std::map<std::string, SheetItemShape> shapes;
  pdf::Stream stream;
};

/// Everything one sheet PDF needs; the placements and sources are the caller's, read in place.
struct SheetPdfInput {
  std::optional<std::int64_t> densityBarsUm;  // none: no density bars
  std::int64_t densityBarsOffsetUm = 0;
  std::optional<SheetMarks> marks;               // none: no marks
  std::span<const job::Placement* const> placements;  // this sheet's copies, in export order
  const ItemSources* sources = nullptr;              // item id -> embeddable source
  // Item id -> the item's unrotated size, for the items whose size is known: a copy at a free
  // angle of an item stretched out of its artwork's proportions is drawn at that size.
  const std::map<std::string, job::BoxSize>* itemSizeUm = nullptr;
  std::int64_t sheetWidthUm = 0;
  std::int64_t sheetHeightUm = 0;
  std::optional<std::string> cutSpot;  // spot name, only when the cut layer belongs in the PDF
  std::span<const CutPath> cutPaths;   // the sheet's cut paths, with `cutSpot`
  image::SharedBytes printerProfile;   // null: no output intent
  bool cutLayerInPdf = false;          // true when no converter stage follows
  PreparedImages* prepared = nullptr;  // the images made beforehand (taken from it), or null
  // The page content made beforehand (`prepare_sheet_content` of the same input; its stream is
  // taken when the items turn out to have the shapes it was drawn for), or null.
  SheetContent* content = nullptr;
  const pdf::SaveSink* sink = nullptr;  // when given, the file's bytes go there and none are returned
};

/// Prepares the images of the raster items the placements draw (each distinct item once, in the
/// order they first appear, up to the first item without a source) on the shared thread pool, a
/// few large planes at a time. The result serves `write_sheet_pdf` with the same placements and
/// sources; the document does not depend on whether the images were made here or there.
PreparedImages prepare_sheet_images(std::span<const job::Placement* const> placements, const ItemSources* sources);

/// The page content of the sheet, made ahead of its images: the item shapes come from the sources
/// (the raster sizes, PDF pages imported into a scratch document). Fails where the shapes cannot be
/// known this way; the document then makes its content itself.
std::expected<SheetContent, SheetPdfError> prepare_sheet_content(const SheetPdfInput& input);

/// The images of several sheets prepared the same way, sheet after sheet in one window: the items
/// of later sheets start as soon as the earlier ones leave room, and an image counts against the
/// window with its compressed size until its sheet is taken. With `in_pieces`, the images keep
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

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

/// Resource name of the marks' font (Helvetica, Type 1), present on every sheet page.
inline constexpr const char* kMarksFontName = "F1";

/// The bytes of the sheet's one-page print PDF, or the first failure in placement order
/// ("no source for item {}", "item {}: {}") or of the PDF writer.
std::expected<std::vector<std::uint8_t>, SheetPdfError> write_sheet_pdf(const SheetPdfInput& input);

}  // namespace tq::output
