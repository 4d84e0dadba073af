// What the sheet canvas's gestures and keys do to the job: the hit test, the marquee, snapping, a
// dragged piece's way across the stacked sheets, arrow-key nudges and the keyboard table. Each
// answers with job-store actions or ids and leaves sending them to the canvas.
import type { Gutters, Margins } from "../job/geometry";
import type { JobAction } from "../job/reducer";
import { roundHalfUp } from "../job/units";
import type { Placement, Sheet } from "../types";
import type { CanvasView } from "./view";

/** How far above or below a sheet a single dragged piece's top edge still lands on it. */
export const SHEET_CATCH_UM = 10_000;
/** Snapping reaches this many screen pixels. */
export const SNAP_PX = 8;
export const NUDGE_UM = 1_000;
export const NUDGE_SHIFT_UM = 10_000;

/** The offset of a placement's sheet; a sheet index beyond the list lies at 0. */
export function offsetOf(offsets: readonly number[], sheetIndex: number): number {
  return offsets[sheetIndex] ?? 0;
}

/** The last placement in drawing order whose screen box holds the point, edges included. */
export function hitTest(
  view: CanvasView, offsets: readonly number[], placements: readonly Placement[], px: number, py: number,
): Placement | null {
  const x = (px - view.ox) / view.scale;
  const z = (py - view.oy) / view.scale;
  for (let i = placements.length - 1; i >= 0; i--) {
    const p = placements[i];
    const top = offsetOf(offsets, p.sheetIndex) + p.yUm;
    if (x >= p.xUm && x <= p.xUm + p.wUm && z >= top && z <= top + p.hUm) return p;
  }
  return null;
}

export interface ScreenRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** Ids of the placements whose screen box overlaps the rectangle with positive area, in list order. */
export function marqueeSelection(
  view: CanvasView, offsets: readonly number[], placements: readonly Placement[], r: ScreenRect,
): string[] {
  const left = Math.min(r.x0, r.x1);
  const right = Math.max(r.x0, r.x1);
  const top = Math.min(r.y0, r.y1);
  const bottom = Math.max(r.y0, r.y1);
  const ids: string[] = [];
  for (const p of placements) {
    const sx = view.ox + p.xUm * view.scale;
    const sy = view.oy + (offsetOf(offsets, p.sheetIndex) + p.yUm) * view.scale;
    const sw = p.wUm * view.scale;
    const sh = p.hUm * view.scale;
    if (sx < right && left < sx + sw && sy < bottom && top < sy + sh) ids.push(p.id);
  }
  return ids;
}

export interface Span {
  start: number;
  length: number;
}

/** One axis of a piece to snap, in µm of its sheet (guides included). */
export interface SnapAxis {
  p: number;
  size: number;
  extent: number;
  near: number;
  far: number;
  gutter: number;
  neighbours: readonly Span[];
  guides: readonly number[];
  threshold: number;
}

/** The positions a piece may snap to, in the order they are tried. */
export function snapCandidates(a: SnapAxis): number[] {
  const c = [a.near, a.extent - a.far - a.size];
  for (const n of a.neighbours) c.push(n.start + n.length + a.gutter, n.start - a.gutter - a.size, n.start);
  for (const g of a.guides) c.push(g, g - a.size);
  return c;
}

