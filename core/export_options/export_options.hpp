#pragma once
// What one export or preview of a nested job asks for: its sheets and placements, the cut, marks,
// density-bar and preview settings and the registration style. The record every sheet-output
// folder (pdf, raster, marks, cut, export) reads; its JSON form is in json_forms.hpp. Knows job
// records only; nothing of PDF, rasters or files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

/// What a sheet carries beside its pieces: the registration marks and their style, the Fotoba
/// lines, the barcode, the sheet's and the pieces' QR codes, the piece labels, the lines between
/// groups and the density bars. Every request that draws sheets holds one; their JSON forms list
/// its fields among their own.
struct SheetDecorations {
  bool marks = false;
  RegMarkStyle marksStyle = RegMarkStyle::Crosshair;
  bool fotoba = false;
  bool barcode = false;
  bool qr = false;
  bool pieceQr = false;
  std::map<std::string, std::string> labels;  // item id -> label
  std::vector<std::int64_t> groupBoundariesUm;
  std::optional<std::int64_t> densityBarsUm;  // none: no density bars
  std::int64_t densityBarsOffsetUm = 0;
  bool operator==(const SheetDecorations&) const = default;
};

/// Everything an export needs besides the artwork data.
struct ExportOptions {
  std::string jobName;
  std::string presetName;
  std::vector<job::Sheet> sheets;
  std::vector<job::Placement> placements;
  std::vector<job::UnplacedItem> unplaced;
  std::optional<std::string> cutSpot;
  bool cutContour = false;
  bool cutHoles = false;
  std::map<std::string, std::int64_t> itemBleedUm;
  image::SharedBytes printerProfile;  // null: none
  std::uint32_t exportDpi = 300;
  bool cutDxf = false;
  bool cutPlt = false;
  bool cutInPdf = false;
  bool preview = false;
  SheetDecorations decorations;
  /// Item id -> the item's unrotated size in um (the box of one copy before any rotation), for the
  /// items whose size the caller knows; optional. The traced cut contours use it for pieces placed
  /// at a free angle, whose placed box alone cannot tell the piece's proportions near 45 degrees.
  /// An item without an entry has its size read from its placed box and its raster's aspect.
  std::map<std::string, job::BoxSize> itemSizeUm;
  /// Whether the export's files may replace files of the same names in the folder: an export whose
  /// name the operator chose, told that files of that name are there. Otherwise (names reserved
  /// for the export, by a batch or a hot folder) a file of one of its names stops the export, and
  /// nothing of it appears.
  bool replacesFiles = false;
};

}  // namespace tq::output
