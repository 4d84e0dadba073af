// Manual edits of the nest on the canvas: the placements after a change with their sheets, waste
// and invalid ids, the quarter turn, duplicates of the selection and its alignment. Pure functions
// of the job store's state; the reducer decides what each one records in the history.
import type { NestResult, Placement } from "../types";
import { checkPlacements, type SheetParams } from "./geometry";
import type { AlignMode, JobState } from "./reducer";
import { roundHalfUp } from "./units";

/** How far a duplicate lands from its original, right and down. */
export const DUPLICATE_OFFSET_UM = 5_000;

const EMPTY_NEST: NestResult = { placements: [], sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] };

/** The state after a manual edit of the placements: sheets, waste and invalid ids follow them. */
export function applyPlacements(s: JobState, placements: Placement[]): JobState {
  const base = s.nest ?? EMPTY_NEST;
  const { metrics, invalid } = checkPlacements(placements, s.sheetParams, s.trueShape);
  const { sheets, wastePct } = metrics ?? base;
  return { ...s, nest: { ...base, placements, sheets, wastePct }, invalid, overlapInvalid: [] };
}

/** A copy of the list with its first element of that id changed; null when there is none. */
export function replaced<T extends { id: string }>(list: T[], id: string, change: (x: T) => T): T[] | null {
  const i = list.findIndex((x) => x.id === id);
  if (i < 0) return null;
  const copy = list.slice();
  copy[i] = change(copy[i]);
  return copy;
}

/**
 * A box of that size kept on the sheet: x between the left margin and the right one (the left
 * winning), y no lower than the segment end allows when that leaves room below the top margin.
 */
function keptOnSheet(x: number, y: number, w: number, h: number, sp: SheetParams): { x: number; y: number } {
  const m = sp.marginsUm;
  const kx = Math.min(Math.max(x, m.left), Math.max(m.left, sp.widthUm - m.right - w));
  let ky = y;
  if (sp.heightUm !== null) {
    const b = sp.heightUm - m.bottom - h;
    if (b >= m.top) ky = Math.min(ky, b);
  }
  return { x: kx, y: ky };
}

/** Quarter turn about the box's centre, kept on the sheet; the turned piece is locked. */
export function rotated(p: Placement, sp: SheetParams | null): Placement {
  const d = roundHalfUp((p.wUm - p.hUm) / 2);
  let x = p.xUm + d;
  let y = p.yUm - d;
  const w = p.hUm;
  const h = p.wUm;
  if (sp) ({ x, y } = keptOnSheet(x, Math.max(y, sp.marginsUm.top), w, h, sp));
  return { ...p, xUm: x, yUm: y, wUm: w, hUm: h, rotationDeg: (p.rotationDeg + 90) % 360, locked: true };
}

/**
 * The selected placements copied 5 mm right and down under the next instance indexes of their
 * items, whose quantities rise by the copies; the copies become the selection. Null when nothing
 * is selected.
 */
export function duplicates(s: JobState, nest: NestResult): Pick<JobState, "items" | "selection"> & { placements: Placement[] } | null {
  const selected = new Set(s.selection);
  const nextIndex = new Map<string, number>();
  for (const p of nest.placements) nextIndex.set(p.itemId, Math.max(nextIndex.get(p.itemId) ?? 0, p.instanceIndex + 1));
  const sp = s.sheetParams;
  const copies: Placement[] = [];
  const added = new Map<string, number>();
  for (const p of nest.placements) {
    if (!selected.has(p.id)) continue;
    const index = nextIndex.get(p.itemId) ?? 0;
    nextIndex.set(p.itemId, index + 1);
    let x = p.xUm + DUPLICATE_OFFSET_UM;
    let y = p.yUm + DUPLICATE_OFFSET_UM;
    if (sp) ({ x, y } = keptOnSheet(x, y, p.wUm, p.hUm, sp));
    copies.push({ ...p, id: `pl-${p.itemId}-${index}`, instanceIndex: index, xUm: x, yUm: y, locked: false });
    added.set(p.itemId, (added.get(p.itemId) ?? 0) + 1);
  }
  if (copies.length === 0) return null;
  const items = s.items.map((it) => (added.has(it.id) ? { ...it, quantity: it.quantity + added.get(it.id)! } : it));
  return { items, placements: [...nest.placements, ...copies], selection: copies.map((c) => c.id) };
}

/** The placements with the unlocked selected ones aligned; null when fewer than two take part or none moves. */
export function aligned(s: JobState, nest: NestResult, mode: AlignMode): Placement[] | null {
  const selected = new Set(s.selection);
  const moving = nest.placements.filter((p) => selected.has(p.id) && !p.locked);
  if (moving.length < 2) return null;
  const horizontal = mode === "left" || mode === "right" || mode === "centerX";
  const lo = Math.min(...moving.map((p) => (horizontal ? p.xUm : p.yUm)));
  const hi = Math.max(...moving.map((p) => (horizontal ? p.xUm + p.wUm : p.yUm + p.hUm)));
  const target = (size: number): number => {
    if (mode === "left" || mode === "top") return lo;
    if (mode === "right" || mode === "bottom") return hi - size;
    return roundHalfUp((lo + hi) / 2 - size / 2);
  };
  const ids = new Set(moving.map((p) => p.id));
  const placements = nest.placements.map((p) => {
    if (!ids.has(p.id)) return p;
    return horizontal ? { ...p, xUm: target(p.wUm) } : { ...p, yUm: target(p.hUm) };
  });
  // pieces already aligned: no change that would change nothing
  return sameLayout(nest.placements, placements) ? null : placements;
}

/** Whether two placements lie and turn alike: a change to them would change nothing. */
function samePlacement(a: Placement, b: Placement): boolean {
  return a.id === b.id && a.itemId === b.itemId && a.instanceIndex === b.instanceIndex && a.sheetIndex === b.sheetIndex && a.xUm === b.xUm &&
    a.yUm === b.yUm && a.wUm === b.wUm && a.hUm === b.hUm && a.rotationDeg === b.rotationDeg && a.locked === b.locked;
}

/** Whether a layout is the one already there (same pieces, in the same places, in the same order). */
export function sameLayout(a: readonly Placement[], b: readonly Placement[]): boolean {
  return a.length === b.length && a.every((p, i) => samePlacement(p, b[i]));
}
