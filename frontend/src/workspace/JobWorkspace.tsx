// The Job tab: the editor of the job held by the job store, on the edited material preset. It
// keeps the working options, nests through useNesting (150 ms after the last change), and lays
// out the sidebar, the sheet canvas, the status bar, the artworks panel and the export dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArtworksPanel, type AiProgress } from "../artworks/ArtworksPanel";
import { SheetCanvas } from "../canvas/SheetCanvas";
import { OutputPreview } from "../canvas/OutputPreview";
import { ExportNameDialog } from "./ExportNameDialog";
import { TeamNumberingDialog } from "./TeamNumberingDialog";
import { ToastLine, useFailure, useShowToast } from "../controls/notices";
import { useImportFlows } from "../import/useImportFlows";
import { useJob } from "../job/JobContext";
import type { Units } from "../job/units";
import { presetControls, type PresetControls } from "./JobSidebar";
import type { Artwork, MaterialPreset, Placement, Sheet } from "../types";
import { effectiveGutters, effectiveMargins } from "./nesting";
import { RecoveryBanner, useJobFiles } from "./JobFiles";
import { initialOptions, layoutOptionsOf, sameLayoutOptions, storeKeptLayoutOptions, type LayoutOptions, type PreviewBg, type WorkspaceOptions } from "./options";
import type { JobLayout } from "../job/reducer";
import { ExportDialog } from "./ExportDialog";
import { ExportOverlay, unplacedBlockers } from "./ExportControls";
import { hasErrors, lowResolutionArtworks, preflightChecks } from "./preflight";
import { hasPlacements } from "./requests";
import { useExport } from "./useExport";
import { useMarksClearance, useNesting } from "./useNesting";
import { usePreviews } from "./usePreviews";
import { WorkspaceSidebar } from "./WorkspaceSidebar";
import { WorkspaceStatusBar } from "./WorkspaceStatusBar";

export interface JobWorkspaceProps extends PresetControls {
  editedPreset: MaterialPreset;
  onEditedPreset: (p: MaterialPreset) => void;
  /** Shows a material of the job's history (undo, redo) or of an opened job: selected as that id, edited as that copy. */
  onRestorePreset: (presetId: string, preset: MaterialPreset) => void;
  units: Units;
  markupBp: number;
  setupFeeMinor: number;
  /** The consumable prices and rates of the settings, as one text: the cost follows them. */
  consumablesKey: string;
  /** Settles once every settings change made so far is saved (the back end prices from them). */
  settingsWritten: () => Promise<void>;
  shopName: string;
  ripDir: string;
  exportNamePattern: string;
  pathToOpen: string | null;
  onPathOpened: () => void;
}

/** The height of the one sheet shown for a roll before anything is nested. */
const EMPTY_ROLL_HEIGHT_UM = 400_000;
const NO_BOUNDARIES: number[] = [];
const NO_PLACEMENTS: Placement[] = [];
const OUTPUT_BG: Record<PreviewBg, string> = {
  white: "#ffffff",
  dark: "#181818",
  checker: "repeating-conic-gradient(#555 0% 25%, #6e6e6e 0% 50%) 0 0 / 16px 16px",
};

function sameJobLayout(a: JobLayout, b: JobLayout): boolean {
  return a.presetId === b.presetId && (a.preset === b.preset || JSON.stringify(a.preset) === JSON.stringify(b.preset)) && sameLayoutOptions(a.options, b.options);
}

