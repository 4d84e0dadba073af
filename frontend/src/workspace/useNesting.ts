// The nesting of the job on screen: the clearance the marks need (asked again when they change),
// the run 150 ms after the last change of the job or its working options, Re-optimize, Fill with
// one item, the cheapest-material suggestion and the turn of the selection. A nesting answer is
// applied only while it was made for the items, sheet and options shown (nestRuns); the other
// replies act on the job as it stands when they arrive.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge";
import { commands, type MaterialSuggestion } from "../generated/commands";
import type { JobDispatch } from "../job/JobContext";
import type { JobState } from "../job/reducer";
import type { MaterialPreset, NestResult } from "../types";
import { itemsKey, sameNestKey, type NestKey } from "../job/nestKey";
import { buildInstances, fillGain, fillInput, itemArtworkMap, itemSize, keptInstances, nestCall, nestInput, relocked, type NestCall, type SheetFrame } from "./nesting";
import { autoRunNeeded, noRuns, settleRun, startRun, type NestRuns } from "./nestRuns";
import type { WorkspaceOptions } from "./options";

export const NEST_DELAY_MS = 150;

/** The marks' clearance in µm: whichever answer arrives last stays; a failure keeps the value. */
export function useMarksClearance(opts: WorkspaceOptions): number {
  const [clearanceUm, setClearanceUm] = useState(0);
  useEffect(() => {
    commands.marksClearance({ marks: opts.marks, style: opts.marksStyle, qr: opts.qr, fotoba: opts.fotoba, barcode: opts.barcode }).then(
      (um) => typeof um === "number" && Number.isFinite(um) && setClearanceUm(um),
      () => undefined,
    );
  }, [opts.marks, opts.marksStyle, opts.qr, opts.fotoba, opts.barcode]);
  return clearanceUm;
}

/** The text of what a run lays the job out on: with the items' text (`NestKey`), what a nest fits. */
export function nestingKey(frame: SheetFrame, opts: Pick<WorkspaceOptions, "strategy" | "align" | "separateOrders">): string {
  return JSON.stringify([frame.preset, frame.margins, frame.gutters, opts.strategy, opts.align, opts.separateOrders]);
}

/** Sends a run to the command it names. */
function sendNest(c: NestCall): Promise<NestResult> {
  switch (c.cmd) {
    case "optimize":
      return commands.optimize(c.args);
    case "optimize_best":
      return commands.optimizeBest(c.args);
    case "optimize_trueshape":
      return commands.optimizeTrueshape(c.args);
    case "optimize_by_group":
      return commands.optimizeByGroup(c.args);
  }
}

export interface NestingInputs {
  state: JobState;
  dispatch: JobDispatch;
  preset: MaterialPreset;
  frame: SheetFrame;
  /** The margins as a text of values: a new object of the same margins starts no run. */
  marginsKey: string;
  opts: WorkspaceOptions;
  markupBp: number;
  setupFeeMinor: number;
  log: (level: "info" | "error", message: string) => void;
  failed: (prefix: string, e: unknown) => void;
}

