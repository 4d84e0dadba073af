// The page's one store of the job being edited and of what it is laid out on: one pure reducer
// from (state, action) to the next state. It holds the artworks, items and nest with their undo
// history (history.ts), the canvas's selection, the log, the material (the stored presets, the one
// chosen and its edited copy), the working options, the export choices, the settings and the
// marks' clearance, and derives the sheet geometry from them. Lists are never changed in place,
// so undo snapshots hold the very lists of the states they were taken from.
//
// Freshness is one number, `epoch`: it rises with every change of what a nesting run reads (the
// items and artworks, the locked pieces, the material, the layout options, the sheet) and with
// undo, redo and loading. Every request made for the job carries the epoch it was made at, and a
// nesting answer for another epoch is not taken; an import's additions are dropped only when they
// began before the job was replaced (`jobSince`). `laidOut` says whether the nest on screen is the
// layout of the job as it stands, so that a step brought back with its own layout is not nested again.
import type { AppSettings, Artwork, JobItem, MaterialPreset, NestResult, Placement } from "../types";
import { effectiveMargins, findInvalidPlacements, sameSheetParams, sheetParamsOf, type SheetParams } from "./geometry";
import { importUndo, newestOf, oneStep, pushUndo, restored } from "./history";
import {
  DEFAULT_EXPORT_CHOICES, DEFAULT_OPTIONS, layoutOptionsChanged, marksAsked, sameMarksAsked, type ExportChoices, type LayoutOptions, type MarksAsked,
  type WorkspaceOptions,
} from "./options";
import { aligned, applyPlacements, duplicates, replaced, rotated, sameLayout } from "./placementEdits";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  message: string;
}

export interface UndoSnapshot {
  placements: Placement[];
  items: JobItem[];
  artworks: Artwork[];
  /** The nest the placements came with: a restored layout keeps its own unplaced pieces and errors. */
  nest: NestResult | null;
  /** Whether that nest was the layout of these items on this material and options. */
  laidOut: boolean;
  presetId: string;
  preset: MaterialPreset | null;
  options: LayoutOptions;
  marksClearanceUm: number;
  /** The sheet geometry the placements lie on, so that a restored layout is measured on its own. */
  sheetParams: SheetParams | null;
  /** The import whose first addition recorded this step (its later additions join it while it is the newest). */
  importStep?: number;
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
  /** The stored material presets. */
  presets: MaterialPreset[];
  /** The stored preset the job's material was chosen as (an opened job's own id when it is not stored). */
  presetId: string;
  /** The material of the job: the edited copy of that preset; none until the presets have loaded. */
  preset: MaterialPreset | null;
  options: WorkspaceOptions;
  exportChoices: ExportChoices;
  /** The settings record as last set; none until it has loaded. */
  settings: AppSettings | null;
  /** How far the marks of the options need the pieces from the sheet's edges (marks_clearance). */
  marksClearanceUm: number;
  /** The request epoch (see above). */
  epoch: number;
  /** The epoch at which this job took the place of another (New, Open, Restore). */
  jobSince: number;
  /** The nest on screen was laid out for the job as it stands. */
  laidOut: boolean;
}

export const LOG_LIMIT = 500;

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
  presets: [],
  presetId: "",
  preset: null,
  options: DEFAULT_OPTIONS,
  exportChoices: DEFAULT_EXPORT_CHOICES,
  settings: null,
  marksClearanceUm: 0,
  epoch: 0,
  jobSince: 0,
  laidOut: false,
};

export type AlignMode = "left" | "right" | "centerX" | "top" | "bottom" | "centerY";

export interface OrderLine {
  artwork: Artwork;
  quantity: number;
  customer: string | null;
}

