// Sheet geometry of the job store: sheet sizes and waste after manual edits, placements that break
// the margins or overlap, the margins and gutters of a material preset, and the sheet a job is laid
// out on (the preset's margins raised for the marks and the density bars).
import type { MaterialPreset, Placement, Sheet } from "../types";
import { roundHalfUp } from "./units";

export interface Margins {
  top: number;
  right: number;
  bottom: number;
  left: number;
}
export interface Gutters {
  x: number;
  y: number;
}

/** The sheet geometry manual edits are checked against (the store's, from the material and the marks). */
export interface SheetParams {
  widthUm: number;
  /** Length of one roll segment; null: an open roll without segments. */
  heightUm: number | null;
  marginsUm: Margins;
  roll: boolean;
  trimSegments: boolean;
}

/** The shortest segment a trimmed roll is cut to. */
export const MIN_TRIMMED_SEGMENT_UM = 100_000;

export function sheetMetrics(placements: readonly Placement[], params: SheetParams): { sheets: Sheet[]; wastePct: number } {
  return metricsOf(extract(placements), params);
}

/**
 * Ids of the placements outside the margins and, unless true-shape checking is on, of every two on
 * one sheet whose rectangles share a positive area (touching edges and corners do not count).
 * Every pair is judged; bucketing the pieces into cells skips the pairs that cannot meet, so a
 * job of thousands of pieces is checked well within a frame.
 */
export function findInvalidPlacements(placements: readonly Placement[], params: SheetParams | null, trueShape: boolean): string[] {
  return invalidOf(placements, extract(placements), params, trueShape);
}

/** Both checks of a manual edit from one read of the placements: sheets and waste, invalid ids. */
export function checkPlacements(
  placements: readonly Placement[], params: SheetParams | null, trueShape: boolean,
): { metrics: { sheets: Sheet[]; wastePct: number } | null; invalid: string[] } {
  const e = extract(placements);
  return { metrics: params ? metricsOf(e, params) : null, invalid: invalidOf(placements, e, params, trueShape) };
}

interface Extracted {
  n: number;
  x0: Float64Array;
  x1: Float64Array;
  y0: Float64Array;
  y1: Float64Array;
  sheet: Float64Array;
}

/**
 * The boxes of the last list read, kept between calls: a drag or an undo changes a few records of
 * a list of thousands, and records are never changed in place (the job is immutable data), so a
 * record that is the very one read last time keeps its values and only the others are read.
 */
class Extraction {
  private list: readonly Placement[] = [];
  private capacity = 0;
  private e: Extracted = { n: 0, x0: new Float64Array(0), x1: new Float64Array(0), y0: new Float64Array(0), y1: new Float64Array(0), sheet: new Float64Array(0) };

  of(placements: readonly Placement[]): Extracted {
    const n = placements.length;
    let known = this.list;
    if (n > this.capacity) {
      this.capacity = Math.max(n, 2 * this.capacity, 256);
      const c = this.capacity;
      this.e = { n, x0: new Float64Array(c), x1: new Float64Array(c), y0: new Float64Array(c), y1: new Float64Array(c), sheet: new Float64Array(c) };
      known = [];
    }
    const { x0, x1, y0, y1, sheet } = this.e;
    const same = Math.min(known.length, n);
    for (let i = 0; i < n; i++) {
      const p = placements[i];
      if (i < same && known[i] === p) continue;
      const x = p.xUm;
      const y = p.yUm;
      x0[i] = x;
      x1[i] = x + p.wUm;
      y0[i] = y;
      y1[i] = y + p.hUm;
      sheet[i] = p.sheetIndex;
    }
    this.list = placements;
    this.e = { n, x0, x1, y0, y1, sheet };
    return this.e;
  }
}
const extraction = new Extraction();

function extract(placements: readonly Placement[]): Extracted {
  return extraction.of(placements);
}

