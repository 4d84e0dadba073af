#pragma once
// Text in SVG artwork. No fonts are loaded, so the renderer draws no text: an artwork whose
// drawing holds some prints without it, and the operator is told so at the import. Text counts
// where the drawing would show it: the characters of a `text` element (in its `tspan`, `textPath`,
// `a` and `tref` too) that stands in the drawing, or inside a definition (`defs`, `symbol`,
// `pattern`, `mask`, `clipPath`, `marker`, …) that a reference uses. It does not count in a
// definition nothing refers to, under `display: none`, where it is hidden by `visibility`, as
// white space alone, or in an element of another namespace. Style sheets are not applied: text they
// would hide still counts. Where the document cannot be walked (larger than the walk takes, not
// read by the XML reader, nested too deep, entities that stand for too much) any `text` element
// counts.

#include <cstdint>
#include <span>

namespace tq::import {

/// Whether the plain (not gzip-compressed) SVG document holds text that its drawing would show.
bool svg_holds_text(std::span<const std::uint8_t> bytes);

}  // namespace tq::import
