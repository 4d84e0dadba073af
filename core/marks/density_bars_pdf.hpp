#pragma once
// The density bars of a sheet's print PDF: a strip of cyan, magenta, yellow, black and white
// patches along the left and the right edge. Appends content operations only; needs no resource.

#include <cstdint>

#include "core/pdf/pdf.hpp"

namespace tq::output {

/// Appends one group ("q" ... "Q") of square patches of side `bar_um`, `offset_um` from the side
/// edges, cycling from the top of each strip; nothing when both strips do not fit the width.
/// A bar below 1 µm counts as 1 µm, a negative offset as 0.
void write_density_bars_pdf(pdf::Content& content, std::int64_t width_um, std::int64_t height_um,
                            std::int64_t bar_um, std::int64_t offset_um);

}  // namespace tq::output