export type JobAction =
  // `epoch`: the store's epoch when the import began; additions of an import begun before the job
  // was replaced are dropped. `step`: the import they belong to; the additions of one import,
  // coming one after the other, are one undo step while it is the newest
  | { type: "addArtworks"; artworks: Artwork[]; epoch?: number; step?: number }
  | { type: "addOrder"; lines: OrderLine[]; epoch?: number; step?: number }
  | { type: "removeItem"; itemId: string }
  | { type: "setQuantity"; itemId: string; quantity: number }
  | { type: "setAllowRotate"; itemId: string; allowRotate: boolean }
  /**
   * `epoch`: the epoch the nesting run was made at; an answer for another one is not taken.
   * `auto`: an automatic run's layout of the step that started it, recorded as no step of its own.
   */
  | { type: "setNest"; nest: NestResult | null; epoch?: number; auto?: boolean }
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
  | { type: "setOverlapInvalid"; ids: string[] }
  | { type: "undo" }
  | { type: "redo" }
  /**
   * A job in place of this one's items, artworks and nest; `material` and `options`: what the
   * loaded job comes with (the others stay). `replaces`: another job takes this one's place (New,
   * Open, Restore), so imports begun before it add nothing to it.
   */
  | { type: "loadJob"; artworks: Artwork[]; items: JobItem[]; nest: NestResult | null; material?: { presetId: string; preset: MaterialPreset }; options?: Partial<WorkspaceOptions>; replaces?: boolean }
  | { type: "log"; level: LogLevel; message: string; timestamp?: string }
  | { type: "clearLogs" }
  /** One operator action made of several: one undo step. */
  | { type: "together"; actions: JobAction[] }
  /** The stored presets; `select`: the id chosen with them (its copy becomes the material). */
  | { type: "setPresets"; presets: MaterialPreset[]; select?: string }
  | { type: "selectPreset"; id: string }
  /** The edited copy of the material changed (the sidebar's fields). */
  | { type: "editPreset"; preset: MaterialPreset }
  | { type: "setOptions"; options: Partial<WorkspaceOptions> }
  | { type: "setExportChoices"; choices: Partial<ExportChoices> }
  /** The clearance marks_clearance answered for `asked`; an answer for marks the job no longer has is dropped. */
  | { type: "setMarksClearance"; um: number; asked: MarksAsked }
  | { type: "setSettings"; settings: AppSettings };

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

/** A change of what runs read that leaves the nest on screen as the job's layout (a lock, a copy). */
function newEpoch(s: JobState): JobState {
  return { ...s, epoch: s.epoch + 1 };
}

/** A change after which the nest on screen is no longer the layout of the job: it is nested anew. */
function relayout(s: JobState): JobState {
  return { ...s, epoch: s.epoch + 1, laidOut: false };
}

function bumpRev(s: JobState): JobState {
  return relayout({ ...s, itemsRev: s.itemsRev + 1 });
}

/**
 * `s` with the sheet of its material, options and clearance when one of those changed since
 * `before` (a sheet set outright stays until then); when the sheet changes, the job is laid out anew.
 */
function resheet(before: JobState, s: JobState): JobState {
  if (!s.preset) return s;
  const o = s.options;
  const b = before.options;
  const same = s.preset === before.preset && s.marksClearanceUm === before.marksClearanceUm && o.densityBars === b.densityBars &&
    o.densityBarsMm === b.densityBarsMm && o.densityBarsOffsetMm === b.densityBarsOffsetMm;
  if (same && s.sheetParams !== null) return s;
  const sp = sheetParamsOf(s.preset, effectiveMargins(s.preset, s.marksClearanceUm, { on: o.densityBars, widthMm: o.densityBarsMm, offsetMm: o.densityBarsOffsetMm }));
  return sameSheetParams(sp, s.sheetParams) ? s : relayout({ ...s, sheetParams: sp });
}

/** True-shape checking follows the strategy: rectangle overlaps do not count while it is on. */
function withTrueShape(s: JobState, on: boolean): JobState {
  if (on === s.trueShape) return s;
  const placements = s.nest ? s.nest.placements : [];
  return { ...s, trueShape: on, invalid: findInvalidPlacements(placements, s.sheetParams, on), overlapInvalid: [] };
}

/**
 * The material chosen as `presetId` with `preset` as its edited copy: a step of the history (the
 * first material is where the job starts from), none when it is the one there already.
 */
function withMaterial(s: JobState, presetId: string, preset: MaterialPreset | null): JobState {
  if (presetId === s.presetId && (preset === s.preset || JSON.stringify(preset) === JSON.stringify(s.preset))) return s;
  const base = s.preset === null ? s : pushUndo(s);
  return resheet(s, relayout({ ...base, presetId, preset }));
}

function chosen(s: JobState, id: string): JobState {
  const p = s.presets.find((x) => x.id === id);
  return withMaterial(s, id, p ? { ...p } : s.preset);
}

