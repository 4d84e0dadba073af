#pragma once
// Group opacity folded into paint opacity, before the SVG renderer reads a document. The renderer
// draws every element that has an `opacity` below 1 into a layer of the whole canvas and blends the
// layer back (at 300 dpi on A3 that is 70 MB cleared and blended per element). Where painting the
// element once gives the same pixels, the document is rewritten that way:
// - a shape (rect, circle, ellipse, line, polyline, polygon, path) with no child elements whose
//   computed paint is a fill only or a stroke only, of a solid colour (#rgb, #rrggbb, black,
//   white) at full fill or stroke opacity, with no filter, mask, clip-path, marker or blend mode,
//   outside defs, symbols, patterns, markers, masks and clip paths and not referenced from
//   anywhere (a `use` would give it other inherited paint), gets a fill or stroke opacity and
//   colour chosen so that inside the shape the renderer's 8-bit arithmetic gives the layer's
//   pixels exactly; on the anti-aliased edge the two roads round the coverage in another order,
//   within 1 in each channel;
// - a group that holds only such a shape (through any number of such groups) and has no filter,
//   mask, clip-path or blend mode gives its opacity to the shape the same way.
// A paint opacity below 1 or a gradient keeps the layer: the renderer rounds it once more.
// Anything the rewrite cannot judge for sure keeps the document as it is: style sheets (`style`
// elements, xml-stylesheet instructions), style attributes with comments, escapes, quotes or
// `!important`, entity references on the elements concerned, external entity declarations, values
// it does not parse. The document is read by libxml2 (the renderer's own XML reader) with no
// network, no external DTD or entity and no entity expansion; what it writes back keeps every
// entity reference and declaration as it was, so the renderer's own limits apply unchanged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tq::import {

/// The document with every foldable opacity folded, or nothing when no opacity could be folded (or
/// the document is not one the rewrite reads: it is then left to the renderer, which reports its
/// own fault).
std::optional<std::string> fold_svg_opacity(std::span<const std::uint8_t> bytes);

}  // namespace tq::import
