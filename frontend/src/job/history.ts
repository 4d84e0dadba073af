// The undo history of the job store. One step is one operator action, one import or one order:
// the action records the state before it, and nothing else joins that step except the later
// additions of the same import while its step is still the newest. A step keeps the job (items,
// artworks, nest with its placements) and what it was laid out on (the material, the layout
// options, the marks' clearance, the sheet), so that undo brings back a layout with the sheet it
// was made for, and whether that nest was already the layout of its job.
import type { JobState, UndoSnapshot } from "./reducer";
import { layoutOptionsOf } from "./options";
import { applyPlacements } from "./placementEdits";

export const HISTORY_LIMIT = 100;

export function newestOf<T>(list: T[], limit: number): T[] {
  return list.length > limit ? list.slice(list.length - limit) : list;
}

/** The state as one step keeps it; `importStep`: the import that records the step. */
export function snapshotOf(s: JobState, importStep?: number): UndoSnapshot {
  return {
    placements: s.nest ? s.nest.placements : [],
    items: s.items,
    artworks: s.artworks,
    nest: s.nest,
    laidOut: s.laidOut,
    presetId: s.presetId,
    preset: s.preset,
    options: layoutOptionsOf(s.options),
    marksClearanceUm: s.marksClearanceUm,
    sheetParams: s.sheetParams,
    ...(importStep !== undefined ? { importStep } : {}),
  };
}

/** Records the state before a change as a step of its own; a new change makes the redo history void. */
export function pushUndo(s: JobState, importStep?: number): JobState {
  return { ...s, past: newestOf([...s.past, snapshotOf(s, importStep)], HISTORY_LIMIT), future: [] };
}

/** An addition of import `step`: it joins the step its earlier additions made while that is the newest one. */
export function importUndo(s: JobState, step: number | undefined): JobState {
  const newest = s.past[s.past.length - 1];
  if (step !== undefined && newest?.importStep === step) return s.future.length === 0 ? s : { ...s, future: [] };
  return pushUndo(s, step);
}

/**
 * After `r`, the state several actions made from `s` together: whatever steps they recorded are
 * one, the state before them.
 */
export function oneStep(s: JobState, r: JobState): JobState {
  if (r.past === s.past) return r;
  return { ...r, past: newestOf([...s.past, snapshotOf(s)], HISTORY_LIMIT), future: [] };
}

/** Undo (`from` the past) or redo (`from` the future). */
export function restored(s: JobState, from: "past" | "future"): JobState {
  const source = s[from];
  if (source.length === 0) return s;
  const snap = source[source.length - 1];
  const rest = source.slice(0, -1);
  const other = newestOf([...(from === "past" ? s.future : s.past), snapshotOf(s)], HISTORY_LIMIT);
  const options = { ...s.options, ...snap.options };
  const next: JobState = {
    ...s,
    past: from === "past" ? rest : other,
    future: from === "past" ? other : rest,
    items: snap.items,
    artworks: snap.artworks,
    presetId: snap.preset ? snap.presetId : s.presetId,
    preset: snap.preset ?? s.preset,
    options,
    trueShape: options.strategy !== "fast",
    marksClearanceUm: snap.marksClearanceUm,
    sheetParams: snap.sheetParams ?? s.sheetParams,
    // its own unplaced pieces, errors and group boundaries; without a nest, a nest of the placements
    nest: snap.nest,
    laidOut: snap.laidOut,
    selection: [],
    epoch: s.epoch + 1,
  };
  return applyPlacements(next, snap.placements);
}
