import { describe, expect, it } from "vitest";
import {
  hitTest, keyOutcome, marqueeSelection, moveActions, snapCandidates, snapPosition, type KeyPress, type MoveContext, type MovedPiece,
  type SnapAxis,
} from "../../src/canvas/gestures";
import { cutInset, unrotatedSize } from "../../src/canvas/draw";
import { sheetOffsets } from "../../src/canvas/view";
import { sheetMetrics, uniformMargins } from "../../src/job/geometry";
import { jobReducer, type JobAction } from "../../src/job/reducer";
import type { Placement, Sheet } from "../../src/types";
import { MM, pl, roll, stateWith } from "../job/fixtures";

const sheet = (index: number, w: number, h: number): Sheet => ({ index, widthUm: w * MM, heightUm: h * MM, usedAreaUm2: 0 });
const margins = uniformMargins(5 * MM);

function context(placements: Placement[], sheets: Sheet[], extra: Partial<MoveContext> = {}): MoveContext {
  return {
    sheets, offsets: sheetOffsets(sheets), placements, margins, gutters: { x: 2 * MM, y: 3 * MM },
    guides: { v: [], h: [] }, snap: false, scale: 0.01, ...extra,
  };
}

function piece(p: Placement, sheets: Sheet[]): MovedPiece {
  return { id: p.id, x: p.xUm, z: sheetOffsets(sheets)[p.sheetIndex] + p.yUm, sheetIndex: p.sheetIndex };
}

function axis(p: number, extra: Partial<SnapAxis> = {}): SnapAxis {
  return { p, size: 10 * MM, extent: 300 * MM, near: 5 * MM, far: 5 * MM, gutter: 2 * MM, neighbours: [], guides: [], threshold: 800, ...extra };
}

describe("snapping", () => {
  it("tries the margins, then each neighbour's far side, near side and start, then each guide and its far side", () => {
    const a = axis(0, { neighbours: [{ start: 100 * MM, length: 20 * MM }], guides: [50 * MM] });
    expect(snapCandidates(a)).toEqual([5 * MM, 285 * MM, 122 * MM, 88 * MM, 100 * MM, 50 * MM, 40 * MM]);
  });

  it.each([
    ["7 px from a neighbour's gutter line snaps onto it", 122 * MM + 700, 122 * MM],
    ["8 px from it stays where it is", 122 * MM + 800, 122 * MM + 800],
    ["just inside the threshold from the near margin", 5 * MM - 799, 5 * MM],
    ["equally near to two candidates: the earlier one wins", 94 * MM, 88 * MM],
    ["nearest of several within reach wins", 99 * MM + 900, 100 * MM],
  ])("%s", (_, p, want) => {
    // at 0.01 px/µm the threshold of 8 px is 800 µm; 94 mm lies 6 mm from both 88 and 100 with a 7 mm reach
    const wide = p === 94 * MM ? { threshold: 7 * MM } : {};
    expect(snapPosition(axis(p, { neighbours: [{ start: 100 * MM, length: 20 * MM }], ...wide }))).toBe(want);
  });

  it("snaps a dragged piece onto a guide and onto a neighbour's gutter line, measured on its sheet", () => {
    const sheets = [sheet(0, 300, 200), sheet(1, 300, 200)];
    const a = pl("a", 0, [20, 20, 40, 30]);
    const b = pl("b", 0, [150, 100, 40, 30], { sheetIndex: 1 });
    // a horizontal guide at drawing y 330 mm is 110 mm down sheet 1 (offset 220 mm)
    const ctx = context([a, b], sheets, { snap: true, guides: { v: [200 * MM], h: [330 * MM] } });
    const [m] = moveActions(ctx, [piece(a, sheets)], 139_500, 309_400, true)!;
    // x 159.5 mm: guide 200 − 40 = 160 mm (0.5 mm off); y 109.4 mm on sheet 1: guide at 110 mm (0.6 mm off)
    expect(m).toEqual({ type: "movePlacement", id: a.id, xUm: 160 * MM, yUm: 110 * MM, sheetIndex: 1, recordUndo: true });
    const [n] = moveActions(ctx, [piece(a, sheets)], 172_300, 220_000, false)!;
    // x 192.3 mm: b's far side plus gutter is 192 mm; y 20 mm on sheet 1 is 15 mm from anything
    expect(n).toMatchObject({ xUm: 192 * MM, yUm: 20 * MM, sheetIndex: 1, recordUndo: false });
  });
});

