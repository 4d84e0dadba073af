#pragma once
// The size rule of a job item (the box of each copy before any rotation) and the copies that a
// job item becomes for nesting.

#include <cstdint>
#include <optional>
#include <span>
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

/// The item's `quantity` copies numbered from 0, with the given box, the item's permission to
/// turn and rotation 0.
std::vector<Instance> item_instances(const JobItem& item, BoxSize size);

/// The copies when nesting again with locked placements: the item's locked placements (those
/// whose itemId is the item's id, at most `quantity`) come first, numbered from 0, with their
/// placed size and rotation and no permission to turn; the remaining copies follow with the
/// next numbers, as item_instances makes them.
std::vector<Instance> item_instances_with_locked(const JobItem& item, BoxSize size,
                                                 std::span<const Placement> locked);

}  // namespace tq::job