function withOptions(s: JobState, change: Partial<WorkspaceOptions>): JobState {
  const options = { ...s.options, ...change };
  if (!(Object.keys(change) as (keyof WorkspaceOptions)[]).some((k) => options[k] !== s.options[k])) return s;
  if (!layoutOptionsChanged(s.options, options)) return { ...s, options };
  return resheet(s, withTrueShape(relayout({ ...pushUndo(s), options }), options.strategy !== "fast"));
}

/** Whether additions begun at epoch `epoch` come after another job took this one's place. */
function stale(s: JobState, epoch: number | undefined): boolean {
  return epoch !== undefined && epoch < s.jobSince;
}

function mapItem(s: JobState, itemId: string, change: (item: JobItem) => JobItem): JobItem[] | null {
  return replaced(s.items, itemId, change);
}

function withPlacement(nest: NestResult, id: string, change: (p: Placement) => Placement): Placement[] | null {
  return replaced(nest.placements, id, change);
}

function added(s: JobState, artworks: Artwork[], items: JobItem[], step: number | undefined): JobState {
  return bumpRev({ ...importUndo(s, step), artworks, items });
}

export function jobReducer(s: JobState, a: JobAction): JobState {
  switch (a.type) {
    case "addArtworks": {
      if (a.artworks.length === 0 || stale(s, a.epoch)) return s;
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
      return added(s, artworks, items, a.step);
    }
    case "addOrder": {
      if (a.lines.length === 0 || stale(s, a.epoch)) return s;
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
      return added(s, artworks, items, a.step);
    }
    case "removeItem": {
      const item = s.items.find((it) => it.id === a.itemId);
      if (!item) return s;
      return bumpRev({
        ...pushUndo(s),
        items: s.items.filter((it) => it.id !== a.itemId),
        artworks: s.artworks.filter((art) => art.id !== item.artworkId),
      });
    }
    case "setQuantity": {
      if (!Number.isFinite(a.quantity)) return s;
      const quantity = Math.max(1, Math.floor(a.quantity));
      // the quantity it has already is no change, and no step of the history
      if (s.items.find((it) => it.id === a.itemId)?.quantity === quantity) return s;
      const items = mapItem(s, a.itemId, (it) => ({ ...it, quantity }));
      return items ? bumpRev({ ...pushUndo(s), items }) : s;
    }
    case "setAllowRotate": {
      const items = mapItem(s, a.itemId, (it) => ({ ...it, allowRotate: a.allowRotate }));
      return items ? bumpRev({ ...s, items }) : s;
    }
    case "setNest": {
      if (a.epoch !== undefined && a.epoch !== s.epoch) return s;
      // A run the operator asked for is a step of its own, unless it lays the pieces out as they are.
      const unchanged = s.nest !== null && a.nest !== null && sameLayout(s.nest.placements, a.nest.placements);
      const base = a.auto || !s.nest || unchanged ? s : pushUndo(s);
      return {
        ...base,
        nest: a.nest,
        laidOut: true,
        invalid: a.nest ? findInvalidPlacements(a.nest.placements, s.sheetParams, s.trueShape) : [],
        overlapInvalid: [],
      };
    }
    case "setSheetParams":
      return sameSheetParams(a.params, s.sheetParams) ? s : relayout({ ...s, sheetParams: a.params });
    case "setSelection":
      return { ...s, selection: a.selection };
    case "movePlacement": {
      if (!s.nest) return s;
      const placements = withPlacement(s.nest, a.id, (p) => ({ ...p, xUm: a.xUm, yUm: a.yUm, sheetIndex: a.sheetIndex ?? p.sheetIndex }));
      if (!placements) return s;
      return applyPlacements(a.recordUndo ? pushUndo(s) : s, placements);
    }
    case "rotatePlacement": {
      if (!s.nest) return s;
      const placements = withPlacement(s.nest, a.id, (p) => rotated(p, s.sheetParams));
      // the turned piece is kept as it is by the nesting that follows
      return placements ? applyPlacements(relayout(pushUndo(s)), placements) : s;
    }
    case "toggleLock": {
      if (!s.nest) return s;
      const placements = withPlacement(s.nest, a.id, (p) => ({ ...p, locked: !p.locked }));
      return placements ? applyPlacements(newEpoch(pushUndo(s)), placements) : s;
    }
    case "deleteSelection": {
      if (!s.nest || s.selection.length === 0) return s;
      const selected = new Set(s.selection);
      const placements = s.nest.placements.filter((p) => !selected.has(p.id));
      return applyPlacements(newEpoch({ ...pushUndo(s), selection: [] }), placements);
    }
    case "duplicateSelection": {
      const copied = s.nest && s.selection.length > 0 ? duplicates(s, s.nest) : null;
      if (!copied) return s;
      // the copies are laid out with the raised quantities: itemsRev stays, so no run moves them away
      return applyPlacements(newEpoch({ ...pushUndo(s), items: copied.items, selection: copied.selection }), copied.placements);
    }
    case "alignSelection": {
      const placements = s.nest && s.selection.length >= 2 ? aligned(s, s.nest, a.mode) : null;
      return placements ? applyPlacements(pushUndo(s), placements) : s;
    }
    case "setItemSize": {
      const explicit = a.wUm !== null && a.wUm !== undefined && a.wUm !== 0;
      const scaleMode = explicit ? "explicit" : "fitPhysical";
      const [targetWUm, targetHUm] = [a.wUm ?? null, a.hUm ?? null];
      const it = s.items.find((x) => x.id === a.itemId);
      if (it && it.scaleMode === scaleMode && it.targetWUm === targetWUm && it.targetHUm === targetHUm) return s;
      const items = mapItem(s, a.itemId, (x) => ({ ...x, scaleMode, targetWUm, targetHUm }));
      return items ? bumpRev({ ...pushUndo(s), items }) : s;
    }
    case "setCustomer": {
      const items = mapItem(s, a.itemId, (it) => ({ ...it, customer: a.customer === "" ? null : a.customer }));
      return items ? bumpRev({ ...s, items }) : s;
    }
    case "setBleed": {
      const items = mapItem(s, a.itemId, (it) => ({ ...it, bleedUm: a.bleedUm }));
      return items ? { ...s, items } : s;
    }
    case "setOverlapInvalid":
      return { ...s, overlapInvalid: a.ids };
    case "undo":
      return restored(s, "past");
    case "redo":
      return restored(s, "future");
    case "loadJob": {
      const options = a.options ? { ...s.options, ...a.options } : s.options;
      const epoch = s.epoch + 1;
      const next = resheet(s, {
        ...s,
        artworks: a.artworks,
        items: a.items,
        nest: a.nest,
        presetId: a.material?.presetId ?? s.presetId,
        preset: a.material?.preset ?? s.preset,
        options,
        trueShape: options.strategy !== "fast",
        itemsRev: s.itemsRev + 1,
        selection: [],
        overlapInvalid: [],
        past: [],
        future: [],
        epoch,
        laidOut: false,
        jobSince: a.replaces ? epoch : s.jobSince,
      });
      return { ...next, invalid: a.nest ? findInvalidPlacements(a.nest.placements, next.sheetParams, next.trueShape) : [] };
    }
    case "log": {
      const entry: LogEntry = { timestamp: a.timestamp ?? new Date().toLocaleTimeString(), level: a.level, message: a.message };
      return { ...s, logs: newestOf([...s.logs, entry], LOG_LIMIT) };
    }
    case "clearLogs":
      return { ...s, logs: [] };
    case "together":
      // undo and redo are steps of the history, not parts of one
      return oneStep(s, a.actions.filter((x) => x.type !== "undo" && x.type !== "redo").reduce(jobReducer, s));
    case "setPresets": {
      const next = { ...s, presets: a.presets };
      return a.select === undefined ? next : chosen(next, a.select);
    }
    case "selectPreset":
      return chosen(s, a.id);
    case "editPreset":
      return withMaterial(s, s.presetId, a.preset);
    case "setOptions":
      return withOptions(s, a.options);
    case "setExportChoices":
      return { ...s, exportChoices: { ...s.exportChoices, ...a.choices } };
    case "setMarksClearance":
      if (!sameMarksAsked(a.asked, marksAsked(s.options)) || a.um === s.marksClearanceUm) return s;
      return resheet(s, { ...s, marksClearanceUm: a.um });
    case "setSettings":
      return { ...s, settings: a.settings };
  }
}
