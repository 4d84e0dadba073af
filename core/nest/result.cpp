// The finishing step shared by every nester: row alignment, the sheet list and the waste.
#include <algorithm>
#include <numeric>

#include "core/nest/arith.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {
namespace {

constexpr std::int64_t kMinTrimmedHeightUm = 100000;

// Moves every unlocked row of one sheet towards the right limit. A placement starts a new row
// only when its top lies at least one row gap below every piece above it, so that two rows, which
// move by different amounts, can never come closer than the gutters.
void align_sheet_rows(std::vector<Placement>& placements, std::vector<std::size_t> onSheet,
                      const NestGeometry& g, job::Align align) {
  std::stable_sort(onSheet.begin(), onSheet.end(), [&](std::size_t a, std::size_t b) {
    return placements[a].yUm < placements[b].yUm;
  });
  auto close_row = [&](std::span<const std::size_t> row) {
    if (row.empty()) return;
    i128 maxRight = 0;
    bool first = true;
    for (std::size_t i : row) {
      const Placement& p = placements[i];
      if (p.locked) return;
      const i128 right = static_cast<i128>(p.xUm) + p.wUm;
      maxRight = first ? right : std::max(maxRight, right);
      first = false;
    }
    const i128 gap = std::max<i128>(0, static_cast<i128>(g.rightLimit) - maxRight);
    const i128 shift = align == job::Align::Center ? gap / 2 : gap;
    for (std::size_t i : row) placements[i].xUm = saturate_i64(placements[i].xUm + shift);
  };
  std::size_t rowStart = 0;
  i128 lowest = 0;
  for (std::size_t k = 0; k < onSheet.size(); ++k) {
    const Placement& p = placements[onSheet[k]];
    if (k > 0 && p.yUm >= lowest + g.gutterY) {
      close_row(std::span(onSheet).subspan(rowStart, k - rowStart));
      rowStart = k;
    }
    const i128 bottom = static_cast<i128>(p.yUm) + p.hUm;
    lowest = k == 0 ? bottom : std::max(lowest, bottom);
  }
  close_row(std::span(onSheet).subspan(rowStart));
}

}  // namespace

i128 total_sheet_area(std::span<const Sheet> sheets) {
  i128 total = 0;
  for (const Sheet& s : sheets) total += static_cast<i128>(s.widthUm) * s.heightUm;
  return total;
}

NestResult build_nest_result(const NestInput& input, std::vector<Placement> placements,
                             std::vector<UnplacedItem> unplaced, std::vector<NestError> errors) {
  const NestGeometry g = resolve_geometry(input);

  // A valid nester output never reaches past this index; anything beyond it (a hand-edited
  // locked placement) is reported instead of listing that many sheets.
  const std::uint64_t maxIndex = kMaxLockedSheetIndex + static_cast<std::uint64_t>(placements.size());
  if (std::any_of(placements.begin(), placements.end(),
                  [&](const Placement& p) { return p.sheetIndex > maxIndex; })) {
    std::vector<Placement> kept;
    kept.reserve(placements.size());
    for (Placement& p : placements) {
      if (p.sheetIndex > maxIndex) {
        unplaced.push_back(UnplacedItem{p.itemId, p.instanceIndex, std::string(kPieceLargerThanSheet)});
      } else {
        kept.push_back(std::move(p));
      }
    }
    placements = std::move(kept);
  }

  if (!unplaced.empty() &&
      std::find(errors.begin(), errors.end(), NestError::PieceLargerThanSheet) == errors.end()) {
    errors.push_back(NestError::PieceLargerThanSheet);
  }

  std::uint64_t sheetCount = 0;
  for (const Placement& p : placements) {
    sheetCount = std::max<std::uint64_t>(sheetCount, std::uint64_t{p.sheetIndex} + 1);
  }

  if (input.align != job::Align::Left && !placements.empty()) {
    std::vector<std::vector<std::size_t>> bySheet(sheetCount);
    for (std::size_t i = 0; i < placements.size(); ++i) bySheet[placements[i].sheetIndex].push_back(i);
    for (auto& onSheet : bySheet) align_sheet_rows(placements, std::move(onSheet), g, input.align);
  }

  std::vector<i128> used(sheetCount, 0);
  std::vector<std::optional<i128>> lowest(sheetCount);
  for (const Placement& p : placements) {
    used[p.sheetIndex] += static_cast<i128>(p.wUm) * p.hUm;
    const i128 bottom = static_cast<i128>(p.yUm) + p.hUm;
    auto& low = lowest[p.sheetIndex];
    low = low ? std::max(*low, bottom) : bottom;
  }

  NestResult result;
  result.sheets.reserve(sheetCount);
  i128 usedTotal = 0;
  for (std::uint64_t i = 0; i < sheetCount; ++i) {
    Sheet s;
    s.index = static_cast<std::uint32_t>(i);
    s.widthUm = input.sheetWidthUm;
    s.usedAreaUm2 = saturate_i64(used[i]);
    usedTotal += s.usedAreaUm2;
    const i128 trimmed = lowest[i].value_or(0) + g.bottom;
    if (g.roll) {
      s.heightUm = saturate_i64(trimmed);
    } else if (input.trimSegments) {
      s.heightUm = saturate_i64(
          std::min<i128>(std::max<i128>(trimmed, kMinTrimmedHeightUm), *input.sheetHeightUm));
    } else {
      s.heightUm = *input.sheetHeightUm;
    }
    result.sheets.push_back(s);
  }
  const i128 total = total_sheet_area(result.sheets);
  // Boxes of pieces turned by free angles may overlap, so their areas can add up past the sheets':
  // the waste stays a fraction from 0 to 1.
  result.wastePct =
      total > 0 ? std::clamp(1.0 - static_cast<double>(usedTotal) / static_cast<double>(total), 0.0, 1.0) : 0.0;
  result.placements = std::move(placements);
  result.unplacedItems = std::move(unplaced);
  result.errors = std::move(errors);
  return result;
}

}  // namespace tq::nest
