// The job being edited: one pure reducer from (state, action) to the next state. Lists are never
// changed in place, so undo snapshots hold the very lists of the states they were taken from.
import type { Artwork, JobItem, MaterialPreset, NestResult, Placement } from "../types";
import { checkPlacements, findInvalidPlacements, type SheetParams } from "./geometry";
import { itemsKey, type NestKey } from "./nestKey";
import { roundHalfUp } from "./units";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  message: string;
}

/**
 * What the job is laid out on: the material (the stored preset it was chosen as, and the edited
 * copy) and the working options that lay it out again. The workspace holds and shows them; the
 * store keeps the copy that undo and redo take back.
 */
export interface JobLayout {
  presetId: string;
  preset: MaterialPreset;
  options: Readonly<Record<string, unknown>>;
}

export interface UndoSnapshot {
  placements: Placement[];
  items: JobItem[];
  artworks: Artwork[];
  layout: JobLayout | null;
  /** The sheet geometry the placements lie on, so that a restored layout is measured on its own. */
  sheetParams: SheetParams | null;
  /** The nest the placements came with: a restored layout keeps its own unplaced pieces and errors. */
  nest: NestResult | null;
  nestKey: NestKey | null;
}

export interface JobState {
  artworks: Artwork[];
  items: JobItem[];
  itemsRev: number;
  nest: NestResult | null;
  selection: string[];
  logs: LogEntry[];
  sheetParams: SheetParams | null;
  invalid: string[];
  trueShape: boolean;
  overlapInvalid: string[];
  past: UndoSnapshot[];
  future: UndoSnapshot[];
  /**
   * The newest undo step still waits for the re-nest its action started: until that nest is set,
   * further changes join the step instead of recording a state that is not laid out yet.
   */
  openStep: boolean;
  /** Raised by undo, redo and loadJob: a nesting answer computed before it no longer fits the job. */
  historyRev: number;
  /** The material and layout options of the job, as the workspace last reported or undo restored. */
  layout: JobLayout | null;
  /**
   * What the nest on screen was laid out for (its frame and its items); none once the items
   * changed or before the first run. A layout that already fits is not run again.
   */
  nestKey: NestKey | null;
  /** Which job this is: counts the jobs that New, Open and Restore put in place of another. */
  job: number;
  /**
   * The import whose additions made the newest undo step (its `step`) and that step's snapshot:
   * more of that import joins the step while it is still the newest one.
   */
  importStep?: { step: number; snapshot: UndoSnapshot };
}

export const HISTORY_LIMIT = 100;
export const LOG_LIMIT = 500;
/** How far a duplicate lands from its original, right and down. */
export const DUPLICATE_OFFSET_UM = 5_000;

export const initialJobState: JobState = {
  artworks: [],
  items: [],
  itemsRev: 0,
  nest: null,
  selection: [],
  logs: [],
  sheetParams: null,
  invalid: [],
  trueShape: false,
  overlapInvalid: [],
  past: [],
  future: [],
  openStep: false,
  historyRev: 0,
  layout: null,
  nestKey: null,
  job: 0,
};

export type AlignMode = "left" | "right" | "centerX" | "top" | "bottom" | "centerY";

export interface OrderLine {
  artwork: Artwork;
  quantity: number;
  customer: string | null;
}

