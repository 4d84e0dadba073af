#pragma once
// The records that cross sheet output: the options of one export or preview, the item rasters and
// item sources, the caller's callbacks, cut paths and the message that carries a finished sheet to
// its writer. None of them has a JSON form; the core only reads them.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/image/rgba_image.hpp"
#include "core/job/item_size.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// Style of the registration marks, in declaration order.
enum class RegMarkStyle {
  Crosshair,
  Graphtec,
  Summa,
  Roland,
  MimakiType1,
  MimakiType2,
  Icut,
  Crop,
  Silhouette,
  Cricut,
};

/// Everything an export needs besides the artwork data.
struct ExportOptions {
  std::string jobName;
  std::string presetName;
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  std::vector<job::UnplacedItem> unplaced;
  std::vector<std::int64_t> groupBoundariesUm;
  std::optional<std::string> cutSpot;
  bool cutContour = false;
  bool cutHoles = false;
  std::map<std::string, std::int64_t> itemBleedUm;
  std::map<std::string, std::string> labels;
  image::SharedBytes printerProfile;  // null: none
  std::optional<std::int64_t> densityBarsUm;
  std::int64_t densityBarsOffsetUm = 0;
  std::uint32_t exportDpi = 300;
  bool cutDxf = false;
  bool cutPlt = false;
  bool cutInPdf = false;
  bool marks = false;
  bool fotoba = false;
  bool barcode = false;
  bool qr = false;
  bool pieceQr = false;
  bool preview = false;
  RegMarkStyle marksStyle = RegMarkStyle::Crosshair;
  /// Item id -> the item's unrotated size in um (the box of one copy before any rotation), for the
  /// items whose size the caller knows; optional. The traced cut contours use it for pieces placed
  /// at a free angle, whose placed box alone cannot tell the piece's proportions near 45 degrees.
  /// An item without an entry has its size read from its placed box and its raster's aspect.
  std::map<std::string, job::BoxSize> itemSizeUm;
};

/// The part of a source an item shows, as fractions of the source's full width and height.
struct SourceCrop {
  double x0 = 0.0;
  double y0 = 0.0;
  double fw = 1.0;
  double fh = 1.0;
  bool operator==(const SourceCrop&) const = default;
};

struct PdfSource {
  image::SharedBytes bytes;
  std::uint32_t page = 1;  // counted from 1
};
struct JpegSource {
  image::SharedBytes bytes;
};
struct TiffSource {
  image::SharedBytes bytes;
};
struct RgbaSource {
  image::SharedRgba raster;
};

/// The embeddable source of one item.
using ArtworkSource = std::variant<PdfSource, JpegSource, TiffSource, RgbaSource>;

struct ItemSource {
  std::optional<SourceCrop> crop;
  ArtworkSource source;
};

/// Item id -> the item's RGBA raster at export resolution.
using ItemRasters = std::map<std::string, image::SharedRgba>;
/// Item id -> what the print PDF embeds for the item.
using ItemSources = std::map<std::string, ItemSource>;

/// Optional colour conversion of one finished sheet PDF: the converted bytes or an error text.
/// Callable from another thread; an empty function means no conversion.
using ExportConverter =
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::vector<std::uint8_t>& pdf)>;

/// Progress callback (done, total); always called on the exporting thread.
using ExportProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

/// One closed cut line on the sheet, in µm from the sheet's top-left corner (y downwards); the
/// last point joins the first, which is not repeated.
struct CutPath {
  std::vector<std::pair<std::int64_t, std::int64_t>> points;
  bool operator==(const CutPath&) const = default;
};

/// What a converted sheet needs to have its cut layer drawn after conversion.
struct CutLayer {
  std::string spot;
  std::vector<CutPath> paths;
  std::int64_t sheetHeightUm = 0;
};

/// One finished sheet on its way to the sheet writer.
struct ConverterJob {
  std::string path;
  std::vector<std::uint8_t> pdf;
  std::optional<CutLayer> cutLayer;
};

/// The failure of writing a PDF document: displayed as "PDF write failed: {}".
struct SheetPdfError {
  std::string text;
  std::string message() const { return "PDF write failed: " + text; }
};

}  // namespace tq::output
