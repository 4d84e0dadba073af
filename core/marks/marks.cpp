/*
 * Turns the export options and one sheet into the data that the renderers draw. build_sheet_marks
 * returns early when no decoration is requested and otherwise fills each part under its own
 * condition. Captions take two steps: a map gathers the corner of each group, then the labels are
 * made from it.
 */
#include "core/marks/marks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/file_name.hpp"
#include "core/text/utf8.hpp"

namespace tq::output {

namespace {

constexpr std::int64_t kLabelLiftUm = 3500;  // captions stand 3.5 mm above their group

}  // namespace

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The map's key order becomes the label order. Sheet y grows downward, so a group whose top is at
// 2000 µm gets its caption at -1500, above the sheet edge.
std::vector<PieceLabel> collect_piece_labels(const CaptionCorners& corners) {
  std::vector<PieceLabel> labels;
  labels.reserve(corners.size());
  for (const auto& [caption, corner] : corners) {
    labels.push_back(PieceLabel{corner.first, corner.second - kLabelLiftUm, ascii_upper(caption)});
  }
  return labels;
}

PieceQr piece_qr_payload(const ExportOptions& options, const job::Placement& placement) {
  const SheetDecorations& d = options.decorations;
  const auto label = d.labels.find(placement.itemId);
  const std::string piece = label != d.labels.end() ? sanitize_file_name(label->second)
                                                    : std::string(utf8_prefix(placement.itemId, 8));
  return PieceQr{
      fmt::format("TQ:{}:{}:{}", sanitize_file_name(options.jobName), piece,
                  static_cast<std::uint64_t>(placement.instanceIndex) + 1),
      placement.xUm, placement.yUm, placement.wUm, placement.hUm};
}

std::optional<SheetMarks> build_sheet_marks(const ExportOptions& options, const job::Sheet& sheet) {
  const SheetDecorations& d = options.decorations;
  // Labels alone already count as a request, although captions are collected only when group
  // boundaries exist.
  if (d.labels.empty() && !d.marks && !d.qr && !d.pieceQr && !d.fotoba && !d.barcode && d.groupBoundariesUm.empty()) {
    return std::nullopt;
  }
  const auto on_sheet = [&](const job::Placement& p) { return p.sheetIndex == sheet.index; };
  const std::uint64_t number = static_cast<std::uint64_t>(sheet.index) + 1;

  SheetMarks marks;
  if (!d.groupBoundariesUm.empty()) {
    CaptionCorners corners;
    for (const auto& p : options.placements) {
      if (!on_sheet(p)) continue;
      const auto label = d.labels.find(p.itemId);
      if (label == d.labels.end()) continue;
      // The first placement seeds the corner and later ones can only lower it. The minima may come
      // from different pieces: (10, 50) and (30, 20) give (10, 20).
      auto [it, fresh] = corners.try_emplace(label->second, p.xUm, p.yUm);
      if (!fresh) {
        it->second.first = std::min(it->second.first, p.xUm);
        it->second.second = std::min(it->second.second, p.yUm);
      }
    }
    marks.labels = collect_piece_labels(corners);
  }
  if (d.pieceQr) {
    for (const auto& p : options.placements) {
      if (on_sheet(p)) marks.pieceQrs.push_back(piece_qr_payload(options, p));
    }
  }
  if (d.marks) {
    // Integer division drops the fraction of a millimetre: 1234567 µm prints as 1234.
    marks.header = fmt::format("{} {}X{}MM", ascii_upper(options.jobName), sheet.widthUm / 1000,
                               sheet.heightUm / 1000);
    marks.counter = std::pair{sheet.index + 1, static_cast<std::uint32_t>(options.sheets.size())};
  }
  if (d.qr) marks.qr = fmt::format("TQ:{}:{}", sanitize_file_name(options.jobName), number);
  marks.groupBoundariesUm = d.groupBoundariesUm;
  if (d.barcode) {
    std::string name = sanitize_file_name(options.jobName);
    // The Code 39 table has no underscore. A sanitized name my_job on sheet index 0 becomes
    // TQ-MY-JOB-1.
    std::replace(name.begin(), name.end(), '_', '-');
    marks.barcode = ascii_upper(fmt::format("TQ-{}-{}", name, number));
  }
  marks.marks = d.marks;
  marks.fotoba = d.fotoba;
  marks.style = d.marksStyle;
  return marks;
}

}  // namespace tq::output