export function JobWorkspace(props: JobWorkspaceProps) {
  const { editedPreset: preset, units } = props;
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const [opts, setOpts] = useState<WorkspaceOptions>(initialOptions);
  const [numbering, setNumbering] = useState(false);
  const [aiProgress, setAiProgress] = useState<AiProgress | null>(null);
  const set = useCallback(<K extends keyof WorkspaceOptions>(key: K, value: WorkspaceOptions[K]) => setOpts((o) => ({ ...o, [key]: value })), []);
  const log = useCallback((level: "info" | "error", message: string) => dispatch({ type: "log", level, message }), [dispatch]);
  const imports = useImportFlows(units);
  const showToast = useShowToast();
  const failed = useFailure();
  const clearanceUm = useMarksClearance(opts);

  const bars = useMemo(() => ({ on: opts.densityBars, widthMm: opts.densityBarsMm, offsetMm: opts.densityBarsOffsetMm }), [opts.densityBars, opts.densityBarsMm, opts.densityBarsOffsetMm]);
  const margins = useMemo(() => effectiveMargins(preset, clearanceUm, bars), [preset, clearanceUm, bars]);
  const marginsKey = `${margins.top},${margins.right},${margins.bottom},${margins.left}`;
  const gutters = useMemo(() => effectiveGutters(preset), [preset]);
  const frame = useMemo(() => ({ preset, margins, gutters }), [preset, margins, gutters]);
  const emptySheets = useMemo<Sheet[]>(
    () => [{ index: 0, widthUm: preset.widthUm, heightUm: preset.heightUm ?? EMPTY_ROLL_HEIGHT_UM, usedAreaUm2: 0 }],
    [preset],
  );

  // The material and the options that lay the job out are steps of its history: a change here is
  // reported to the store, and a layout the store brings back (undo, redo, an opened job) is shown.
  // Reported before the sheet geometry below, so that the step keeps the geometry of its layout.
  const layoutOptions = useMemo(() => layoutOptionsOf(opts), [opts]);
  const shownLayout = useMemo<JobLayout>(
    () => ({ presetId: props.selectedPresetId, preset, options: layoutOptions }),
    // the options by value: another option's change is no layout change
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [props.selectedPresetId, preset, ...Object.values(layoutOptions)],
  );
  const synced = useRef<JobLayout | null>(null);
  const { onRestorePreset } = props;
  useEffect(() => {
    const stored = state.layout;
    if (stored !== null && stored !== synced.current) {
      synced.current = stored;
      if (stored.presetId !== shownLayout.presetId || stored.preset !== shownLayout.preset) onRestorePreset(stored.presetId, stored.preset);
      if (!sameLayoutOptions(stored.options, shownLayout.options)) {
        setOpts((o) => ({ ...o, ...(stored.options as LayoutOptions) }));
        storeKeptLayoutOptions(stored.options as LayoutOptions);
      }
      return;
    }
    // a change that changes nothing (the same preset chosen again, saved under its own name) is no step
    if (synced.current && sameJobLayout(synced.current, shownLayout)) return;
    synced.current = shownLayout;
    // made over the layout this render shows: a layout the store took in the meantime (a job
    // opened before this effect ran, on a busy machine) wins, and is shown at the next render
    dispatch({ type: "setLayout", layout: shownLayout, over: stored });
  }, [state.layout, shownLayout, dispatch, onRestorePreset]);

  useEffect(() => {
    dispatch({
      type: "setSheetParams",
      params: { widthUm: preset.widthUm, heightUm: preset.maxSegmentLengthUm ?? null, marginsUm: margins, roll: true, trimSegments: preset.autoTrimSegments ?? true },
    });
    // the margins as values: a new object of the same margins changes nothing
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset, marginsKey, dispatch]);

  // Nesting, fill and suggestions.
  const nesting = useNesting({
    state, dispatch, preset, frame, marginsKey, opts, markupBp: props.markupBp, setupFeeMinor: props.setupFeeMinor, log, failed,
  });

  // Previews, cost and preflight of the nest on screen; the export flows gated by them.
  const previews = usePreviews({
    state, dispatch, preset, opts, markupBp: props.markupBp, setupFeeMinor: props.setupFeeMinor, consumablesKey: props.consumablesKey,
    settingsWritten: props.settingsWritten,
  });
  const flagged = useMemo(() => [...new Set([...state.invalid, ...state.overlapInvalid])], [state.invalid, state.overlapInvalid]);
  const checkInput = { nest: state.nest, items: state.items, artworks: state.artworks, exportDpi: preset.exportDpi, vectorSourceMap: previews.vectorSourceMap };
  const preflight = useMemo(
    () => preflightChecks({ ...checkInput, flagged, strategy: opts.strategy }, t),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state.nest, state.items, state.artworks, preset.exportDpi, previews.vectorSourceMap, flagged, opts.strategy, t],
  );
  const lowResolution = useMemo(
    () => lowResolutionArtworks(checkInput),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state.items, state.artworks, preset.exportDpi, previews.vectorSourceMap],
  );
  const preflightErrors = preflight.filter((e) => e.level === "error").map((e) => e.text);
  const flows = useExport({
    state, dispatch, preset, opts, markupBp: props.markupBp, setupFeeMinor: props.setupFeeMinor, consumablesKey: props.consumablesKey,
    settingsWritten: props.settingsWritten, shopName: props.shopName, exportNamePattern: props.exportNamePattern, currentCost: previews.currentCost, flagged, lowResolution, enhancement: aiProgress, setEnhancement: setAiProgress,
    log, showToast,
  });
  const enhancing = aiProgress !== null;
  const placed = hasPlacements(state.nest);
  // why neither an export nor a quote can be made of the job as it stands
  const notOnSheets = useMemo(() => unplacedBlockers(state.nest, state.items, state.artworks, t), [state.nest, state.items, state.artworks, t]);

  const numbered = (artworks: Artwork[], labels: string[]) => {
    dispatch({ type: "addArtworks", artworks });
    artworks.forEach((a, i) => dispatch({ type: "setCustomer", itemId: `item-${a.id}`, customer: labels[i] }));
    log("info", `Numbering: ${artworks.length} pieces`);
  };

  const files = useJobFiles({
    job: state,
    dispatch,
    working: { jobName: opts.jobName, preset, strategy: opts.strategy, align: opts.align },
    layout: shownLayout,
    presets: props.presets,
    onJobName: (v) => set("jobName", v),
    openPath: props.pathToOpen,
    onOpened: props.onPathOpened,
    onNewJob: previews.clearCost,
  });

  const nest = state.nest;
  const bg: PreviewBg = opts.previewBg;
  return (
    <div className="job-workspace">
      <WorkspaceSidebar
        presets={presetControls(props)}
        preset={preset}
        onPreset={props.onEditedPreset}
        units={units}
        opts={opts}
        set={set}
        suggestions={nesting.suggestions}
        onSuggest={nesting.suggest}
        onCloseSuggestions={nesting.closeSuggestions}
      />
      <main className="preview-area">
        <RecoveryBanner files={files} />
        <div className="work-area">
          <SheetCanvas
            sheets={nest && nest.sheets.length > 0 ? nest.sheets : emptySheets}
            placements={nest ? nest.placements : NO_PLACEMENTS}
            marginsUm={margins}
            guttersUm={gutters}
            boundariesUm={nest ? nest.groupBoundariesUm : NO_BOUNDARIES}
            bg={bg}
            densityBarsUm={opts.densityBars ? opts.densityBarsMm * 1000 : null}
            densityBarsOffsetUm={opts.densityBars ? opts.densityBarsOffsetMm * 1000 : 0}
            units={units.unitLabel === "in" ? "US" : "SI"}
            onRotateSelection={nesting.rotateSelection}
            cut={opts.cut.enabled ? { shape: opts.cutShape, outlines: previews.cutOutlines } : null}
            marksOverlays={previews.marksOverlays}
          />
          {opts.outputView && (
            <div className="output-view" style={{ position: "absolute", inset: 0, background: "#2a2a2a" }}>
              {previews.outputImage ? (
                <OutputPreview src={previews.outputImage} bg={OUTPUT_BG[bg]} onZoom={previews.setOutputZoom} />
              ) : (
                <div className="output-preview" style={{ color: "#666" }}>…</div>
              )}
            </div>
          )}
          <ExportOverlay
            canExport={notOnSheets.length === 0}
            blockers={notOnSheets}
            exporting={flows.exporting}
            enhancement={aiProgress}
            progress={flows.progress}
            onExport={() => void flows.startExport()}
            onBatch={() => void flows.runBatchExport()}
          />
          {imports.overlay}
          {imports.failures}
          <ToastLine />
        </div>
      </main>
      <ArtworksPanel
        units={units}
        exportDpi={preset.exportDpi}
        onImport={() => void imports.flows.importFromDialog()}
        onImportCsv={() => void imports.flows.importOrderCsvFile()}
        importing={imports.progress}
        onNumbering={() => setNumbering(true)}
        onFill={nesting.fill}
        onAiProgress={setAiProgress}
      />
      {/* along the bottom of the whole tab, under the side panels too: its rows hold one line each */}
      <WorkspaceStatusBar
        state={state}
        dispatch={dispatch}
        opts={opts}
        set={set}
        units={units}
        flagged={flagged.length}
        files={files}
        onReoptimize={() => nesting.runNesting(true)}
        optimizing={nesting.optimizing}
        onRotateSelection={nesting.rotateSelection}
        ripDir={props.ripDir}
        ripDisabled={!placed || flows.exporting || enhancing || hasErrors(preflight)}
        preflightErrors={preflightErrors}
        onRipExport={() => void flows.startExport(props.ripDir)}
        cost={previews.cost}
        quoteBlockers={notOnSheets}
        currency={preset.currency}
        onViewQuote={flows.viewQuote}
        onSaveQuote={flows.saveQuote}
      />
      {flows.dialogOpen && (
        <ExportDialog
          colorConvert={flows.colorConvert}
          onColorConvert={flows.setColorConvert}
          gs={flows.gs}
          preview={flows.preview}
          onPreview={flows.setPreview}
          csv={flows.csv}
          onCsv={flows.setCsv}
          folder={flows.exportDir}
          onBrowse={() => void flows.browse()}
          preflight={preflight}
          lowResolutionCount={lowResolution.length}
          upscaler={flows.upscaler}
          enhancement={aiProgress}
          onEnhance={() => void flows.enhanceLowResolution()}
          exporting={flows.exporting}
          onCancel={flows.closeDialog}
          onExport={flows.confirmDialog}
        />
      )}
      {flows.nameRequest && (
        <ExportNameDialog
          initial={flows.nameRequest.name}
          outDir={flows.nameRequest.folder}
          presetName={preset.name}
          onConfirm={flows.confirmName}
          onCancel={flows.cancelName}
        />
      )}
      {imports.dialog}
      {numbering && (
        <TeamNumberingDialog units={units} onClose={() => setNumbering(false)} onGenerated={numbered} onError={(text) => failed("", text)} />
      )}
    </div>
  );
}
