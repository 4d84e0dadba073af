/*
 * Picks the form in which an artwork goes into a print PDF and falls back to its decoded raster
 * when the preferred form cannot be used. The record and the caller's rule first settle a kind,
 * and only then are the source bytes checked against it. JPEG and TIFF problems end in the raster,
 * while PDF and SVG problems pass through a helper that decides between an error and the raster.
 * The functions keep no state between calls.
 */
#include "core/import/embed_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/import/svg.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "core/raster_formats/raster_probe.hpp"

namespace tq::import {
namespace {

/// What an artwork is embedded as, before its bytes are looked at.
enum class Kind : std::uint8_t { Raster, Jpeg, Tiff, Pdf, Svg, OtherVector };

// Under VectorRequired a PDF or SVG record not marked vector ends as Raster, so its source bytes
// are never consulted; under the other two rules the same record is Pdf or Svg whatever `isVector`
// says.
Kind kind_of(const job::Artwork& a, SourceRule rule) {
  if (rule == SourceRule::VectorRequired && a.isVector) {
    if (a.sourceType == job::SourceType::Pdf) return Kind::Pdf;
    if (a.sourceType == job::SourceType::Svg) return Kind::Svg;
    return Kind::OtherVector;
  }
  switch (a.sourceType) {
    case job::SourceType::Jpg: return Kind::Jpeg;
    case job::SourceType::Tiff: return Kind::Tiff;
    case job::SourceType::Svg: return rule == SourceRule::VectorRequired ? Kind::Raster : Kind::Svg;
    case job::SourceType::Pdf: return rule == SourceRule::VectorRequired ? Kind::Raster : Kind::Pdf;
    case job::SourceType::Png: break;
  }
  return Kind::Raster;
}

/// The bytes of a PDF or SVG source, null when the raster stands in for it, or the failure the rule
/// makes of a missing or unreadable one.
std::expected<image::SharedBytes, std::string> vector_bytes(const job::Artwork& a, const FoundSource& found, Kind kind,
                                                            SourceRule rule) {
  const bool required = rule == SourceRule::VectorRequired;
  if (!found) {
    // An unreadable PDF under SvgRequired is not an error: it gives null, and the raster is
    // printed.
    if (required || (rule == SourceRule::SvgRequired && kind == Kind::Svg)) return std::unexpected(found.error());
    return nullptr;
  }
  if (!*found && required) {
    return std::unexpected(fmt::format("sorgente vettoriale mancante per '{}': reimporta {}", a.name,
                                       kind == Kind::Pdf ? "il PDF" : "l'SVG"));
  }
  return *found;
}

}  // namespace

// Empty or all-blank input gives false, and so does gzip data, whose first byte is 0x1F.
bool looks_like_svg_text(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r') continue;
    return b == '<';
  }
  return false;
}

std::optional<output::SourceCrop> source_crop(const job::Artwork& a) {
  if (!a.transparentBoundsUm) return std::nullopt;
  // The floor of 1 keeps a zero or negative size from dividing by zero. Bounds starting at x 10000
  // in a width of 50000 give 0.2, a fraction that holds whatever the resolution of the source.
  const double w = static_cast<double>(std::max<std::int64_t>(a.physicalWUm, 1));
  const double h = static_cast<double>(std::max<std::int64_t>(a.physicalHUm, 1));
  const job::RectUm& r = *a.transparentBoundsUm;
  return output::SourceCrop{static_cast<double>(r.x) / w, static_cast<double>(r.y) / h, static_cast<double>(r.w) / w,
                            static_cast<double>(r.h) / h};
}

std::expected<output::ItemSource, std::string> choose_embed_source(const job::Artwork& a, const FoundSource& found,
                                                                   const image::SharedRgba& raster, SourceRule rule) {
  // Carries no crop because the raster already shows only the bounds; a crop here would cut it
  // twice.
  const output::ItemSource standIn{std::nullopt, output::RgbaSource{raster}};
  // A raster's own file that is missing or unreadable is never a failure: the raster is there.
  const image::SharedBytes bytes = found ? *found : nullptr;
  switch (kind_of(a, rule)) {
    case Kind::Raster: return standIn;
    case Kind::Jpeg:
      // Embedded as it is only when it decodes whole: a file cut short would print grey or nothing.
      if (bytes && output::probe_jpeg(*bytes) && jpeg_decodes_whole(*bytes)) return output::ItemSource{source_crop(a), output::JpegSource{bytes}};
      return standIn;
    case Kind::Tiff:
      if (bytes && a.colorMode == job::ColorMode::Cmyk) return output::ItemSource{source_crop(a), output::TiffSource{bytes}};
      return standIn;
    case Kind::Pdf: {
      auto pdf = vector_bytes(a, found, Kind::Pdf, rule);
      // Two layers are tested in turn: the expected holds an error to hand on, then the pointer
      // inside may be null, which means the raster.
      if (!pdf) return std::unexpected(std::move(pdf.error()));
      if (!*pdf) return standIn;
      return output::ItemSource{source_crop(a), output::PdfSource{std::move(*pdf), a.sourcePage.value_or(1), a.name}};
    }
    case Kind::Svg: {
      auto svg = vector_bytes(a, found, Kind::Svg, rule);
      if (!svg) return std::unexpected(std::move(svg.error()));
      if (!*svg) return standIn;
      // SvgRequired skips this test because its input may be compressed, which does not begin with
      // '<'; the converter then decides.
      if (rule != SourceRule::SvgRequired && !looks_like_svg_text(**svg)) return standIn;
      auto pdf = svg_to_pdf(**svg);
      if (!pdf) {
        const std::string why = import_error_message(pdf.error());
        if (rule == SourceRule::VectorRequired) return std::unexpected(fmt::format("conversione SVG '{}' fallita: {}", a.name, why));
        if (rule == SourceRule::SvgRequired) return std::unexpected(fmt::format("conversione SVG fallita: {}", why));
        return standIn;
      }
      auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*pdf));
      return output::ItemSource{source_crop(a), output::PdfSource{std::move(shared), 1, a.name}};
    }
    case Kind::OtherVector: return std::unexpected(fmt::format("'{}': tipo vettoriale sconosciuto", a.name));
  }
  // Each Kind returns inside the switch, so only a value outside the enumeration gets here.
  return standIn;
}

}  // namespace tq::import
