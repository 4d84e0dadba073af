// The maxrects packer: each sheet keeps its largest free rectangles; a piece goes into the best
// scoring one of the first sheet with room, and the list is cut around it.
//
// Every piece is fitted together with its gutters (w + gutter X, h + gutter Y) in a frame one
// gutter wider and taller than the usable area, and that padded box is what is cut out of the
// free lists. Two pieces therefore always keep the gutters between them, on whichever side they
// meet, and a piece may still end exactly at the right or bottom limit. With gutters 0 this is
// the plain maximal-rectangles method.
#include "core/nest/maxrects.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "core/nest/arith.hpp"

namespace tq::nest {

PackFrame pack_frame(const NestGeometry& g) {
  PackFrame f;
  f.left = g.left;
  f.top = g.top;
  f.usableWidth = g.usableWidth;
  f.usableHeight = g.usableHeight;
  f.gutterX = std::min(g.gutterX, kI64Max - g.rightLimit);
  f.gutterY = std::min(g.gutterY, kI64Max - g.bottomLimit);
  f.width = g.usableWidth + f.gutterX;
  f.height = g.usableHeight + f.gutterY;
  return f;
}

std::vector<FreeList> initial_free_rects(const PackFrame& frame, std::size_t count) {
  FreeList one;
  one.rects.push_back(FreeRect{frame.left, frame.top, frame.width, frame.height});
  one.maxW = frame.width;
  one.maxH = frame.height;
  return std::vector<FreeList>(count, one);
}

namespace {

constexpr bool contains(const Edges& b, const Edges& a) {
  return b.x1 <= a.x1 && b.y1 <= a.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
}

// The split of one list around `u` (see split_free_rects); false when nothing overlapped. The list holds no rectangle inside
// another. Then a rectangle g that is not overlapped can contain a part only by ending on the
// line the part ends on: the part runs along one side of u across u's span, so g spans u's side
// too and, not overlapping u, must stop exactly at that side. One pass over the list therefore
// finds the overlapped rectangles and the few that may contain a part, and only those few are
// tested against the parts. The result, order included, is that of testing every pair in the
// list the parts take their parents' places in.
bool split_edges(EdgeList& list, const Edges& u, SplitEdgesScratch& s) {
  std::vector<Edges>& rects = list.rects;
  const std::size_t n = rects.size();
  if (s.overlapped.size() < n) {
    s.overlapped.resize(n);
    s.touching.resize(n);
  }
  // Branch-free: every index is written, and the counts advance where it belongs.
  const Edges* r = rects.data();
  std::uint32_t* overlapped = s.overlapped.data();
  std::uint32_t* touching = s.touching.data();
  std::size_t overlappedCount = 0;
  std::size_t touchingCount = 0;
  std::int64_t maxW = 0;
  std::int64_t maxH = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Edges f = r[i];
    const bool ov = (u.x1 < f.x2) & (u.x2 > f.x1) & (u.y1 < f.y2) & (u.y2 > f.y1);
    const bool touches = (f.y2 == u.y1) | (f.y1 == u.y2) | (f.x2 == u.x1) | (f.x1 == u.x2);
    overlapped[overlappedCount] = static_cast<std::uint32_t>(i);
    overlappedCount += ov;
    touching[touchingCount] = static_cast<std::uint32_t>(i);
    touchingCount += !ov & touches;
    maxW = std::max(maxW, ov ? 0 : f.x2 - f.x1);
    maxH = std::max(maxH, ov ? 0 : f.y2 - f.y1);
  }
  if (overlappedCount == 0) return false;  // nothing overlapped: the list stays as it is
  const std::span<const std::uint32_t> overlappedIdx(overlapped, overlappedCount);
  const std::span<const std::uint32_t> touchingIdx(touching, touchingCount);

  s.parts.clear();
  for (std::uint32_t i : overlappedIdx) {
    const Edges f = rects[i];
    if (u.y1 > f.y1) s.parts.push_back(EdgePart{{f.x1, f.y1, f.x2, u.y1}, i});
    if (f.y2 > u.y2) s.parts.push_back(EdgePart{{f.x1, u.y2, f.x2, f.y2}, i});
    if (u.x1 > f.x1) s.parts.push_back(EdgePart{{f.x1, f.y1, u.x1, f.y2}, i});
    if (f.x2 > u.x2) s.parts.push_back(EdgePart{{u.x2, f.y1, f.x2, f.y2}, i});
  }

