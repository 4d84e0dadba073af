#pragma once
// One cut line of a sheet: the record the cut paths, the cut files and the cut layer pass around.

#include <cstdint>
#include <utility>
#include <vector>

namespace tq::output {

/// One closed cut line on the sheet, in µm from the sheet's top-left corner (y downwards); the
/// last point joins the first, which is not repeated.
struct CutPath {
  std::vector<std::pair<std::int64_t, std::int64_t>> points;
  bool operator==(const CutPath&) const = default;
};

}  // namespace tq::output