export type JobAction =
  // `job`: the job the import began in (JobState.job); additions for a job since replaced are dropped.
  // `step`: the import they belong to; the additions of one import, coming one after the other,
  // are one undo step
  | { type: "addArtworks"; artworks: Artwork[]; job?: number; step?: number }
  | { type: "addOrder"; lines: OrderLine[]; job?: number; step?: number }
  | { type: "removeItem"; itemId: string }
  | { type: "setQuantity"; itemId: string; quantity: number }
  | { type: "setAllowRotate"; itemId: string; allowRotate: boolean }
  /**
   * `joinStep`: an automatic re-nest, which completes the newest undo step instead of recording
   * one of its own. `historyRev`: the job's `historyRev` when the run started; an answer for an
   * earlier one is ignored. `itemsRev`: the nest belongs to that revision of the items and is
   * dropped once they changed. `nestKey`: the inputs it was laid out for; an answer made for other
   * items than the job's (they changed while it was on its way) is ignored.
   */
  | { type: "setNest"; nest: NestResult | null; joinStep?: boolean; historyRev?: number; itemsRev?: number; nestKey?: NestKey | null }
  /** The material or a layout option changed: a step of its own, completed by the re-nest that follows. */
  /**
   * The layout the page shows now. `over` is the store's layout the page had shown when it made
   * the change: when the store has moved on since (an opened job's layout not yet on screen), the
   * change is dropped and the page shows the store's.
   */
  | { type: "setLayout"; layout: JobLayout; over?: JobLayout | null }
  /** The re-nest an open step waits for will not come (it failed): the next change records anew. */
  | { type: "closeStep" }
  | { type: "setSheetParams"; params: SheetParams | null }
  | { type: "setSelection"; selection: string[] }
  | { type: "movePlacement"; id: string; xUm: number; yUm: number; sheetIndex?: number; recordUndo?: boolean }
  | { type: "rotatePlacement"; id: string }
  | { type: "toggleLock"; id: string }
  | { type: "deleteSelection" }
  | { type: "duplicateSelection" }
  | { type: "alignSelection"; mode: AlignMode }
  | { type: "setItemSize"; itemId: string; wUm: number | null; hUm: number | null }
  | { type: "setCustomer"; itemId: string; customer: string }
  | { type: "setBleed"; itemId: string; bleedUm: number }
  | { type: "setTrueShape"; on: boolean }
  | { type: "setOverlapInvalid"; ids: string[] }
  | { type: "undo" }
  | { type: "redo" }
  /** `layout`: the material and options the loaded job comes with; without it they stay. */
  // `replaces`: another job takes the place of this one (New, Open, Restore)
  | { type: "loadJob"; artworks: Artwork[]; items: JobItem[]; nest: NestResult | null; layout?: JobLayout; replaces?: boolean }
  | { type: "log"; level: LogLevel; message: string; timestamp?: string }
  | { type: "clearLogs" };

/** The job line made for a newly added artwork. */
export function newJobItem(artwork: Artwork): JobItem {
  return {
    id: `item-${artwork.id}`,
    artworkId: artwork.id,
    quantity: 1,
    allowRotate: true,
    locked: false,
    label: null,
    customer: null,
    scaleMode: "fitPhysical",
    targetWUm: null,
    targetHUm: null,
    bleedUm: artwork.pdfBleedUm ?? 0,
  };
}

function newestOf<T>(list: T[], limit: number): T[] {
  return list.length > limit ? list.slice(list.length - limit) : list;
}

function snapshotOf(s: JobState): UndoSnapshot {
  return {
    placements: s.nest ? s.nest.placements : [],
    items: s.items,
    artworks: s.artworks,
    layout: s.layout,
    sheetParams: s.sheetParams,
    nest: s.nest,
    // a step still waiting for its re-nest holds a layout made for what it had before
    nestKey: s.openStep ? null : s.nestKey,
  };
}

/**
 * Records the state before a change; a new change makes the redo history void. While the newest
 * step is open the change joins it, so one operator action with its re-nest is one step.
 */
function pushUndo(s: JobState): JobState {
  if (s.openStep) return s;
  return { ...s, past: newestOf([...s.past, snapshotOf(s)], HISTORY_LIMIT), future: [] };
}

/** `pushUndo` for a change the workspace re-nests after: the step stays open until that nest. */
function pushOpenStep(s: JobState): JobState {
  return { ...pushUndo(s), openStep: true };
}

const EMPTY_NEST: NestResult = { placements: [], sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] };

