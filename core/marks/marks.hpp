#pragma once
// The printer marks of one sheet as a model: what a sheet carries (registration marks, header,
// counter, sheet and piece QR codes, barcode, group captions and lines, Fotoba bars) and with which
// texts. Drawing belongs to the renderers (marks_pdf for the print PDF, the raster renderer for
// previews); this file knows no geometry beyond the captions' anchors.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/export_options/export_options.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// The caption of one group of pieces: its anchor on the sheet (µm) and the upper-cased text.
struct PieceLabel {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::string text;
  bool operator==(const PieceLabel&) const = default;
};

/// The QR code of one placed piece: its payload and the placement box (µm).
struct PieceQr {
  std::string payload;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool operator==(const PieceQr&) const = default;
};

/// The printer marks of one sheet.
struct SheetMarks {
  std::vector<std::int64_t> groupBoundariesUm;  // the options' list, whole (not filtered by sheet)
  std::vector<PieceLabel> labels;               // ordered by caption text
  std::vector<PieceQr> pieceQrs;                // in placement order
  std::optional<std::string> header;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> counter;  // (sheet number, sheet count)
  std::optional<std::string> qr;                                   // sheet QR payload
  std::optional<std::string> barcode;                              // Code 39 text
  bool marks = false;
  bool fotoba = false;
  RegMarkStyle style = RegMarkStyle::Crosshair;
  bool operator==(const SheetMarks&) const = default;
};

/// Caption text -> (smallest xUm, smallest yUm) of the placements carrying it.
using CaptionCorners = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

/// The marks of one sheet, or nothing when the export asks for no marks of any kind.
std::optional<SheetMarks> build_sheet_marks(const ExportOptions& options, const job::Sheet& sheet);

/// One label per caption in byte order of the captions, 3.5 mm above the group's top.
std::vector<PieceLabel> collect_piece_labels(const CaptionCorners& corners);

/// The QR entry of one placement: "TQ:{job}:{piece}:{copy}" and the placement box.
PieceQr piece_qr_payload(const ExportOptions& options, const job::Placement& placement);

/// ASCII letters a-z turned into A-Z; every other byte unchanged.
std::string ascii_upper(std::string text);

}  // namespace tq::output
