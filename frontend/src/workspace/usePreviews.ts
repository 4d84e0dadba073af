// What the workspace keeps asking the back end about the current nest: the vector sources, the
// true-shape overlap check, the cut outlines, the marks overlays, the exact output render and the
// cost. Each is asked again when its inputs change (after its own short wait); the answers are
// only shown, never stored.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, type PreviewRequestArg } from "../generated/commands";
import type { CutOutlines } from "../canvas/draw";
import type { JobDispatch } from "../job/JobContext";
import type { JobState } from "../job/reducer";
import { DEFAULT_SETTINGS, type MaterialPreset } from "../types";
import { itemArtworkMap } from "./nesting";
import {
  anyMarks, buildMarksPreviewRequest, buildPreviewRequest, costArgs, cutPreviewItems, hasPlacements, previewDpi, type CostBreakdown,
} from "./requests";

export const RENDER_DELAY_MS = 200;
export const CUT_DELAY_MS = 250;
export const TRUESHAPE_DELAY_MS = 250;
export const MARKS_DELAY_MS = 300;

/** Runs `fire` `ms` after the last change of `deps`; a newer change or unmounting cancels it. */
function useDelayed(active: boolean, ms: number, fire: () => void, deps: readonly unknown[]): void {
  const f = useRef(fire);
  f.current = fire;
  useEffect(() => {
    if (!active) return;
    const timer = window.setTimeout(() => f.current(), ms);
    return () => window.clearTimeout(timer);
    // the caller lists what the wait follows
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, ms, ...deps]);
}

export interface Previews {
  vectorSourceMap: Record<string, string>;
  cutOutlines: CutOutlines | null;
  marksOverlays: Record<string, string> | null;
  outputImage: string | null;
  setOutputZoom: (z: number) => void;
  cost: CostBreakdown | null;
  /** The cost of the job as it stands: the answer to the newest cost request once it has come. */
  currentCost: () => Promise<CostBreakdown | null>;
  clearCost: () => void;
}

export interface PreviewInputs {
  /** The state this render shows: what the previews follow. */
  state: JobState;
  /** The state as it is now, read when a wait is over. */
  getState: () => JobState;
  dispatch: JobDispatch;
  /** The job's material (the store's `preset`, there once the workspace shows). */
  preset: MaterialPreset;
  /** Settles once the settings changed so far are saved, so that a cost asked after follows them. */
  settingsWritten: () => Promise<void>;
}

/** The consumable prices and rates of the settings as one text: a change prices the job anew. */
function consumablesKey(s: JobState["settings"]): string {
  const c = s ?? DEFAULT_SETTINGS;
  return JSON.stringify([c.inkCMinorPerL, c.inkMMinorPerL, c.inkYMinorPerL, c.inkKMinorPerL, c.inkWhiteMinorPerL, c.filmMinorPerSqm, c.glueMinorPerKg, c.inkCmykMlPerSqm, c.inkWhiteMlPerSqm, c.glueGPerSqm]);
}