function metricsOf({ n, x0, x1, y0, y1, sheet }: Extracted, params: SheetParams): { sheets: Sheet[]; wastePct: number } {
  let count = 0;
  for (let i = 0; i < n; i++) if (sheet[i] + 1 > count) count = sheet[i] + 1;
  if (count === 0) return { sheets: [], wastePct: 0 };
  const used = new Array<number>(count).fill(0);
  const bottom = new Array<number>(count).fill(0);
  for (let i = 0; i < n; i++) {
    const k = sheet[i];
    used[k] += (x1[i] - x0[i]) * (y1[i] - y0[i]);
    if (y1[i] > bottom[k]) bottom[k] = y1[i];
  }
  const margin = params.marginsUm.bottom;
  const sheets: Sheet[] = [];
  let usedTotal = 0;
  let areaTotal = 0;
  for (let i = 0; i < count; i++) {
    const content = bottom[i] + margin;
    let height: number;
    if (params.roll) {
      if (params.heightUm === null) height = content;
      else if (params.trimSegments) height = Math.min(Math.max(content, MIN_TRIMMED_SEGMENT_UM), params.heightUm);
      else height = params.heightUm;
    } else {
      height = params.heightUm ?? content;
    }
    sheets.push({ index: i, widthUm: params.widthUm, heightUm: height, usedAreaUm2: used[i] });
    usedTotal += used[i];
    areaTotal += params.widthUm * height;
  }
  // Boxes of pieces turned by free angles may overlap: the waste stays a fraction from 0 to 1.
  return { sheets, wastePct: areaTotal > 0 ? Math.min(1, Math.max(0, 1 - usedTotal / areaTotal)) : 0 };
}

function invalidOf(placements: readonly Placement[], e: Extracted, params: SheetParams | null, trueShape: boolean): string[] {
  const { n, x0, x1, y0, y1, sheet } = e;
  const bad = scratch.u8("bad", n);
  bad.fill(0);
  if (params) {
    const m = params.marginsUm;
    const right = params.widthUm - m.right;
    const bottom = params.heightUm === null ? Infinity : params.heightUm - m.bottom;
    for (let i = 0; i < n; i++) if (x0[i] < m.left || y0[i] < m.top || x1[i] > right || y1[i] > bottom) bad[i] = 1;
  }
  if (!trueShape && !overlapsOnGrid(n, x0, x1, y0, y1, sheet, bad)) overlapsBySweep(n, x0, x1, y0, y1, sheet, bad);
  const ids: string[] = [];
  const seen = new Set<string>();
  for (let i = 0; i < n; i++) {
    if (!bad[i]) continue;
    const id = placements[i].id;
    if (!seen.has(id)) {
      seen.add(id);
      ids.push(id);
    }
  }
  return ids;
}

/**
 * Working arrays of the checks, kept between calls: a check runs after every step of a drag, and
 * fresh arrays of a large job each time cost more in collection than the check itself. Views are
 * valid until the next call; nothing of them leaves this file.
 */
class Scratch {
  private buffers = new Map<string, ArrayBuffer>();
  private view<T>(name: string, bytes: number, make: (b: ArrayBuffer) => T): T {
    let b = this.buffers.get(name);
    if (!b || b.byteLength < bytes) {
      b = new ArrayBuffer(Math.max(bytes, (b?.byteLength ?? 0) * 2, 1024));
      this.buffers.set(name, b);
    }
    return make(b);
  }
  u8(name: string, n: number): Uint8Array {
    return this.view(name, n, (b) => new Uint8Array(b, 0, n));
  }
  i32(name: string, n: number): Int32Array {
    return this.view(name, 4 * n, (b) => new Int32Array(b, 0, n));
  }
  f64(name: string, n: number): Float64Array {
    return this.view(name, 8 * n, (b) => new Float64Array(b, 0, n));
  }
}
const scratch = new Scratch();

