#pragma once
// The maximal-rectangles packer's inner parts, shared by the packer and the search: the free
// lists of the sheets and the split that cuts a used rectangle out of a list.

#include <cstdint>
#include <span>
#include <vector>

#include "core/job/cancel.hpp"
#include "core/nest/nest.hpp"

namespace tq::nest {

/// A free rectangle of a sheet: a piece (with its gutters) may go in with its top-left corner at
/// (x, y).
using FreeRect = job::RectUm;

/// The free list of one sheet, with the largest width and height found in it, so that a sheet
/// without room for a piece is passed over without a scan.
struct FreeList {
  std::vector<FreeRect> rects;
  std::int64_t maxW = 0;
  std::int64_t maxH = 0;
};

/// Replaces every free rectangle that `used` overlaps by its remaining parts (above, below,
/// left, right) and drops the parts that are empty or contained in another rectangle of the
/// list (of two identical ones the earlier stays). `scratch` is reused between calls.
struct SplitScratch {
  std::vector<FreeRect> rects;
};
void split_free_rects(FreeList& list, const FreeRect& used, SplitScratch& scratch);

// ---- The packer's own form of the free lists --------------------------------------------------

/// A free rectangle by its edges: x1 ≤ x < x2, y1 ≤ y < y2, so that the overlap and containment
/// tests of a split are plain comparisons.
struct Edges {
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  std::int64_t x2 = 0;
  std::int64_t y2 = 0;
  bool operator==(const Edges&) const = default;
};

/// One sheet's free list in edge form, with its largest width and height.
struct EdgeList {
  std::vector<Edges> rects;
  std::int64_t maxW = 0;
  std::int64_t maxH = 0;
};

/// A part cut from the free rectangle at index `parent` of the list being split.
struct EdgePart {
  Edges r;
  std::uint32_t parent = 0;
};

/// The buffers of a split, reused for every split of a run.
struct SplitEdgesScratch {
  std::vector<Edges> next;
  std::vector<std::uint32_t> overlapped;
  std::vector<std::uint32_t> touching;  // not overlapped, but on a line of the used rectangle
  std::vector<EdgePart> parts;
  std::vector<std::uint8_t> keep;
};

/// A size a free list has room for: some free rectangle is at least `w` wide and `h` high.
struct Room {
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool operator==(const Room&) const = default;
};

/// The sizes a set of free rectangles has room for, as the staircase of their largest sizes:
/// widths falling, heights rising, none covered by another. A piece fits when the last step at
/// least as wide as the piece is at least as high.
using Staircase = std::vector<Room>;

/// The room of the open sheets, by ranges of sheets: a binary tree whose leaf s holds at least
/// sheet s's staircase and whose every other node at least the merge of its two children's. The
/// staircases are made exact only where a search passes a sheet over, so that full sheets are
/// skipped down one path, however many there are, and a sheet that takes every piece costs
/// nothing to keep.
struct SheetRooms {
  std::size_t leaves = 0;        // a power of two, at least the open sheets
  std::vector<Staircase> nodes;  // node 1 the root, node i's children 2i and 2i + 1
  Staircase merged;              // scratch of a merge
};

/// The buffers of maxrects runs, kept by a caller that makes many (the search keeps one per
/// worker): once they have grown, a run allocates nothing for its free lists.
struct MaxrectsWorkspace {
  std::vector<EdgeList> sheets;
  SheetRooms rooms;
  SplitEdgesScratch split;
  job::Cancel cancel;  // once requested, a run stops placing and ends with what it has
};

/// The frame the free lists live in: the usable area counted one gutter wider and taller, so
/// that every piece is fitted together with its gutters on the right and below and may still end
/// exactly at the right or bottom limit.
struct PackFrame {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;   // usable width + gutter X
  std::int64_t height = 0;  // usable height + gutter Y
  std::int64_t gutterX = 0;
  std::int64_t gutterY = 0;
  std::int64_t usableWidth = 0;
  std::int64_t usableHeight = 0;
};

/// The frame of a request on sheets (the gutters clamped where the frame would pass the 64-bit
/// limits).
PackFrame pack_frame(const NestGeometry& g);

/// `count` free lists, each holding the whole frame.
std::vector<FreeList> initial_free_rects(const PackFrame& frame, std::size_t count);

/// `maxrects_pack` of an input already validated, with its geometry resolved once by the caller:
/// the search runs every candidate on the one input.
NestResult maxrects_pack_resolved(const NestInput& input, const NestGeometry& geometry,
                                  std::span<const std::size_t> order, FitHeuristic heuristic);
/// The same in the buffers of `workspace`.
NestResult maxrects_pack_resolved(const NestInput& input, const NestGeometry& geometry,
                                  std::span<const std::size_t> order, FitHeuristic heuristic,
                                  MaxrectsWorkspace& workspace);

}  // namespace tq::nest