  // A part goes when another rectangle of the new list contains it; of two identical ones the
  // earlier stays. A rectangle kept from the list comes before a part when its index is below
  // the part's parent; parts come in their own order.
  const std::size_t np = s.parts.size();
  s.keep.assign(np, 1);
  for (std::size_t i = 0; i < np; ++i) {
    const EdgePart& a = s.parts[i];
    bool drop = false;
    for (std::uint32_t j : touchingIdx) {
      if (contains(rects[j], a.r) && (j < a.parent || rects[j] != a.r)) {
        drop = true;
        break;
      }
    }
    for (std::size_t j = 0; j < np && !drop; ++j) {
      if (j != i && contains(s.parts[j].r, a.r) && (j < i || s.parts[j].r != a.r)) drop = true;
    }
    if (drop) {
      s.keep[i] = 0;
      continue;
    }
    maxW = std::max(maxW, a.r.x2 - a.r.x1);
    maxH = std::max(maxH, a.r.y2 - a.r.y1);
  }

  // The new list: the kept rectangles in order, each overlapped one replaced by its parts.
  std::vector<Edges>& next = s.next;
  next.clear();
  std::size_t from = 0;
  std::size_t p = 0;
  for (std::uint32_t i : overlappedIdx) {
    next.insert(next.end(), rects.begin() + static_cast<std::ptrdiff_t>(from), rects.begin() + i);
    for (; p < np && s.parts[p].parent == i; ++p) {
      if (s.keep[p]) next.push_back(s.parts[p].r);
    }
    from = i + std::size_t{1};
  }
  next.insert(next.end(), rects.begin() + static_cast<std::ptrdiff_t>(from), rects.end());
  rects.swap(next);
  list.maxW = maxW;
  list.maxH = maxH;
  return true;
}

Edges edges_of(const FreeRect& r) { return Edges{r.x, r.y, r.x + r.w, r.y + r.h}; }
FreeRect rect_of(const Edges& e) { return FreeRect{e.x1, e.y1, e.x2 - e.x1, e.y2 - e.y1}; }

}  // namespace

void split_free_rects(FreeList& list, const FreeRect& used, SplitScratch& scratch) {
  EdgeList edges;
  edges.rects.reserve(list.rects.size());
  for (const FreeRect& r : list.rects) edges.rects.push_back(edges_of(r));
  SplitEdgesScratch s;
  if (!split_edges(edges, edges_of(used), s)) return;
  std::vector<FreeRect>& out = scratch.rects;
  out.clear();
  for (const Edges& e : edges.rects) out.push_back(rect_of(e));
  list.rects.swap(out);
  list.maxW = edges.maxW;
  list.maxH = edges.maxH;
}

namespace {

// The score of a free rectangle for a padded piece: (s1, s2), smaller is better.
struct Score {
  i128 s1 = 0;
  std::int64_t s2 = 0;
  bool operator==(const Score&) const = default;
  auto operator<=>(const Score&) const = default;
};

struct Best {
  std::size_t rect = 0;
  Score score;
};

// The best free rectangle of a list for a padded piece pw × ph, if any: the smallest score, then
// the smallest y, then the smallest x, then the first in the list.
template <FitHeuristic H>
std::optional<Best> best_rect(const std::vector<Edges>& rects, std::int64_t pw, std::int64_t ph) {
  std::optional<Best> best;
  std::int64_t bestY = 0;
  std::int64_t bestX = 0;
  const std::size_t n = rects.size();
  const Edges* r = rects.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t lw = r[i].x2 - r[i].x1 - pw;
    const std::int64_t lh = r[i].y2 - r[i].y1 - ph;
    if ((lw < 0) | (lh < 0)) continue;
    const std::int64_t shortSide = std::min(lw, lh);
    const std::int64_t longSide = std::max(lw, lh);
    Score s;
    if constexpr (H == FitHeuristic::BestShortSide) {
      s = Score{shortSide, longSide};
    } else if constexpr (H == FitHeuristic::BestArea) {
      s = Score{static_cast<i128>(r[i].x2 - r[i].x1) * (r[i].y2 - r[i].y1) - static_cast<i128>(pw) * ph, shortSide};
    } else {
      s = Score{longSide, shortSide};
    }
    const std::int64_t fy = r[i].y1;
    const std::int64_t fx = r[i].x1;
    if (!best || s < best->score || (s == best->score && (fy < bestY || (fy == bestY && fx < bestX)))) {
      best = Best{i, s};
      bestY = fy;
      bestX = fx;
    }
  }
  return best;
}