/** The state after a manual edit of the placements: sheets, waste and invalid ids follow them. */
export function applyPlacements(s: JobState, placements: Placement[]): JobState {
  const base = s.nest ?? EMPTY_NEST;
  const { metrics, invalid } = checkPlacements(placements, s.sheetParams, s.trueShape);
  const { sheets, wastePct } = metrics ?? base;
  return { ...s, nest: { ...base, placements, sheets, wastePct }, invalid, overlapInvalid: [] };
}

/** A copy of the list with its first element of that id changed; null when there is none. */
function replaced<T extends { id: string }>(list: T[], id: string, change: (x: T) => T): T[] | null {
  const i = list.findIndex((x) => x.id === id);
  if (i < 0) return null;
  const copy = list.slice();
  copy[i] = change(copy[i]);
  return copy;
}

function mapItem(s: JobState, itemId: string, change: (item: JobItem) => JobItem): JobItem[] | null {
  return replaced(s.items, itemId, change);
}

/** Whether additions begun in job `job` come after another job took its place. */
function stale(s: JobState, job: number | undefined): boolean {
  return job !== undefined && job !== s.job;
}

/** `pushOpenStep` for an import's addition: joins the step its earlier additions made, while that is the newest. */
function importStep(s: JobState, step: number | undefined): JobState {
  const newest = s.past[s.past.length - 1];
  if (step !== undefined && newest !== undefined && s.importStep?.step === step && s.importStep.snapshot === newest) {
    return { ...s, future: [], openStep: true };
  }
  const next = pushOpenStep(s);
  const top = next.past[next.past.length - 1];
  return { ...next, importStep: step !== undefined && top !== undefined ? { step, snapshot: top } : undefined };
}

