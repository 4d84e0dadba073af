#pragma once
// Lengths of the sheet in PDF user space: points = µm × 72 / 25400, computed in double precision.

#include <cstdint>

namespace tq::output {

constexpr double um_to_pt(std::int64_t um) { return static_cast<double>(um) * 72.0 / 25400.0; }
constexpr double mm_to_pt(double mm) { return mm * 72.0 / 25.4; }

}  // namespace tq::output
