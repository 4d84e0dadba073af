#pragma once
// The print PDF of one sheet: a one-page document of the sheet's size in which every placed copy
// draws its item's artwork (embedded once per item as an image or a form XObject), followed by
// the density bars, the printer marks and, when this file is final, the cut layer; a printer ICC
// profile becomes the document's output intent. Builds bytes only; writes no file.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cut/cut_path.hpp"
#include "core/export_options/export_options.hpp"
#include "core/image/rgba_image.hpp"
#include "core/job/item_size.hpp"
#include "core/job/records.hpp"
#include "core/marks/marks.hpp"
#include "core/pdf/artwork_source.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_source_error.hpp"
#include "core/pdf/pdf_write_error.hpp"
#include "core/pdf/raster_embed.hpp"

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
  // In place of `prepared`: each raster item's image as soon as it is made, asked for in the order
  // of the document. With a `sink`, the file then goes out as its items come: each item's objects
  // are written once it is embedded, the rest at the end.
  std::function<std::expected<PreparedImage, PdfSourceError>(const std::string& id)> awaitImage;
  // The page content made beforehand (`prepare_sheet_content` of the same input; its stream is
  // taken when the items turn out to have the shapes it was drawn for), or null.
  SheetContent* content = nullptr;
  const pdf::SaveSink* sink = nullptr;  // when given, the file's bytes go there and none are returned
};

/// The input of an export's sheet: these placements and cut paths (both read in place) and
/// sources, with the marks, density bars and printer profile of the options; the cut layer when
/// the options put it in the PDF, drawn into this file unless `defer_cut_layer`.
SheetPdfInput sheet_pdf_input(const ExportOptions& options, const job::Sheet& sheet,
                              std::span<const job::Placement* const> placements, const ItemSources& sources,
                              std::span<const CutPath> cut_paths, bool defer_cut_layer);

/// The page content of the sheet, made ahead of its images: the item shapes come from the sources
/// (the raster sizes, PDF pages imported into a scratch document). Fails where the shapes cannot be
/// known this way; the document then makes its content itself.
std::expected<SheetContent, SheetPdfError> prepare_sheet_content(const SheetPdfInput& input);

/// One distinct item of the sheet, in the order of first appearance.
struct PendingItem {
  const std::string* id = nullptr;
  const ItemSource* source = nullptr;  // null: the item has no source
};

/// The distinct items of the placements in the order they first appear, up to and including the
/// first one without a source (which fails the sheet: nothing after it is embedded).
std::vector<PendingItem> pending_items(std::span<const job::Placement* const> placements, const ItemSources* sources);

/// Whether the item is drawn from an image (a JPEG, TIFF or RGBA source), not from a PDF page.
bool is_raster(const PendingItem& item);

/// Resource name of the marks' font (Helvetica, Type 1), present on every sheet page.
inline constexpr const char* kMarksFontName = "F1";

/// The bytes of the sheet's one-page print PDF, or the first failure in placement order
/// ("no source for item {}", "item {}: {}") or of the PDF writer.
std::expected<std::vector<std::uint8_t>, SheetPdfError> write_sheet_pdf(const SheetPdfInput& input);

}  // namespace tq::output
