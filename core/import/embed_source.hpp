#pragma once
// The embeddable source of an artwork: which form of it a print PDF embeds (a page of its PDF, its
// SVG converted to a PDF page, its JPEG or CMYK TIFF file as it is, or else its raster) and the
// part of that source the artwork shows. The one rule every road of the export follows (the
// editor's export, a batch of saved jobs, a hot folder's input); the roads differ only in where
// they find the source's bytes and in what they make of a source they cannot embed, which they
// pass as a `SourceRule`. Knows artwork records and source bytes; nothing of files, stores or the
// application's state.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/image/rgba_image.hpp"
#include "core/job/records.hpp"
#include "core/pdf/artwork_source.hpp"

namespace tq::import {

/// What a caller found of an artwork's source: its bytes (null when it has none), or why they could
/// not be read (the text a failing choice gives).
using FoundSource = std::expected<image::SharedBytes, std::string>;

/// What a choice makes of a source it cannot embed. Whatever no rule fails on is printed from the
/// artwork's raster.
enum class SourceRule : std::uint8_t {
  /// The editor's export. Only artworks marked vector are embedded from a PDF page or an SVG, and
  /// theirs must be there: a missing source fails ("sorgente vettoriale mancante per '{name}':
  /// reimporta il PDF" / "... reimporta l'SVG"), an unreadable one with the text found, an SVG
  /// that does not convert with "conversione SVG '{name}' fallita: {error}", a vector artwork of
  /// another kind with "'{name}': tipo vettoriale sconosciuto". SVG bytes that are not SVG text
  /// (a raster kept in the SVG's place) are printed from the raster.
  VectorRequired,
  /// A saved job in a batch: the kind is the artwork's source type alone, and nothing fails.
  RasterStandsIn,
  /// A hot folder's input: the kind is the source type alone; the bytes are the input file itself,
  /// compressed SVG included, so an SVG must be read (else the text found) and convert (else
  /// "conversione SVG fallita: {error}").
  SvgRequired,
};

/// True when the bytes, after ASCII white space (blank, tab, line feed, form feed, carriage
/// return), begin with '<': SVG text rather than a raster of an SVG.
bool looks_like_svg_text(std::span<const std::uint8_t> bytes);

/// The part of an artwork's source that its raster shows: its transparent bounds as fractions of
/// its physical size (each divisor at least 1); none without bounds.
std::optional<output::SourceCrop> source_crop(const job::Artwork& a);

/// The source a print PDF embeds for the artwork: a JPEG whose bytes are one, a CMYK TIFF, a PDF
/// page (`sourcePage`, else the first), an SVG as a one-page PDF, each with `source_crop`;
/// otherwise `raster` whole (no crop). `found` is what the caller found of the source; the rule
/// says which failures are the choice's. Thread-safe; the bytes are shared, not copied.
std::expected<output::ItemSource, std::string> choose_embed_source(const job::Artwork& a, const FoundSource& found,
                                                                   const image::SharedRgba& raster, SourceRule rule);

}  // namespace tq::import