std::optional<Best> best_rect_for(FitHeuristic h, const std::vector<Edges>& rects, std::int64_t pw, std::int64_t ph) {
  switch (h) {
    case FitHeuristic::BestShortSide: return best_rect<FitHeuristic::BestShortSide>(rects, pw, ph);
    case FitHeuristic::BestArea: return best_rect<FitHeuristic::BestArea>(rects, pw, ph);
    default: return best_rect<FitHeuristic::BestLongSide>(rects, pw, ph);
  }
}

// The padded box of a locked placement, clipped to the frame (the free rectangles all lie inside
// it, so the clipped box cuts exactly as the whole one would); absent when nothing is left.
std::optional<Edges> locked_box(const Placement& p, const PackFrame& frame) {
  const i128 x1 = std::max<i128>(p.xUm, frame.left);
  const i128 y1 = std::max<i128>(p.yUm, frame.top);
  const i128 x2 = std::min<i128>(static_cast<i128>(p.xUm) + p.wUm + frame.gutterX,
                                         static_cast<i128>(frame.left) + frame.width);
  const i128 y2 = std::min<i128>(static_cast<i128>(p.yUm) + p.hUm + frame.gutterY,
                                         static_cast<i128>(frame.top) + frame.height);
  if (x2 <= x1 || y2 <= y1) return std::nullopt;
  return Edges{static_cast<std::int64_t>(x1), static_cast<std::int64_t>(y1), static_cast<std::int64_t>(x2),
               static_cast<std::int64_t>(y2)};
}

// Sheet `s` of the workspace holding the whole frame (its buffer kept from earlier runs).
void open_sheet(MaxrectsWorkspace& ws, std::size_t s, const PackFrame& frame) {
  if (ws.sheets.size() <= s) ws.sheets.resize(s + 1);
  EdgeList& list = ws.sheets[s];
  list.rects.clear();
  list.rects.push_back(Edges{frame.left, frame.top, frame.left + frame.width, frame.top + frame.height});
  list.maxW = frame.width;
  list.maxH = frame.height;
}

// ---- The room of the open sheets --------------------------------------------------------------

// The staircase of a free list: its sizes, widest first, each kept only when it is higher than
// every wider one.
void staircase_of(const std::vector<Edges>& rects, Staircase& out) {
  out.clear();
  for (const Edges& e : rects) out.push_back(Room{e.x2 - e.x1, e.y2 - e.y1});
  std::sort(out.begin(), out.end(), [](const Room& a, const Room& b) { return a.w != b.w ? a.w > b.w : a.h > b.h; });
  std::size_t kept = 0;
  std::int64_t top = std::numeric_limits<std::int64_t>::min();
  for (const Room& r : out) {
    if (r.h <= top) continue;
    top = r.h;
    out[kept++] = r;
  }
  out.resize(kept);
}

// The staircase of the union of two.
void merge_staircases(const Staircase& a, const Staircase& b, Staircase& out) {
  out.clear();
  std::size_t i = 0;
  std::size_t j = 0;
  std::int64_t top = std::numeric_limits<std::int64_t>::min();
  while (i < a.size() || j < b.size()) {
    const bool fromA = j == b.size() || (i < a.size() && (a[i].w > b[j].w || (a[i].w == b[j].w && a[i].h >= b[j].h)));
    const Room r = fromA ? a[i++] : b[j++];
    if (r.h <= top) continue;
    top = r.h;
    out.push_back(r);
  }
}

// Some free rectangle of the staircase's set is at least pw × ph.
bool has_room(const Staircase& st, std::int64_t pw, std::int64_t ph) {
  const auto wide = std::partition_point(st.begin(), st.end(), [pw](const Room& r) { return r.w >= pw; });
  return wide != st.begin() && std::prev(wide)->h >= ph;
}

