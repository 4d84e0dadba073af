#pragma once
// The size rule of a job item (the box of each copy before any rotation) and the copies that a
// job item becomes for nesting.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/job/records.hpp"

namespace tq::job {

struct BoxSize {
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  bool operator==(const BoxSize&) const = default;
};

/// The artwork's visible size: its transparent bounds when known, else its physical size.
BoxSize visible_size(const Artwork& a);

/// The job editor's rule: the targets when scaleMode is "explicit" and both targets are present
/// and non-zero, else the artwork's visible size.
BoxSize item_size_in_editor(const JobItem& item, const Artwork& artwork);

/// The rule of the batch export of saved jobs: the targets whenever both are present, whatever
/// scaleMode says, else the artwork's visible size; none when that is needed and the artwork is
/// not in the job (the item is skipped).
std::optional<BoxSize> item_size_in_saved_job(const JobItem& item, const Artwork* artwork);

/// What one piece costs in memory on its way through a nest and an export: its copy to nest, its
/// placement and the export's copy of that, and its share of the nester's work. Measured as the
/// peak growth of a nest of 10^5 and of 10^6 copies of one item (on sheets and on a roll): about
/// 480 bytes a copy either way, rounded up.
inline constexpr std::uint64_t kNestPieceBytes = 512;

/// The most pieces one nest may take on a machine with `memoryBytes` of memory: as many as half of
/// it holds at `kNestPieceBytes` each (the artwork and the export's pages need the rest).
std::uint64_t nest_piece_limit(std::uint64_t memoryBytes);

/// This machine's physical memory in bytes (4 GiB when the system does not tell).
std::uint64_t physical_memory_bytes();

/// Refuses a nest of `pieces` pieces when they are more than `limit`, with the text the operator
/// sees: "the job has {pieces} pieces to nest, more than the {limit} this machine's memory holds".
/// Every road into a nest asks it before the pieces are made from the quantities: the nesting
/// commands and the export of the editor, the batch export and the hot folders.
std::expected<void, std::string> check_nest_pieces(std::uint64_t pieces, std::uint64_t limit);

/// The item's `quantity` copies numbered from 0, with the given box, the item's permission to
/// turn and rotation 0.
std::vector<Instance> item_instances(const JobItem& item, BoxSize size);

/// The copies when nesting again with locked placements: the item's locked placements (those
/// whose itemId is the item's id, at most `quantity`) come first, numbered from 0, with their
/// placed size and rotation and no permission to turn; the remaining copies follow with the
/// next numbers, as item_instances makes them.
std::vector<Instance> item_instances_with_locked(const JobItem& item, BoxSize size,
                                                 std::span<const Placement> locked);

/// The unrotated size of a copy placed at a free angle (placed box `wUm` x `hUm`, turned by
/// `rotationDeg`) when its artwork's proportions do not give
/// it. By default such a copy is sized from its placed width and the artwork's `aspect` (width /
/// height): the height whose turned box, at that aspect, spans the placed width. An item stretched
/// out of its artwork's proportions has another size, and print, preview and cut must all follow
/// that size, or the print spills over its placed box and the cut misses it. The size is `known`
/// (the item's own size) when, turned by the placement's angle, it gives the placed box within
/// rounding and differs from the aspect size; else, when the aspect size turned does not give the
/// placed height and the angle lets the placed box tell the size (away from the odd multiples of
/// 45 degrees), the size solved from the placed box. Nothing at quarter turns and whenever the
/// aspect size holds.
/// How far the print lets the drawn size of a piece at a free angle stray from its own size, in
/// each direction, for a placed box of `wUm` x `hUm`: within it the artwork's proportions stand.
double stretch_tolerance_um(std::int64_t wUm, std::int64_t hUm);

std::optional<BoxSize> stretched_piece_size(std::int64_t wUm, std::int64_t hUm, std::uint16_t rotationDeg,
                                            double aspect, const std::optional<BoxSize>& known);

}  // namespace tq::job