describe("moving across sheets", () => {
  const sheets = [sheet(0, 300, 300), sheet(1, 300, 300)]; // sheet 1 from 320 mm
  const a = pl("a", 0, [20, 200, 40, 30]);
  const drop = (topZ: number) => moveActions(context([a], sheets), [piece(a, sheets)], 0, topZ - 200 * MM, true)![0];

  it.each([
    ["inside sheet 0", 250 * MM, { sheetIndex: 0, yUm: 250 * MM }],
    ["in the gap, 9.999 mm below sheet 0: stays, kept above its bottom margin", 309_999, { sheetIndex: 0, yUm: 265 * MM }],
    ["10 mm below sheet 0 (10 mm above sheet 1): goes to sheet 1, kept below its top margin", 310 * MM, { sheetIndex: 1, yUm: 5 * MM }],
    ["far below the last sheet: stays on its own, kept inside", 2000 * MM, { sheetIndex: 0, yUm: 265 * MM }],
    ["above the first sheet: kept below the top margin", -50 * MM, { sheetIndex: 0, yUm: 5 * MM }],
  ])("top edge %s", (_, z, want) => {
    expect(drop(z)).toMatchObject(want);
  });

  it("keeps a piece inside the side margins and rounds half up", () => {
    const ctx = context([a], sheets);
    expect(moveActions(ctx, [piece(a, sheets)], -100 * MM, 0.5, true)![0]).toMatchObject({ xUm: 5 * MM, yUm: 200 * MM + 1 });
    expect(moveActions(ctx, [piece(a, sheets)], 500 * MM, 0, true)![0]).toMatchObject({ xUm: 255 * MM });
  });

  it("on a trimmed roll the lowest piece cannot go below the segment's current length", () => {
    const low = pl("a", 0, [20, 150, 40, 30]);
    const high = pl("b", 1, [100, 20, 40, 30]);
    const trimmed = sheetMetrics([low, high], roll).sheets; // content to 180 mm: 185 mm long
    expect(trimmed[0].heightUm).toBe(185 * MM);
    const [m] = moveActions(context([low, high], trimmed), [piece(low, trimmed)], 0, 60 * MM, true)!;
    expect(m).toMatchObject({ yUm: 150 * MM, sheetIndex: 0 });
  });

  it("several pieces follow the lead on their own sheets, and one undo puts all three back", () => {
    const p0 = pl("a", 0, [20, 20, 40, 30]);
    const p1 = pl("b", 0, [100, 20, 40, 30]);
    const p2 = pl("c", 0, [20, 20, 40, 30], { sheetIndex: 1 });
    const s0 = stateWith([p0, p1, p2], { sheetParams: { ...roll, heightUm: 300 * MM, trimSegments: false } });
    const pieces = [p1, p0, p2].map((p) => piece(p, sheets));
    const ctx = context([p0, p1, p2], sheets);
    let s = s0;
    const steps: JobAction[][] = [];
    for (const [i, dy] of [[0, 5 * MM], [1, 350 * MM], [2, 360 * MM]] as const) {
      const actions = moveActions({ ...ctx, placements: s.nest!.placements }, pieces, 170 * MM, dy, i === 0)!;
      steps.push(actions);
      for (const act of actions) s = jobReducer(s, act);
    }
    expect(steps.flat().filter((x) => x.type === "movePlacement" && x.recordUndo)).toHaveLength(1);
    // the lead (b) stops at the right margin (x 255), the others travel as far: 155 mm; nobody changes sheet
    const byId = Object.fromEntries(s.nest!.placements.map((p) => [p.id, [p.sheetIndex, p.xUm / MM, p.yUm / MM]]));
    expect(byId).toEqual({ [p0.id]: [0, 175, 265], [p1.id]: [0, 255, 265], [p2.id]: [1, 175, 265] });
    s = jobReducer(s, { type: "undo" });
    expect(s.nest!.placements).toEqual([p0, p1, p2]);
  });

  it("does nothing once the lead piece is gone", () => {
    expect(moveActions(context([], sheets), [piece(a, sheets)], 10, 10, true)).toBeNull();
  });
});

describe("hit test and marquee", () => {
  const sheets = [sheet(0, 300, 300), sheet(1, 300, 300)];
  const offsets = sheetOffsets(sheets);
  const view = { scale: 0.01, ox: 50, oy: 30 }; // 1 mm = 10 px
  const a = pl("a", 0, [10, 10, 40, 30]);
  const b = pl("b", 0, [30, 20, 40, 30]);
  const c = pl("c", 0, [10, 10, 20, 20], { sheetIndex: 1 });
  const list = [a, b, c];

  it.each([
    ["the later of two overlapping pieces", [50 + 350, 30 + 250], b.id],
    ["the earlier where only it lies", [50 + 150, 30 + 150], a.id],
    ["a box's corner counts", [50 + 100, 30 + 100], a.id],
    ["a piece on sheet 1 lies below the gap", [50 + 200, 30 + 3300], c.id],
    ["nothing in the gap", [50 + 200, 30 + 3050], null],
  ])("%s", (_, [px, py], id) => {
    expect(hitTest(view, offsets, list, px, py)?.id ?? null).toBe(id);
  });

  it("selects what overlaps the rectangle with area, in list order; touching does not count", () => {
    // a spans x 150–550 px, y 130–430 px; b 350–750, 230–530
    expect(marqueeSelection(view, offsets, list, { x0: 760, y0: 540, x1: 540, y1: 420 })).toEqual([a.id, b.id]);
    expect(marqueeSelection(view, offsets, list, { x0: 550, y0: 100, x1: 700, y1: 200 })).toEqual([]);
    expect(marqueeSelection(view, offsets, list, { x0: 0, y0: 0, x1: 3000, y1: 9000 })).toEqual([a.id, b.id, c.id]);
  });
});