function bumpRev(s: JobState): JobState {
  return { ...s, itemsRev: s.itemsRev + 1, nestKey: null };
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
function rotated(p: Placement, sp: SheetParams | null): Placement {
  const d = roundHalfUp((p.wUm - p.hUm) / 2);
  let x = p.xUm + d;
  let y = p.yUm - d;
  const w = p.hUm;
  const h = p.wUm;
  if (sp) ({ x, y } = keptOnSheet(x, Math.max(y, sp.marginsUm.top), w, h, sp));
  return { ...p, xUm: x, yUm: y, wUm: w, hUm: h, rotationDeg: (p.rotationDeg + 90) % 360, locked: true };
}

function duplicated(s: JobState, nest: NestResult): JobState {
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
  if (copies.length === 0) return s;
  const items = s.items.map((it) => (added.has(it.id) ? { ...it, quantity: it.quantity + added.get(it.id)! } : it));
  // the copies are laid out with the raised quantities: a nest that fitted the items still does
  const fitted = s.nestKey !== null && s.nestKey.items === itemsKey(s.items, s.artworks);
  const nestKey = fitted ? { ...s.nestKey!, items: itemsKey(items, s.artworks) } : s.nestKey;
  const next = applyPlacements({ ...pushUndo(s), items, nestKey }, [...nest.placements, ...copies]);
  return { ...next, selection: copies.map((c) => c.id) };
}

function aligned(s: JobState, nest: NestResult, mode: AlignMode): JobState {
  const selected = new Set(s.selection);
  const moving = nest.placements.filter((p) => selected.has(p.id) && !p.locked);
  if (moving.length < 2) return s;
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
  // pieces already aligned: no step that would change nothing
  if (sameLayout(nest.placements, placements)) return s;
  return applyPlacements(pushUndo(s), placements);
}

function restored(s: JobState, from: "past" | "future"): JobState {
  const source = s[from];
  if (source.length === 0) return s;
  const snap = source[source.length - 1];
  const rest = source.slice(0, -1);
  const other = newestOf([...(from === "past" ? s.future : s.past), snapshotOf(s)], HISTORY_LIMIT);
  const next: JobState = {
    ...s,
    past: from === "past" ? rest : other,
    future: from === "past" ? other : rest,
    items: snap.items,
    artworks: snap.artworks,
    layout: snap.layout ?? s.layout,
    sheetParams: snap.sheetParams ?? s.sheetParams,
    // its own unplaced pieces, errors and group boundaries; without a nest, a nest of the placements
    nest: snap.nest,
    nestKey: snap.nestKey,
    selection: [],
    openStep: false,
    historyRev: s.historyRev + 1,
  };
  return applyPlacements(next, snap.placements);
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

function withPlacement(nest: NestResult, id: string, change: (p: Placement) => Placement): Placement[] | null {
  return replaced(nest.placements, id, change);
}

export function jobReducer(s: JobState, a: JobAction): JobState {
  switch (a.type) {
    case "addArtworks": {
      if (a.artworks.length === 0 || stale(s, a.job)) return s;
      const artworks = s.artworks.slice();
      const items = s.items.slice();
      for (const art of a.artworks) {
        const i = items.findIndex((it) => it.artworkId === art.id);
        if (i >= 0) items[i] = { ...items[i], quantity: items[i].quantity + 1 };
        else {
          artworks.push(art);
          items.push(newJobItem(art));
        }
      }
      return bumpRev({ ...importStep(s, a.step), artworks, items });
    }
    case "addOrder": {
      if (a.lines.length === 0 || stale(s, a.job)) return s;
      const artworks = s.artworks.slice();
      const items = s.items.slice();
      for (const line of a.lines) {
        const q = Math.max(1, Number.isFinite(line.quantity) ? Math.floor(line.quantity) : 1);
        const customer = line.customer ? line.customer : null;
        const i = items.findIndex((it) => it.artworkId === line.artwork.id);
        if (i >= 0) items[i] = { ...items[i], quantity: items[i].quantity + q, customer: customer ?? items[i].customer };
        else {
          artworks.push(line.artwork);
          items.push({ ...newJobItem(line.artwork), quantity: q, customer });
        }
      }
      return bumpRev({ ...importStep(s, a.step), artworks, items });
    }
    case "removeItem": {
      const item = s.items.find((it) => it.id === a.itemId);
      if (!item) return s;
      return bumpRev({
        ...pushOpenStep(s),
        items: s.items.filter((it) => it.id !== a.itemId),
        artworks: s.artworks.filter((art) => art.id !== item.artworkId),
      });
    }
    case "setQuantity": {
      if (!Number.isFinite(a.quantity)) return s;
      const items = mapItem(s, a.itemId, (it) => ({ ...it, quantity: Math.max(1, Math.floor(a.quantity)) }));
      return items ? bumpRev({ ...pushOpenStep(s), items }) : s;
    }
    case "setAllowRotate": {
      const items = mapItem(s, a.itemId, (it) => ({ ...it, allowRotate: a.allowRotate }));
      return items ? bumpRev({ ...s, items }) : s;
    }
    case "setNest": {
      if (a.historyRev !== undefined && a.historyRev !== s.historyRev) return s;
      if (a.itemsRev !== undefined && a.itemsRev !== s.itemsRev) return s;
      if (a.nestKey && a.nestKey.items !== itemsKey(s.items, s.artworks)) return s;
      // A run the operator asked for is a step of its own, unless it lays the pieces out as they are.
      const unchanged = s.nest !== null && a.nest !== null && sameLayout(s.nest.placements, a.nest.placements);
      const base = a.joinStep || !s.nest || unchanged ? s : pushUndo(s);
      return {
        ...base,
        openStep: false,
        nest: a.nest,
        nestKey: a.nestKey ?? null,
        invalid: a.nest ? findInvalidPlacements(a.nest.placements, s.sheetParams, s.trueShape) : [],
        overlapInvalid: [],
      };
    }
    case "setLayout":
      if (s.layout === a.layout) return s;
      if (a.over !== undefined && s.layout !== a.over) return s;
      // the first report is where the job starts from, not a change
      return s.layout === null ? { ...s, layout: a.layout } : { ...pushOpenStep(s), layout: a.layout };
    case "setSheetParams":
      return { ...s, sheetParams: a.params };
    case "setSelection":
      return { ...s, selection: a.selection };
    case "movePlacement": {
      if (!s.nest) return s;
      const placements = withPlacement(s.nest, a.id, (p) => ({
        ...p,
        xUm: a.xUm,
        yUm: a.yUm,
        sheetIndex: a.sheetIndex ?? p.sheetIndex,
      }));
      if (!placements) return s;
      return applyPlacements(a.recordUndo ? pushUndo(s) : s, placements);
    }
    case "rotatePlacement": {
      if (!s.nest) return s;
      const placements = withPlacement(s.nest, a.id, (p) => rotated(p, s.sheetParams));
      return placements ? applyPlacements(pushOpenStep(s), placements) : s;
    }
    case "toggleLock": {
      if (!s.nest) return s;
      const placements = withPlacement(s.nest, a.id, (p) => ({ ...p, locked: !p.locked }));
      return placements ? applyPlacements(pushUndo(s), placements) : s;
    }
    case "deleteSelection": {
      if (!s.nest || s.selection.length === 0) return s;
      const selected = new Set(s.selection);
      const placements = s.nest.placements.filter((p) => !selected.has(p.id));
      return applyPlacements({ ...pushUndo(s), selection: [] }, placements);
    }
    case "duplicateSelection":
      return s.nest && s.selection.length > 0 ? duplicated(s, s.nest) : s;
    case "alignSelection":
      return s.nest && s.selection.length >= 2 ? aligned(s, s.nest, a.mode) : s;
    case "setItemSize": {
      const explicit = a.wUm !== null && a.wUm !== undefined && a.wUm !== 0;
      const items = mapItem(s, a.itemId, (it) => ({
        ...it,
        scaleMode: explicit ? "explicit" : "fitPhysical",
        targetWUm: a.wUm ?? null,
        targetHUm: a.hUm ?? null,
      }));
      return items ? bumpRev({ ...pushOpenStep(s), items }) : s;
    }
    case "setCustomer": {
      const items = mapItem(s, a.itemId, (it) => ({ ...it, customer: a.customer === "" ? null : a.customer }));
      return items ? bumpRev({ ...s, items }) : s;
    }
    case "setBleed": {
      const items = mapItem(s, a.itemId, (it) => ({ ...it, bleedUm: a.bleedUm }));
      return items ? { ...s, items } : s;
    }
    case "setTrueShape": {
      if (a.on === s.trueShape) return s;
      const placements = s.nest ? s.nest.placements : [];
      return { ...s, trueShape: a.on, invalid: findInvalidPlacements(placements, s.sheetParams, a.on), overlapInvalid: [] };
    }
    case "setOverlapInvalid":
      return { ...s, overlapInvalid: a.ids };
    case "closeStep":
      return s.openStep ? { ...s, openStep: false } : s;
    case "undo":
      return restored(s, "past");
    case "redo":
      return restored(s, "future");
    case "loadJob":
      return {
        ...s,
        artworks: a.artworks,
        items: a.items,
        nest: a.nest,
        layout: a.layout ?? s.layout,
        nestKey: null,
        itemsRev: s.itemsRev + 1,
        selection: [],
        invalid: a.nest ? findInvalidPlacements(a.nest.placements, s.sheetParams, s.trueShape) : [],
        overlapInvalid: [],
        past: [],
        future: [],
        openStep: false,
        historyRev: s.historyRev + 1,
        job: a.replaces ? s.job + 1 : s.job,
      };
    case "log": {
      const entry: LogEntry = { timestamp: a.timestamp ?? new Date().toLocaleTimeString(), level: a.level, message: a.message };
      return { ...s, logs: newestOf([...s.logs, entry], LOG_LIMIT) };
    }
    case "clearLogs":
      return { ...s, logs: [] };
  }
}
