#pragma once
// The preset the hot-folder tests and benchmarks nest on (no test framework needed).

#include "core/job/records.hpp"

namespace tq::automation::testing {

/// A 300 mm roll preset with 5 mm margins, exported at 72 dpi so that tests stay quick.
inline job::MaterialPreset small_preset() {
  job::MaterialPreset p;
  p.id = "dtf";
  p.name = "DTF";
  p.widthUm = 300'000;
  p.maxSegmentLengthUm = 1'000'000;
  p.marginUm = 5'000;
  p.gutterUm = 3'000;
  p.exportDpi = 72;
  return p;
}

}  // namespace tq::automation::testing