describe("keyboard", () => {
  const sheets = [sheet(0, 300, 300)];
  const a = pl("a", 0, [5.5, 100, 40, 30]);
  const b = pl("b", 0, [100, 100, 40, 30]);
  const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  const out = (k: KeyPress, selection: string[], outside = false) => keyOutcome(k, selection, [a, b], sheets, margins, outside);

  it.each([
    ["Ctrl+Z undoes with nothing selected", key("z", { ctrlKey: true }), [], [{ type: "undo" }]],
    ["Cmd+Shift+Z redoes", key("Z", { metaKey: true, shiftKey: true }), [], [{ type: "redo" }]],
    ["Ctrl+D duplicates", key("d", { ctrlKey: true }), [a.id], [{ type: "duplicateSelection" }]],
    ["R turns each selected piece", key("R"), [a.id, b.id], [{ type: "rotatePlacement", id: a.id }, { type: "rotatePlacement", id: b.id }]],
    ["L toggles each lock", key("l"), [b.id], [{ type: "toggleLock", id: b.id }]],
    ["Delete removes the selection", key("Delete"), [a.id], [{ type: "deleteSelection" }]],
    ["Backspace too", key("Backspace"), [a.id], [{ type: "deleteSelection" }]],
  ])("%s", (_, k, selection, actions) => {
    expect(out(k, selection)?.actions).toEqual(actions);
  });

  it.each([
    ["R with nothing selected", key("r"), []],
    ["an arrow with nothing selected", key("ArrowLeft"), []],
    ["Alt with R", key("r", { altKey: true }), [a.id]],
    ["Ctrl with an arrow", key("ArrowUp", { ctrlKey: true }), [a.id]],
    ["a key of no use", key("x"), [a.id]],
  ])("%s does nothing", (_, k, selection) => {
    expect(out(k, selection)).toBeNull();
  });

  it("arrows move each selected piece 1 mm (Shift 10 mm), kept inside, the first carrying the undo", () => {
    const left = out(key("ArrowLeft", { shiftKey: true }), [a.id, b.id])!;
    expect(left.prevent).toBe(true);
    expect(left.actions).toEqual([
      { type: "movePlacement", id: a.id, xUm: 5 * MM, yUm: 100 * MM, recordUndo: true },
      { type: "movePlacement", id: b.id, xUm: 90 * MM, yUm: 100 * MM, recordUndo: false },
    ]);
    expect(out(key("ArrowDown"), [b.id])!.actions).toEqual([{ type: "movePlacement", id: b.id, xUm: 100 * MM, yUm: 101 * MM, recordUndo: true }]);
  });

  it("R asks the workspace to turn the selection when it can", () => {
    expect(out(key("r"), [a.id], true)).toEqual({ actions: [], rotate: true, prevent: false });
  });
});

describe("piece geometry of the drawing", () => {
  it.each([
    [0, 2, { w: 40, h: 10 }],
    [180, 2, { w: 40, h: 10 }],
    [90, 2, { w: 10, h: 40 }],
    [270, 0.5, { w: 10, h: 40 }],
    [-90, 1, { w: 10, h: 40 }],
  ])("a 40 × 10 box turned %i° (picture aspect %f) holds an unrotated %o", (deg, aspect, want) => {
    expect(unrotatedSize(40, 10, deg, aspect)).toEqual(want);
  });

  it("fits a picture turned by a free angle into the box's width", () => {
    // 45°, aspect 1: hb = w / (cos + sin) = w / √2
    const u = unrotatedSize(40, 40, 45, 1);
    expect(u.h).toBeCloseTo(40 / Math.SQRT2, 9);
    expect(u.w).toBeCloseTo(40 / Math.SQRT2, 9);
  });

  it.each([
    [40, 30, 3, 3],
    [40, 30, 100, 14.5], // at most to the middle
    [40, 30, -2, -2], // outside the box
    [1, 1, 5, 0],
  ])("the cut line of a %i × %i box with bleed %i lies %f inside", (w, h, bleed, inset) => {
    expect(cutInset(w, h, bleed)).toBe(inset);
  });
});
