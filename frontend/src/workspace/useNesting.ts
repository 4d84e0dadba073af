// The nesting of the job on screen: the clearance the marks need (asked again when they change),
// the run 150 ms after the last change of what a layout is made for, Re-optimize, Fill with one
// item, the cheapest-material suggestion and the turn of the selection. A run is made of the
// store's state at one moment and carries that state's epoch; its answer is laid out only while
// the epoch is still the store's (nestRuns keeps the runs on their way). The other replies act on
// the job as it stands when they arrive.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge";
import { commands, type MaterialSuggestion } from "../generated/commands";
import type { JobDispatch } from "../job/JobContext";
import { marksAsked, type WorkspaceOptions } from "../job/options";
import type { JobState } from "../job/reducer";
import { DEFAULT_SETTINGS, type NestResult } from "../types";
import { buildInstances, fillGain, fillInput, frameOf, itemArtworkMap, itemSize, keptInstances, nestCall, nestInput, relocked, type NestCall } from "./nesting";
import { autoRunNeeded, noRuns, settleRun, startRun, type NestRuns } from "./nestRuns";

export const NEST_DELAY_MS = 150;

/** Asks for the marks' clearance at mounting and whenever the marks change; the store keeps the answer. */
export function useMarksClearance(opts: WorkspaceOptions, dispatch: JobDispatch): void {
  const asked = marksAsked(opts);
  const { marks, style, qr, fotoba, barcode } = asked;
  useEffect(() => {
    commands.marksClearance(asked).then(
      (um) => typeof um === "number" && Number.isFinite(um) && dispatch({ type: "setMarksClearance", um, asked }),
      () => undefined,
    );
    // asked again when one of the five changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [marks, style, qr, fotoba, barcode, dispatch]);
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
  /** The store's epoch as rendered: the automatic run waits 150 ms after its last change. */
  epoch: number;
  getState: () => JobState;
  dispatch: JobDispatch;
  log: (level: "info" | "error", message: string) => void;
  failed: (prefix: string, e: unknown) => void;
}

export function useNesting({ epoch, getState, dispatch, log, failed }: NestingInputs) {
  const [suggestions, setSuggestions] = useState<MaterialSuggestion[] | null>(null);
  // the runs on their way; an answer kept aside is the action that lays it out
  const runs = useRef<NestRuns<() => void>>(noRuns());
  // Re-optimize's full search runs for seconds: while it runs the workspace shows it, and a second
  // one is not started beside it.
  const [optimizing, setOptimizing] = useState(false);
  const fullRunning = useRef(false);

  /** Run `id` answered (`layOut` applies the answer) or failed (null): applied only if current. */
  const settle = useCallback(
    (id: number, layOut: (() => void) | null, failure?: () => void) => {
      const { runs: next, settled } = settleRun(runs.current, id, String(getState().epoch), layOut);
      runs.current = next;
      if (settled.verdict !== "current") return;
      // after a failure, the answer of an older run for the same inputs kept aside, if any
      settled.take?.();
      failure?.();
    },
    [getState],
  );

  /**
   * A run now: `full` for Re-optimize; `automatic` for the run after a change, which starts only
   * when the nest on screen is not the layout of the job as it stands and no run for it is on its way.
   */
  const runNesting = useCallback(
    (full: boolean, automatic = false) => {
      if (full && fullRunning.current) return;
      const s = getState();
      const frame = frameOf(s);
      if (!frame) return;
      const key = String(s.epoch);
      if (automatic && s.items.length > 0 && autoRunNeeded(runs.current, key, s.laidOut) !== "start") return;
      // Only Re-optimize is a step of its own; an automatic run lays out the step that started it.
      const made = { epoch: s.epoch, auto: !full };
      if (s.items.length === 0) {
        dispatch({ type: "setNest", nest: null, ...made });
        return;
      }
      const o = s.options;
      const { instances: kept, kept: counts } = keptInstances(s.nest, s.items);
      const instances = [...kept, ...buildInstances(s.items, s.artworks, counts)];
      const started = startRun(runs.current, key, full);
      runs.current = started.runs;
      const { id } = started.run;
      const call = nestCall(nestInput(frame, instances, o.strategy, full, o.align), s.items, o.strategy, full, o.separateOrders);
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
            dispatch({ type: "setNest", nest: relocked(answer, kept), ...made });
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
    [getState, dispatch, log, failed, settle],
  );

  useEffect(() => {
    const timer = window.setTimeout(() => runNesting(false, true), NEST_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [runNesting, epoch]);

  const fill = (itemId: string) => {
    const s = getState();
    const frame = frameOf(s);
    const item = s.items.find((it) => it.id === itemId);
    const size = item && itemSize(item, s.artworks);
    if (!frame || !item || !size) return;
    const input = fillInput(frame, item, size, s.nest?.placements ?? []);
    const call = s.options.strategy !== "fast" ? commands.optimizeTrueshape({ input, itemArtwork: itemArtworkMap(s.items) }) : commands.optimize({ input });
    call.then(
      (answer) => {
        const k = fillGain(answer, itemId);
        const now = getState().items.find((it) => it.id === itemId);
        if (k > 0 && now) {
          dispatch({ type: "setQuantity", itemId, quantity: now.quantity + k });
          log("info", `Fill: +${k} × ${itemId}`);
        } else log("info", "Fill: no space left");
      },
      (e: unknown) => failed("fill: ", e),
    );
  };

  const suggest = () => {
    const s = getState();
    const instances = buildInstances(s.items, s.artworks);
    if (instances.length === 0) return;
    const { markupBp, setupFeeMinor } = s.settings ?? DEFAULT_SETTINGS;
    commands.suggestMaterial({ instances, markupBp, setupFeeMinor }).then(setSuggestions, (e: unknown) => failed("suggest: ", e));
  };

  const rotateSelection = () => {
    const selection = getState().selection;
    if (selection.length === 0) return;
    // one turn of the selection, one step; the turned pieces are locked once it is applied
    dispatch({ type: "together", actions: selection.map((id) => ({ type: "rotatePlacement", id })) });
    runNesting(false);
  };

  return { runNesting, optimizing, fill, suggest, suggestions, closeSuggestions: () => setSuggestions(null), rotateSelection };
}