export function usePreviews({ state, getState, dispatch, preset, settingsWritten }: PreviewInputs): Previews {
  const { nest, items, artworks, options: opts } = state;
  const { markupBp, setupFeeMinor } = state.settings ?? DEFAULT_SETTINGS;
  const consumables = consumablesKey(state.settings);
  const placed = hasPlacements(nest);

  // Vector sources: at mounting and whenever the artworks change; the last answer stays.
  const [vectorSourceMap, setVectorSourceMap] = useState<Record<string, string>>({});
  useEffect(() => {
    commands.vectorSources().then(
      (m) => setVectorSourceMap(m && typeof m === "object" ? m : {}),
      () => setVectorSourceMap({}),
    );
  }, [artworks]);

  // True-shape overlap check (the store counts no rectangle overlaps while the strategy is not "fast").
  const trueShape = opts.strategy !== "fast";
  useDelayed(trueShape && placed, TRUESHAPE_DELAY_MS, () => {
    const { nest: checked, items: of } = getState();
    if (!checked) return;
    commands.validateTrueshape({ placements: checked.placements, itemArtwork: itemArtworkMap(of) }).then(
      // the overlaps of the layout that was checked, not of one laid out since
      (ids) => Array.isArray(ids) && getState().nest === checked && dispatch({ type: "setOverlapInvalid", ids }),
      () => undefined,
    );
  }, [nest, items]);

  // Cut outlines.
  const [cutOutlines, setCutOutlines] = useState<CutOutlines | null>(null);
  const wantOutlines = opts.cut.enabled && opts.cutShape === "contour" && items.length > 0;
  useEffect(() => {
    if (!wantOutlines) setCutOutlines(null);
  }, [wantOutlines]);
  useDelayed(wantOutlines, CUT_DELAY_MS, () => {
    const s = getState();
    commands.cutOutlines({ items: cutPreviewItems(s.items, s.artworks), holes: s.options.cutHoles }).then(setCutOutlines, () => setCutOutlines(null));
  }, [opts.cut.enabled, opts.cutShape, opts.cutHoles, items, artworks]);

  // Marks overlays.
  const [marksOverlays, setMarksOverlays] = useState<Record<string, string> | null>(null);
  const wantMarks = anyMarks(opts) && placed;
  useEffect(() => {
    if (!wantMarks) setMarksOverlays(null);
  }, [wantMarks]);
  useDelayed(wantMarks, MARKS_DELAY_MS, () => {
    const s = getState();
    if (!s.nest) return;
    commands.marksPreview({ req: buildMarksPreviewRequest(s.options.jobName, s.nest, s.items, s.options) }).then(setMarksOverlays, () => setMarksOverlays(null));
  }, [opts.marks, opts.qr, opts.pieceQr, opts.fotoba, opts.barcode, opts.marksStyle, nest, items, opts.jobName]);

  // Output render: one call at a time, a newer request waiting in a single slot.
  const [outputImage, setOutputImage] = useState<string | null>(null);
  const [zoom, setOutputZoom] = useState(1);
  // a view that is hidden or loses its picture starts again at 1× when it next shows one
  const shown = opts.outputView && outputImage !== null;
  useEffect(() => {
    if (!shown) setOutputZoom(1);
  }, [shown]);
  const dpi = previewDpi(zoom);
  const rendering = useRef(false);
  const waiting = useRef<PreviewRequestArg | null>(null);
  const send = useCallback((req: PreviewRequestArg) => {
    rendering.current = true;
    commands.renderPreview({ req })
      .then(
        (b64) => setOutputImage(`data:image/png;base64,${b64}`),
        () => setOutputImage(null),
      )
      .finally(() => {
        rendering.current = false;
        const next = waiting.current;
        waiting.current = null;
        if (next) send(next);
      });
  }, []);
  useDelayed(opts.outputView && placed, RENDER_DELAY_MS, () => {
    const s = getState();
    if (!s.nest) return;
    const req = buildPreviewRequest(s.options.jobName, s.nest, s.items, s.options, dpi);
    if (rendering.current) waiting.current = req;
    else send(req);
  }, [opts.outputView, nest, opts.marks, opts.qr, opts.pieceQr, opts.jobName, items, opts.densityBars, opts.densityBarsMm, opts.densityBarsOffsetMm, dpi]);

  // Cost: asked at once on every change while the nest has sheets (the consumable prices of the
  // settings included, once saved); otherwise the last one stays. Only the newest request's answer
  // is shown, and whoever needs the cost of the job as it stands waits for it (`currentCost`).
  const [cost, setCost] = useState<CostBreakdown | null>(null);
  const costAnswer = useRef<Promise<CostBreakdown | null>>(Promise.resolve(null));
  useEffect(() => {
    // an empty job, or one with nothing on a sheet, has no price
    if (items.length === 0 || (nest && nest.placements.length === 0)) {
      costAnswer.current = Promise.resolve(null);
      setCost(null);
      return;
    }
    if (!nest || nest.sheets.length === 0) return;
    const args = costArgs(preset, nest, items, opts, markupBp, setupFeeMinor);
    const answer = settingsWritten().then(() => commands.computeCost(args)).then((c) => c, () => null);
    costAnswer.current = answer;
    void answer.then((c) => {
      if (costAnswer.current === answer) setCost(c);
    });
    // the cost follows exactly these inputs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nest, preset, markupBp, setupFeeMinor, consumables, opts.countWhite, items, opts.densityBars, opts.densityBarsMm]);
  const currentCost = useCallback(async () => {
    for (;;) {
      const answer = costAnswer.current;
      const c = await answer;
      if (answer === costAnswer.current) return c;
    }
  }, []);
  const clearCost = useCallback(() => {
    costAnswer.current = Promise.resolve(null);
    setCost(null);
  }, []);

  return { vectorSourceMap, cutOutlines, marksOverlays, outputImage, setOutputZoom, cost, currentCost, clearCost };
}