/**
 * Buckets the boxes by the cell of their top-left corner, cells being as large as the largest
 * ordinary box, so that two such boxes can overlap only when their cells are the same or
 * neighbours; the sheets are stacked one below the other (each a band of its own) so one plane
 * serves them all. Boxes larger than a cell (a few huge pieces among small ones) are tested
 * against every box; boxes without area never overlap. Returns false, having marked nothing, when
 * the plane would be too sparse or the huge boxes too many.
 */
function overlapsOnGrid(
  n: number, x0: Float64Array, x1: Float64Array, y0: Float64Array, y1: Float64Array, sheet: Float64Array, bad: Uint8Array,
): boolean {
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  let sizeSum = 0;
  let largest = 0;
  let count = 0;
  for (let i = 0; i < n; i++) {
    const w = x1[i] - x0[i];
    const h = y1[i] - y0[i];
    if (w <= 0 || h <= 0) continue;
    if (x0[i] < minX) minX = x0[i];
    if (x1[i] > maxX) maxX = x1[i];
    if (y0[i] < minY) minY = y0[i];
    if (y1[i] > maxY) maxY = y1[i];
    const size = w > h ? w : h;
    sizeSum += size;
    if (size > largest) largest = size;
    count++;
  }
  if (count < 2) return true;
  const span = maxY - minY + 1;
  let sheets = 0;
  for (let i = 0; i < n; i++) if (sheet[i] + 1 > sheets) sheets = sheet[i] + 1;
  const cell = Math.max(1, Math.ceil(Math.min(largest, (4 * sizeSum) / count)));
  const cols = Math.floor((maxX - minX) / cell) + 2;
  const rows = Math.floor((span * sheets) / cell) + 2;
  const cells = cols * rows;
  if (!(cells <= Math.max(4096, 64 * n))) return false;
  // Stacked top edges, and each box's home cell (-1: no area, -2: larger than a cell).
  const top = scratch.f64("top", n);
  const home = scratch.i32("home", n);
  const big: number[] = [];
  for (let i = 0; i < n; i++) {
    const w = x1[i] - x0[i];
    const h = y1[i] - y0[i];
    top[i] = y0[i] - minY + sheet[i] * span;
    if (w <= 0 || h <= 0) home[i] = -1;
    else if (w > cell || h > cell) {
      home[i] = -2;
      big.push(i);
    } else home[i] = Math.floor(top[i] / cell) * cols + Math.floor((x0[i] - minX) / cell);
  }
  if (big.length * n > 4_000_000) return false;
  const start = scratch.i32("start", cells + 1);
  start.fill(0);
  for (let i = 0; i < n; i++) if (home[i] >= 0) start[home[i] + 1]++;
  for (let c = 0; c < cells; c++) start[c + 1] += start[c];
  const fill = scratch.i32("fill", cells);
  fill.set(start.subarray(0, cells));
  const members = scratch.i32("members", n);
  for (let i = 0; i < n; i++) if (home[i] >= 0) members[fill[home[i]]++] = i;
  const test = (i: number, j: number): void => {
    if (x0[j] < x1[i] && x0[i] < x1[j] && top[j] < top[i] + (y1[i] - y0[i]) && top[i] < top[j] + (y1[j] - y0[j])) {
      bad[i] = 1;
      bad[j] = 1;
    }
  };
  const against = (s0: number, e0: number, o: number): void => {
    if (o >= cells) return;
    const s1 = start[o];
    const e1 = start[o + 1];
    for (let a = s0; a < e0; a++) for (let z = s1; z < e1; z++) test(members[a], members[z]);
  };
  // Each pair of neighbouring cells once: the cell itself, then right, below-left, below, below-right.
  for (let c = 0; c < cells; c++) {
    const s0 = start[c];
    const e0 = start[c + 1];
    if (s0 === e0) continue;
    for (let a = s0; a < e0; a++) for (let z = a + 1; z < e0; z++) test(members[a], members[z]);
    against(s0, e0, c + 1);
    against(s0, e0, c + cols - 1);
    against(s0, e0, c + cols);
    against(s0, e0, c + cols + 1);
  }
  for (const i of big) for (let j = 0; j < n; j++) if (j !== i && home[j] !== -1) test(i, j);
  return true;
}