// The tree for `count` sheets whose free lists are in `sheets`.
void build_rooms(SheetRooms& rooms, const std::vector<EdgeList>& sheets, std::size_t count) {
  rooms.leaves = std::bit_ceil(std::max<std::size_t>(count, 1));
  if (rooms.nodes.size() < 2 * rooms.leaves) rooms.nodes.resize(2 * rooms.leaves);
  for (std::size_t i = 0; i < 2 * rooms.leaves; ++i) rooms.nodes[i].clear();
  for (std::size_t s = 0; s < count; ++s) staircase_of(sheets[s].rects, rooms.nodes[rooms.leaves + s]);
  for (std::size_t i = rooms.leaves - 1; i >= 1; --i) merge_staircases(rooms.nodes[2 * i], rooms.nodes[2 * i + 1], rooms.nodes[i]);
}

// Sheet `s` was opened with the whole frame free: the tree gets a leaf for it (doubling its
// leaves, moved to their new places, as often as needed) and every node above takes its room in.
void open_room(SheetRooms& rooms, std::size_t s, const PackFrame& frame) {
  while (s >= rooms.leaves) {
    const std::size_t old = rooms.leaves;
    rooms.leaves = 2 * old;
    if (rooms.nodes.size() < 2 * rooms.leaves) rooms.nodes.resize(2 * rooms.leaves);
    for (std::size_t i = 0; i < old; ++i) std::swap(rooms.nodes[rooms.leaves + i], rooms.nodes[old + i]);
    for (std::size_t i = rooms.leaves + old; i < 2 * rooms.leaves; ++i) rooms.nodes[i].clear();
    for (std::size_t i = rooms.leaves - 1; i >= 1; --i) {
      merge_staircases(rooms.nodes[2 * i], rooms.nodes[2 * i + 1], rooms.nodes[i]);
    }
  }
  std::size_t i = rooms.leaves + s;
  rooms.nodes[i].assign(1, Room{frame.width, frame.height});
  for (i /= 2; i >= 1; i /= 2) {
    merge_staircases(rooms.nodes[2 * i], rooms.nodes[2 * i + 1], rooms.merged);
    std::swap(rooms.merged, rooms.nodes[i]);
  }
}

// The first sheet in the subtree of `node` for which `choose` finds a place, found down the tree.
//
// A placement only ever takes room from its sheet, so the staircases are left as they are when a
// piece goes in: each stays at least the room its sheets have, and a subtree whose staircase has
// no room for any orientation is passed over safely. A sheet whose staircase does show room is
// simply tried. Only when the try fails is its staircase made exact, and the nodes above it, on
// the way back, merged anew from their children. A run on one sheet therefore builds no staircase
// while the sheet has room, and the tree costs only where pieces pass over sheets.
template <class Fits, class Choose>
std::optional<std::size_t> first_sheet_with_place(SheetRooms& rooms, const std::vector<EdgeList>& sheets,
                                                  std::size_t node, const Fits& fits, const Choose& choose) {
  if (!fits(rooms.nodes[node])) return std::nullopt;
  if (node >= rooms.leaves) {
    const std::size_t s = node - rooms.leaves;
    if (choose(s)) return s;
    staircase_of(sheets[s].rects, rooms.nodes[node]);
    return std::nullopt;
  }
  if (auto s = first_sheet_with_place(rooms, sheets, 2 * node, fits, choose)) return s;
  if (auto s = first_sheet_with_place(rooms, sheets, 2 * node + 1, fits, choose)) return s;
  merge_staircases(rooms.nodes[2 * node], rooms.nodes[2 * node + 1], rooms.merged);
  std::swap(rooms.merged, rooms.nodes[node]);
  return std::nullopt;
}

}  // namespace

NestResult maxrects_pack(const NestInput& input, std::span<const std::size_t> order,
                         FitHeuristic heuristic) {
  if (auto invalid = validate_nest_input(input)) return std::move(*invalid);
  return maxrects_pack_resolved(input, resolve_geometry(input), order, heuristic);
}

NestResult maxrects_pack_resolved(const NestInput& input, const NestGeometry& g, std::span<const std::size_t> order,
                                  FitHeuristic heuristic) {
  MaxrectsWorkspace ws;
  return maxrects_pack_resolved(input, g, order, heuristic, ws);
}

