/*
 * Works out how large each copy of a job item is, turns items into numbered copies for nesting,
 * and limits how many a machine may take. Sizes flow from the item and its artwork into
 * item_instances; after nesting, stretched_piece_size goes the other way and recovers an unrotated
 * size from a placed, turned box. Lengths are whole micrometres outside and doubles within the
 * angle calculations.
 */
#include "core/job/item_size.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "core/json/saturating.hpp"

namespace tq::job {

BoxSize visible_size(const Artwork& a) {
  if (a.transparentBoundsUm) return BoxSize{a.transparentBoundsUm->w, a.transparentBoundsUm->h};
  return BoxSize{a.physicalWUm, a.physicalHUm};
}

BoxSize item_size_in_editor(const JobItem& item, const Artwork& artwork) {
  // A target of zero falls back to the artwork here, whereas item_size_in_saved_job takes it as it
  // is.
  if (item.scaleMode == ScaleMode::Explicit && item.targetWUm && item.targetHUm && *item.targetWUm != 0 &&
      *item.targetHUm != 0) {
    return BoxSize{*item.targetWUm, *item.targetHUm};
  }
  return visible_size(artwork);
}

std::optional<BoxSize> item_size_in_saved_job(const JobItem& item, const Artwork* artwork) {
  if (item.targetWUm && item.targetHUm) return BoxSize{*item.targetWUm, *item.targetHUm};
  if (artwork == nullptr) return std::nullopt;
  return visible_size(*artwork);
}

// With 8 GiB, half is 4 GiB, and at 512 bytes each that allows 8388608 pieces. Dividing twice
// cannot overflow, whatever the memory size.
std::uint64_t nest_piece_limit(std::uint64_t memoryBytes) { return memoryBytes / 2 / kNestPieceBytes; }

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which must be caught before the casts make it a huge unsigned
  // number.
  if (pages <= 0 || page <= 0) return std::uint64_t{4} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::expected<void, std::string> check_nest_pieces(std::uint64_t pieces, std::uint64_t limit) {
  if (pieces <= limit) return {};
  return std::unexpected(
      fmt::format("the job has {} pieces to nest, more than the {} this machine's memory holds", pieces, limit));
}

std::vector<Instance> item_instances(const JobItem& item, BoxSize size) {
  return item_instances_with_locked(item, size, {});
}

std::vector<Instance> item_instances_with_locked(const JobItem& item, BoxSize size,
                                                 std::span<const Placement> locked) {
  std::vector<Instance> out;
  // Memory for the full quantity is claimed at once, so check_nest_pieces has to be asked before
  // this call.
  out.reserve(item.quantity);
  for (const Placement& p : locked) {
    if (out.size() >= item.quantity) break;
    if (p.itemId != item.id) continue;
    // The number is the count so far, so numbering stays unbroken across both loops. With quantity
    // 3 and two locked placements, copies 0 and 1 keep their placed boxes and copy 2 gets `size`.
    // Locked placements beyond the quantity are dropped.
    out.push_back(Instance{item.id, static_cast<std::uint32_t>(out.size()), p.wUm, p.hUm, false, p.rotationDeg});
  }
  while (out.size() < item.quantity) {
    out.push_back(Instance{item.id, static_cast<std::uint32_t>(out.size()), size.wUm, size.hUm, item.allowRotate, 0});
  }
  return out;
}

namespace {

std::int64_t round_um(double v) { return json::round_saturating<std::int64_t>(v); }

// True when `size` turned by an angle with |cos| c and |sin| s has the placed box within rounding:
// the nester rounds each side of the turned box, and a copy that was already at a free angle
// before nesting had its size rounded once more.
bool turns_into(double w, double h, double W, double H, double c, double s, double tolerance) {
  return std::abs(w * c + h * s - W) <= tolerance && std::abs(w * s + h * c - H) <= tolerance;
}

}  // namespace

double stretch_tolerance_um(std::int64_t wUm, std::int64_t hUm) {
  // A placed box whose longer side is 100000 gives 2 + 100 = 102 micrometres.
  return 2.0 + 0.001 * std::max(static_cast<double>(wUm), static_cast<double>(hUm));
}

std::optional<BoxSize> stretched_piece_size(std::int64_t wUm, std::int64_t hUm, std::uint16_t rotationDeg,
                                            double aspect, const std::optional<BoxSize>& known) {
  // At quarter turns the placed box shows the sides directly, and nothing has to be recovered.
  const std::uint16_t r = rotationDeg % 180;
  if (r == 0 || r == 90) return std::nullopt;
  aspect = std::max(aspect, 1e-6);
  const double theta = static_cast<double>(rotationDeg) * 0.017453292519943295;
  // A turned box spans w*c + h*s across and w*s + h*c down. Absolute values make the same formulas
  // hold in all four quadrants.
  const double c = std::abs(std::cos(theta));
  const double s = std::abs(std::sin(theta));
  const double W = static_cast<double>(wUm);
  const double H = static_cast<double>(hUm);
  // Solves W = w*c + h*s for h with w = aspect * h. The placed height is not used, so comparing it
  // later shows whether the aspect was right.
  const double hb = W / (c * aspect + s);
  const double wb = aspect * hb;
  const double tolerance = stretch_tolerance_um(wUm, hUm);
  if (known && known->wUm > 0 && known->hUm > 0) {
    const double kw = static_cast<double>(known->wUm);
    const double kh = static_cast<double>(known->hUm);
    if (turns_into(kw, kh, W, H, c, s, tolerance)) {
      // A known size that also agrees with the aspect size returns nothing, so the caller stays
      // with the artwork's proportions. A known size that does not fit the placed box is ignored,
      // and the steps below decide.
      if (std::abs(kw - wb) <= tolerance && std::abs(kh - hb) <= tolerance) return std::nullopt;
      return known;
    }
  }
  const double turnedH = static_cast<double>(round_um(wb)) * s + static_cast<double>(round_um(hb)) * c;
  const double den = c * c - s * s;
  // The divisor equals cos(2 * angle) and nears zero at 45 degrees, where dividing would blow up
  // the rounding of W and H. At 20 degrees it is 0.77 and accepted, at 40 degrees 0.17 and
  // refused.
  if (std::abs(turnedH - H) > 2.0 && std::abs(den) >= 0.5) {
    // Solves both span equations together. A 16237 x 22214 box at 20 degrees with aspect 1 gives
    // an aspect size of about 12668 square, whose turned height of 16237 misses 22214; solving
    // gives 10000 x 20000. A side of zero or less means no real box fits, and nothing is returned.
    const BoxSize solved{round_um((W * c - H * s) / den), round_um((H * c - W * s) / den)};
    if (solved.wUm > 0 && solved.hUm > 0) return solved;
  }
  return std::nullopt;
}

}  // namespace tq::job