export function useNesting({ state, dispatch, preset, frame, marginsKey, opts, markupBp, setupFeeMinor, log, failed }: NestingInputs) {
  const [suggestions, setSuggestions] = useState<MaterialSuggestion[] | null>(null);
  const job = useRef<JobState>(state);
  job.current = state;
  const latest = useRef({ frame, opts });
  latest.current = { frame, opts };
  // the runs on their way; an answer kept aside is the action that lays it out
  const runs = useRef<NestRuns<() => void>>(noRuns());
  // Re-optimize's full search runs for seconds: while it runs the workspace shows it, and a second
  // one is not started beside it.
  const [optimizing, setOptimizing] = useState(false);
  const fullRunning = useRef(false);
  /** The inputs a run made now is made for: the store's key of them, and the run's own key. */
  const inputsNow = useCallback(() => {
    const s = job.current;
    const { frame: f, opts: o } = latest.current;
    const nestKey: NestKey = { frame: nestingKey(f, o), items: itemsKey(s.items, s.artworks) };
    // an answer made before an undo or a redo belongs to another step of the history
    return { s, f, o, nestKey, runKey: JSON.stringify([s.historyRev, nestKey.frame, nestKey.items]) };
  }, []);
  /** Run `id` answered (`layOut` applies the answer) or failed (null): applied only if current. */
  const settle = useCallback(
    (id: number, layOut: (() => void) | null, failure?: () => void) => {
      const { runs: next, settled } = settleRun(runs.current, id, inputsNow().runKey, layOut);
      runs.current = next;
      if (settled.verdict !== "current") return;
      // after a failure, the answer of an older run for the same inputs kept aside, if any
      if (settled.take) settled.take();
      else dispatch({ type: "closeStep" });
      failure?.();
    },
    [dispatch, inputsNow],
  );
  /**
   * A run now: `full` for Re-optimize; `automatic` for the run after a change, which starts only
   * when the layout on screen was not made for the inputs shown and no run for them is on its way.
   */
  const runNesting = useCallback(
    (full: boolean, automatic = false) => {
      if (full && fullRunning.current) return;
      const { s, f, o, nestKey, runKey } = inputsNow();
      if (automatic && s.items.length > 0) {
        const need = autoRunNeeded(runs.current, runKey, sameNestKey(s.nestKey, nestKey));
        // the run on its way (Re-optimize, say) completes the step of the change
        if (need === "onItsWay") return;
        // after an undo, a redo or a layout change that lays nothing out anew: the nest on screen
        // was made for these inputs already (a restored step brings its own)
        if (need === "fits") {
          dispatch({ type: "closeStep" });
          return;
        }
      }
      // Only Re-optimize is a step of its own; an automatic run completes the step of the change
      // that started it, so one undo takes back the change and its layout together.
      const step = { joinStep: !full, historyRev: s.historyRev };
      if (s.items.length === 0) {
        // the job read here may be older than an action already dispatched (artworks added just
        // now): the store empties the nest only while the items are still the ones seen empty
        dispatch({ type: "setNest", nest: null, ...step, itemsRev: s.itemsRev });
        return;
      }
      const { instances: kept, kept: counts } = keptInstances(s.nest, s.items);
      const instances = [...kept, ...buildInstances(s.items, s.artworks, counts)];
      const started = startRun(runs.current, runKey, full);
      runs.current = started.runs;
      const { id } = started.run;
      const call = nestCall(nestInput(f, instances, o.strategy, full, o.align), s.items, o.strategy, full, o.separateOrders);
      if (full) {
        fullRunning.current = true;
        setOptimizing(true);
      }
      const sent = sendNest(call);
      if (full) {
        void sent.then(undefined, () => undefined).finally(() => {
          fullRunning.current = false;
          setOptimizing(false);
        });
      }
      sent.then(
        (answer) =>
          settle(id, () => {
            // the store checks the items once more: it may hold a change this page has not shown yet
            dispatch({ type: "setNest", nest: relocked(answer, kept), ...step, nestKey });
            for (const u of answer.unplacedItems ?? []) log("error", `Unplaced: ${u.itemId}#${u.instanceIndex} (${u.reason})`);
          }),
        (e: unknown) =>
          settle(id, null, () => {
            // a run the operator asked for says so in the toast too; automatic runs only log
            if (full) failed("optimize: ", e);
            else log("error", `optimize: ${errorText(e)}`);
          }),
      );
    },
    [dispatch, log, failed, inputsNow, settle],
  );
  const { gutters } = frame;
  useEffect(() => {
    const timer = window.setTimeout(() => runNesting(false, true), NEST_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [runNesting, state.itemsRev, state.historyRev, state.layout, preset, marginsKey, gutters.x, gutters.y, opts.strategy, opts.align, opts.separateOrders]);

  const fill = (itemId: string) => {
    const s = job.current;
    const item = s.items.find((it) => it.id === itemId);
    const size = item && itemSize(item, s.artworks);
    if (!item || !size) return;
    const input = fillInput(frame, item, size, s.nest?.placements ?? []);
    const call = opts.strategy !== "fast" ? commands.optimizeTrueshape({ input, itemArtwork: itemArtworkMap(s.items) }) : commands.optimize({ input });
    call.then(
      (answer) => {
        const k = fillGain(answer, itemId);
        const now = job.current.items.find((it) => it.id === itemId);
        if (k > 0 && now) {
          dispatch({ type: "setQuantity", itemId, quantity: now.quantity + k });
          log("info", `Fill: +${k} × ${itemId}`);
        } else log("info", "Fill: no space left");
      },
      (e: unknown) => failed("fill: ", e),
    );
  };

  const suggest = () => {
    const s = job.current;
    const instances = buildInstances(s.items, s.artworks);
    if (instances.length === 0) return;
    commands.suggestMaterial({ instances, markupBp, setupFeeMinor }).then(setSuggestions, (e: unknown) => failed("suggest: ", e));
  };

  const rotateSelection = () => {
    if (job.current.selection.length === 0) return;
    for (const id of job.current.selection) dispatch({ type: "rotatePlacement", id });
    // the rotated pieces are locked in the store once these actions are applied
    window.setTimeout(() => runNesting(false), 0);
  };

  return { runNesting, optimizing, fill, suggest, suggestions, closeSuggestions: () => setSuggestions(null), rotateSelection };
}
