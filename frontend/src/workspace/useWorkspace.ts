// Everything the Job tab shows and does, over the job store: the nesting (useNesting), the
// previews, cost and preflight (usePreviews), the export flows (useExport), the job files
// (useJobFiles), the import roads (useImportFlows) and team numbering. The store holds the job,
// its material and its options; this hook only reads them and dispatches.
import { useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AiProgress } from "../artworks/ArtworksPanel";
import { useFailure, useShowToast } from "../controls/notices";
import { useImportFlows } from "../import/useImportFlows";
import { useJob } from "../job/JobContext";
import { presetGutters, presetMargins } from "../job/geometry";
import type { Units } from "../job/units";
import { DEFAULT_SETTINGS, type Artwork, type MaterialPreset, type Sheet } from "../types";
import { unplacedBlockers } from "./ExportControls";
import { useJobFiles } from "./JobFiles";
import { lowResolutionArtworks, preflightChecks } from "./preflight";
import { useExport } from "./useExport";
import { useMarksClearance, useNesting } from "./useNesting";
import { usePreviews } from "./usePreviews";

/** The height of the one sheet shown for a roll before anything is nested. */
const EMPTY_ROLL_HEIGHT_UM = 400_000;

export interface WorkspaceInputs {
  units: Units;
  /** Settles once every settings change made so far is saved (the back end prices from them). */
  settingsWritten: () => Promise<void>;
  pathToOpen: string | null;
  onPathOpened: () => void;
}

export function useWorkspace(input: WorkspaceInputs) {
  const { t } = useTranslation();
  const { state, dispatch, getState } = useJob();
  // the workspace is shown once the job has a material, and it keeps one from then on
  const preset = state.preset as MaterialPreset;
  const opts = state.options;
  const [numbering, setNumbering] = useState(false);
  const [aiProgress, setAiProgress] = useState<AiProgress | null>(null);
  const log = useCallback((level: "info" | "error", message: string) => dispatch({ type: "log", level, message }), [dispatch]);
  const imports = useImportFlows(input.units);
  const showToast = useShowToast();
  const failed = useFailure();
  useMarksClearance(opts, dispatch);

  const margins = state.sheetParams?.marginsUm ?? presetMargins(preset);
  const gutters = useMemo(() => presetGutters(preset), [preset]);
  const emptySheets = useMemo<Sheet[]>(
    () => [{ index: 0, widthUm: preset.widthUm, heightUm: preset.heightUm ?? EMPTY_ROLL_HEIGHT_UM, usedAreaUm2: 0 }],
    [preset],
  );

  const nesting = useNesting({ epoch: state.epoch, getState, dispatch, log, failed });
  const previews = usePreviews({ state, getState, dispatch, preset, settingsWritten: input.settingsWritten });
  const flagged = useMemo(() => [...new Set([...state.invalid, ...state.overlapInvalid])], [state.invalid, state.overlapInvalid]);
  const { nest, items, artworks } = state;
  const exportDpi = preset.exportDpi;
  const { vectorSourceMap } = previews;
  const preflight = useMemo(
    () => preflightChecks({ nest, items, artworks, exportDpi, vectorSourceMap, flagged, strategy: opts.strategy }, t),
    [nest, items, artworks, exportDpi, vectorSourceMap, flagged, opts.strategy, t],
  );
  const lowResolution = useMemo(() => lowResolutionArtworks({ items, artworks, exportDpi, vectorSourceMap }), [items, artworks, exportDpi, vectorSourceMap]);
  const flows = useExport({
    state, getState, dispatch, settingsWritten: input.settingsWritten, currentCost: previews.currentCost, flagged, lowResolution,
    enhancement: aiProgress, setEnhancement: setAiProgress, log, showToast,
  });
  // why neither an export nor a quote can be made of the job as it stands
  const notOnSheets = useMemo(() => unplacedBlockers(nest, items, artworks, t), [nest, items, artworks, t]);

  const numbered = (made: Artwork[], labels: string[]) => {
    dispatch({ type: "addArtworks", artworks: made });
    made.forEach((a, i) => dispatch({ type: "setCustomer", itemId: `item-${a.id}`, customer: labels[i] }));
    log("info", `Numbering: ${made.length} pieces`);
  };

  const files = useJobFiles({ openPath: input.pathToOpen, onOpened: input.onPathOpened, onNewJob: previews.clearCost });

  return {
    ripDir: (state.settings ?? DEFAULT_SETTINGS).ripDir,
    state, dispatch, preset, opts, margins, gutters, emptySheets, nesting, previews, flagged, preflight, lowResolution, flows, notOnSheets, files,
    imports, numbering, setNumbering, numbered, aiProgress, setAiProgress, failed,
  };
}

export type Workspace = ReturnType<typeof useWorkspace>;