/** The nearest candidate when it lies strictly within the threshold (the first on a tie), else p. */
export function snapPosition(a: SnapAxis): number {
  let best = a.p;
  let bestDistance = a.threshold;
  for (const c of snapCandidates(a)) {
    const d = Math.abs(c - a.p);
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

/** A box kept inside its sheet's margins (the top-left margins win on a sheet too small for it). */
export function clampToSheet(x: number, y: number, w: number, h: number, sheet: Sheet | undefined, m: Margins): { x: number; y: number } {
  if (!sheet) return { x, y };
  return {
    x: Math.min(Math.max(x, m.left), sheet.widthUm - m.right - w),
    y: Math.min(Math.max(y, m.top), sheet.heightUm - m.bottom - h),
  };
}

/** A piece of a move as it was when the drag began; z is its drawing y. */
export interface MovedPiece {
  id: string;
  x: number;
  z: number;
  sheetIndex: number;
}

export interface MoveContext {
  sheets: readonly Sheet[];
  offsets: readonly number[];
  placements: readonly Placement[];
  margins: Margins;
  gutters: Gutters;
  guides: { v: readonly number[]; h: readonly number[] };
  snap: boolean;
  scale: number;
}

/** The sheet a single piece's top edge at drawing y z lands on, or null when it lands on none. */
export function landingSheet(sheets: readonly Sheet[], offsets: readonly number[], z: number): number | null {
  for (let i = 0; i < sheets.length; i++) {
    if (offsets[i] - SHEET_CATCH_UM <= z && z < offsets[i] + sheets[i].heightUm + SHEET_CATCH_UM) return i;
  }
  return null;
}

/**
 * The actions of one step of a move: the lead piece (the first) travels (dx, dy) µm from where the
 * drag began, changing sheet when it is alone, snapping and kept inside the margins; the others
 * follow by the lead's travel on their own sheets. Null when the lead no longer exists.
 */
export function moveActions(ctx: MoveContext, pieces: readonly MovedPiece[], dx: number, dy: number, recordUndo: boolean): JobAction[] | null {
  const byId = new Map(ctx.placements.map((p) => [p.id, p]));
  const lead = pieces[0];
  const leadBox = lead && byId.get(lead.id);
  if (!leadBox) return null;
  const z = lead.z + dy;
  let x = lead.x + dx;
  const target = pieces.length === 1 ? (landingSheet(ctx.sheets, ctx.offsets, z) ?? lead.sheetIndex) : lead.sheetIndex;
  const targetOffset = offsetOf(ctx.offsets, target);
  let y = z - targetOffset;
  const sheet = ctx.sheets[target];
  if (ctx.snap && sheet) {
    const moving = new Set(pieces.map((p) => p.id));
    const others = ctx.placements.filter((p) => p.sheetIndex === target && !moving.has(p.id));
    const threshold = SNAP_PX / ctx.scale;
    const m = ctx.margins;
    x = snapPosition({
      p: x, size: leadBox.wUm, extent: sheet.widthUm, near: m.left, far: m.right, gutter: ctx.gutters.x,
      neighbours: others.map((p) => ({ start: p.xUm, length: p.wUm })), guides: ctx.guides.v, threshold,
    });
    y = snapPosition({
      p: y, size: leadBox.hUm, extent: sheet.heightUm, near: m.top, far: m.bottom, gutter: ctx.gutters.y,
      neighbours: others.map((p) => ({ start: p.yUm, length: p.hUm })), guides: ctx.guides.h.map((g) => g - targetOffset), threshold,
    });
  }
  ({ x, y } = clampToSheet(x, y, leadBox.wUm, leadBox.hUm, sheet, ctx.margins));
  const travelX = x - lead.x;
  const travelZ = targetOffset + y - lead.z;
  const actions: JobAction[] = [];
  for (const piece of pieces) {
    const box = byId.get(piece.id);
    if (!box) continue;
    const sheetIndex = piece === lead ? target : piece.sheetIndex;
    const off = offsetOf(ctx.offsets, sheetIndex);
    const kept = clampToSheet(piece.x + travelX, piece.z + travelZ - off, box.wUm, box.hUm, ctx.sheets[sheetIndex], ctx.margins);
    actions.push({
      type: "movePlacement", id: piece.id, xUm: roundHalfUp(kept.x), yUm: roundHalfUp(kept.y), sheetIndex,
      recordUndo: recordUndo && actions.length === 0,
    });
  }
  return actions;
}

/** One arrow-key step of every selected piece, each kept inside its sheet's margins. */
export function nudgeActions(
  placements: readonly Placement[], selection: readonly string[], sheets: readonly Sheet[], margins: Margins, dx: number, dy: number,
): JobAction[] {
  const selected = new Set(selection);
  const actions: JobAction[] = [];
  for (const p of placements) {
    if (!selected.has(p.id)) continue;
    const kept = clampToSheet(p.xUm + dx, p.yUm + dy, p.wUm, p.hUm, sheets[p.sheetIndex], margins);
    actions.push({ type: "movePlacement", id: p.id, xUm: roundHalfUp(kept.x), yUm: roundHalfUp(kept.y), recordUndo: actions.length === 0 });
  }
  return actions;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** What a key press on the canvas does: store actions, the workspace's rotation, and whether the browser's own action is stopped. */
export interface KeyOutcome {
  actions: JobAction[];
  rotate: boolean;
  prevent: boolean;
}

const ARROWS: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/**
 * The canvas's keys. `rotate` asks for the workspace's rotation; without one (`canRotateOutside`
 * false) the pieces are turned by the store. Fields and lists are left to themselves by the caller.
 */
export function keyOutcome(
  e: KeyPress, selection: readonly string[], placements: readonly Placement[], sheets: readonly Sheet[], margins: Margins,
  canRotateOutside: boolean,
): KeyOutcome | null {
  const command = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (command && key === "z") return { actions: [{ type: e.shiftKey ? "redo" : "undo" }], rotate: false, prevent: true };
  if (command && key === "d") return { actions: [{ type: "duplicateSelection" }], rotate: false, prevent: true };
  if (selection.length === 0 || command || e.altKey) return null;
  const arrow = ARROWS[e.key];
  if (arrow) {
    const step = e.shiftKey ? NUDGE_SHIFT_UM : NUDGE_UM;
    return { actions: nudgeActions(placements, selection, sheets, margins, arrow[0] * step, arrow[1] * step), rotate: false, prevent: true };
  }
  if (key === "r") {
    if (canRotateOutside) return { actions: [], rotate: true, prevent: false };
    return { actions: selection.map((id) => ({ type: "rotatePlacement", id })), rotate: false, prevent: false };
  }
  if (key === "l") return { actions: selection.map((id) => ({ type: "toggleLock", id })), rotate: false, prevent: false };
  if (e.key === "Delete" || e.key === "Backspace") return { actions: [{ type: "deleteSelection" }], rotate: false, prevent: false };
  return null;
}