/** Sorts the boxes by top edge and tests each against those starting above its bottom edge. */
function overlapsBySweep(
  n: number, x0: Float64Array, x1: Float64Array, y0: Float64Array, y1: Float64Array, sheet: Float64Array, bad: Uint8Array,
): void {
  const order: number[] = [];
  for (let i = 0; i < n; i++) if (x1[i] > x0[i] && y1[i] > y0[i]) order.push(i);
  order.sort((p, q) => sheet[p] - sheet[q] || y0[p] - y0[q]);
  for (let a = 0; a < order.length; a++) {
    const i = order[a];
    for (let z = a + 1; z < order.length; z++) {
      const j = order[z];
      if (sheet[j] !== sheet[i] || y0[j] >= y1[i]) break;
      if (x0[j] < x1[i] && x0[i] < x1[j]) {
        bad[i] = 1;
        bad[j] = 1;
      }
    }
  }
}

// ---- margins and gutters of a preset ----

export function presetMargins(p: MaterialPreset): Margins {
  return {
    top: p.marginTopUm ?? p.marginUm,
    right: p.marginRightUm ?? p.marginUm,
    bottom: p.marginBottomUm ?? p.marginUm,
    left: p.marginLeftUm ?? p.marginUm,
  };
}

export function presetGutters(p: MaterialPreset): Gutters {
  return { x: p.gutterUm, y: p.gutterYUm ?? p.gutterUm };
}

export function withMargins(p: MaterialPreset, m: Margins): MaterialPreset {
  return {
    ...p,
    marginTopUm: m.top,
    marginRightUm: m.right,
    marginBottomUm: m.bottom,
    marginLeftUm: m.left,
    marginUm: Math.min(m.top, m.right, m.bottom, m.left),
  };
}

export function withGutters(p: MaterialPreset, g: Gutters): MaterialPreset {
  return { ...p, gutterUm: g.x, gutterYUm: g.y };
}

export function uniformMargins(um: number): Margins {
  return { top: um, right: um, bottom: um, left: um };
}

export function marginsEqual(m: Margins): boolean {
  return m.top === m.right && m.right === m.bottom && m.bottom === m.left;
}

export function sameMargins(a: Margins, b: Margins): boolean {
  return a.top === b.top && a.right === b.right && a.bottom === b.bottom && a.left === b.left;
}

// ---- the sheet a job is laid out on ----

export interface DensityBars {
  on: boolean;
  widthMm: number;
  offsetMm: number;
}

/** The preset's side margins raised to the marks' clearance, widened by the density bars when on. */
export function effectiveMargins(preset: MaterialPreset, clearanceUm: number, bars: DensityBars): Margins {
  const m = presetMargins(preset);
  const extra = bars.on ? roundHalfUp((Math.max(1, bars.widthMm) + Math.max(0, bars.offsetMm)) * 1000) : 0;
  const side = (v: number) => Math.max(v, clearanceUm) + extra;
  return { top: side(m.top), right: side(m.right), bottom: side(m.bottom), left: side(m.left) };
}

/** The sheet of a preset with these margins: a roll cut into the preset's segments. */
export function sheetParamsOf(preset: MaterialPreset, marginsUm: Margins): SheetParams {
  return { widthUm: preset.widthUm, heightUm: preset.maxSegmentLengthUm ?? null, marginsUm, roll: true, trimSegments: preset.autoTrimSegments ?? true };
}

export function sameSheetParams(a: SheetParams | null, b: SheetParams | null): boolean {
  if (a === b) return true;
  if (a === null || b === null) return false;
  return a.widthUm === b.widthUm && a.heightUm === b.heightUm && a.roll === b.roll && a.trimSegments === b.trimSegments && sameMargins(a.marginsUm, b.marginsUm);
}
