#pragma once
// How the rest of the system reads a preset's optional geometry: side
// margins falling back to marginUm, the row gap falling back to gutterUm, an absent sheet length
// meaning an open roll, and the nesting request made from a preset.

#include <cstdint>
#include <vector>

#include "core/job/records.hpp"

namespace tq::job {

struct SideMargins {
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  std::int64_t left = 0;
  bool operator==(const SideMargins&) const = default;
};

/// Each side's own margin, or marginUm where it has none.
SideMargins effective_margins(const MaterialPreset& p);

/// Completes a preset read from an older file, in place: an absent maxSegmentLengthUm takes a
/// present heightUm (which stays), each absent side margin takes marginUm, an absent gutterYUm
/// takes gutterUm.
void fill_preset_fallbacks(MaterialPreset& p);

/// The gap between pieces side by side: gutterUm.
std::int64_t effective_gutter_x(const MaterialPreset& p);
/// The gap between pieces one above the other: gutterYUm, or gutterUm where it is none.
std::int64_t effective_gutter_y(const MaterialPreset& p);

/// No maxSegmentLengthUm: one open roll without a length limit (heightUm is not read).
bool is_open_roll(const MaterialPreset& p);

/// The nesting request the back end makes from a preset: sheet width and length, marginUm, the
/// four side margins and the row gap as the preset gives them (the nester applies the fallbacks,
/// in `nest::resolve_geometry`), gutterUm and trimming. Every other field keeps its default for
/// the caller to set.
NestInput nest_input_from_preset(const MaterialPreset& p, std::vector<Instance> instances);

}  // namespace tq::job