NestResult maxrects_pack_resolved(const NestInput& input, const NestGeometry& g, std::span<const std::size_t> order,
                                  FitHeuristic heuristic, MaxrectsWorkspace& ws) {
  const PackFrame frame = pack_frame(g);

  LockedSplit locked = split_locked(input);
  std::vector<Placement> placements = std::move(locked.kept);
  std::vector<UnplacedItem> unplaced = std::move(locked.unplaced);

  std::size_t sheetCount = 1;
  for (const Placement& p : placements) sheetCount = std::max<std::size_t>(sheetCount, p.sheetIndex + std::size_t{1});
  std::size_t open = placements.empty() ? 1 : sheetCount;
  for (std::size_t s = 0; s < open; ++s) open_sheet(ws, s, frame);
  for (const Placement& p : placements) {
    if (auto box = locked_box(p, frame)) split_edges(ws.sheets[p.sheetIndex], *box, ws.split);
  }
  build_rooms(ws.rooms, ws.sheets, open);
  placements.reserve(placements.size() + order.size());

  std::array<Orientation, 2> kept;
  std::size_t placed = 0;
  for (std::size_t index : order) {
    if (++placed % 1024 == 0 && ws.cancel.requested()) break;
    const Instance& inst = input.instances[index];
    std::size_t keptCount = 0;
    const Orientation own{inst.wUm, inst.hUm, inst.rotationDeg};
    const Orientation turned{inst.hUm, inst.wUm, static_cast<std::uint16_t>((inst.rotationDeg + 90) % 360)};
    const bool turns = inst.allowRotate && inst.wUm != inst.hUm;
    for (const Orientation* o : {&own, turns ? &turned : nullptr}) {
      if (o && o->wUm >= 1 && o->wUm <= frame.usableWidth && o->hUm >= 1 && o->hUm <= frame.usableHeight) {
        kept[keptCount++] = *o;
      }
    }
    if (keptCount == 0) {
      unplaced.push_back(unplaced_piece(inst));
      continue;
    }

    // The first sheet on which some orientation has a best rectangle; the free lists of the
    // sheets before it are not looked at.
    std::size_t chosenRect = 0;
    std::size_t chosenOrientation = 0;
    const auto fits = [&](const Staircase& st) {
      for (std::size_t k = 0; k < keptCount; ++k) {
        if (has_room(st, kept[k].wUm + frame.gutterX, kept[k].hUm + frame.gutterY)) return true;
      }
      return false;
    };
    const auto choose = [&](std::size_t s) {
      const EdgeList& list = ws.sheets[s];
      std::optional<Best> choice;
      for (std::size_t k = 0; k < keptCount; ++k) {
        const Orientation& o = kept[k];
        const std::int64_t pw = o.wUm + frame.gutterX;
        const std::int64_t ph = o.hUm + frame.gutterY;
        if (pw > list.maxW || ph > list.maxH) continue;
        const auto best = best_rect_for(heuristic, list.rects, pw, ph);
        if (!best) continue;
        if (!choice || best->score < choice->score ||
            (best->score == choice->score && o.rotationDeg < kept[chosenOrientation].rotationDeg)) {
          choice = best;
          chosenOrientation = k;
        }
      }
      if (choice) chosenRect = choice->rect;
      return choice.has_value();
    };
    const std::size_t chosenSheet = first_sheet_with_place(ws.rooms, ws.sheets, 1, fits, choose).value_or(open);

    std::int64_t x = frame.left;
    std::int64_t y = frame.top;
    if (chosenSheet == open) {
      open_sheet(ws, open, frame);
      open_room(ws.rooms, open++, frame);
      chosenOrientation = 0;
    } else {
      x = ws.sheets[chosenSheet].rects[chosenRect].x1;
      y = ws.sheets[chosenSheet].rects[chosenRect].y1;
    }
    const Orientation& o = kept[chosenOrientation];
    split_edges(ws.sheets[chosenSheet], Edges{x, y, x + o.wUm + frame.gutterX, y + o.hUm + frame.gutterY}, ws.split);
    placements.push_back(Placement{placement_id(inst.itemId, inst.instanceIndex), inst.itemId,
                                   inst.instanceIndex, static_cast<std::uint32_t>(chosenSheet), x, y,
                                   o.wUm, o.hUm, o.rotationDeg, false});
  }
  return build_nest_result(input, std::move(placements), std::move(unplaced), {});
}

}  // namespace tq::nest
