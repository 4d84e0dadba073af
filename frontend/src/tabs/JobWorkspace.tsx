// The Job tab: the editor of the job held by the job store, on the edited material preset. It
// keeps the working options, re-nests 150 ms after the last change (only the latest run's answer
// is applied), and lays out the sidebar, the sheet canvas, the status bar and the artworks panel.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArtworksPanel, type AiProgress } from "../artworks/ArtworksPanel";
import { errorText, invoke } from "../bridge";
import { SheetCanvas } from "../canvas/SheetCanvas";
import { OutputPreview } from "../canvas/OutputPreview";
import { ExportNameDialog } from "../dialogs/ExportNameDialog";
import { TeamNumberingDialog } from "../dialogs/TeamNumberingDialog";
import { Icon } from "../controls/Icon";
import { ToastLine, useFailure, useShowToast } from "../controls/notices";
import { useImportFlows } from "../import/useImportFlows";
import { useJob } from "../job/JobContext";
import type { AlignMode, JobState } from "../job/reducer";
import type { Units } from "../job/units";
import { JobSidebar, presetControls, type MaterialSuggestion, type PresetControls } from "../sidebar/JobSidebar";
import type { Artwork, MaterialPreset, NestResult, Placement, Sheet } from "../types";
import {
  buildInstances, effectiveGutters, effectiveMargins, fillGain, fillInput, itemArtworkMap, itemSize, keptInstances, nestCall, nestInput, relocked,
  type Strategy,
} from "../workspace/nesting";
import { JobFileControls, RecoveryBanner, useJobFiles } from "../workspace/JobFiles";
import { flag, initialOptions, store, type PreviewBg, type WorkspaceOptions } from "../workspace/options";
import { ExportDialog } from "../workspace/ExportDialog";
import { ExportOverlay, QuoteButtons, RipButton, StatusFigures } from "../workspace/ExportControls";
import { hasErrors, lowResolutionArtworks, preflightChecks } from "../workspace/preflight";
import { hasPlacements } from "../workspace/requests";
import { useExport } from "../workspace/useExport";
import { usePreviews } from "../workspace/usePreviews";

export interface JobWorkspaceProps extends PresetControls {
  editedPreset: MaterialPreset;
  onEditedPreset: (p: MaterialPreset) => void;
  units: Units;
  markupBp: number;
  setupFeeMinor: number;
  shopName: string;
  ripDir: string;
  exportNamePattern: string;
  pathToOpen: string | null;
  onPathOpened: () => void;
}

/** The height of the one sheet shown for a roll before anything is nested. */
const EMPTY_ROLL_HEIGHT_UM = 400_000;
export const NEST_DELAY_MS = 150;
const NO_BOUNDARIES: number[] = [];
const NO_PLACEMENTS: Placement[] = [];
const OUTPUT_BG: Record<PreviewBg, string> = {
  white: "#ffffff",
  dark: "#181818",
  checker: "repeating-conic-gradient(#555 0% 25%, #6e6e6e 0% 50%) 0 0 / 16px 16px",
};

const ALIGN_BUTTONS: [AlignMode, string, string][] = [
  ["left", "⇤", "Align left"],
  ["centerX", "⇹", "Center horizontally"],
  ["right", "⇥", "Align right"],
  ["top", "⤒", "Align top"],
  ["centerY", "⇳", "Center vertically"],
  ["bottom", "⤓", "Align bottom"],
];

export function JobWorkspace(props: JobWorkspaceProps) {
  const { editedPreset: preset, units } = props;
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const [opts, setOpts] = useState<WorkspaceOptions>(initialOptions);
  const [clearanceUm, setClearanceUm] = useState(0);
  const [suggestions, setSuggestions] = useState<MaterialSuggestion[] | null>(null);
  const [numbering, setNumbering] = useState(false);
  const [aiProgress, setAiProgress] = useState<AiProgress | null>(null);
  const set = useCallback(<K extends keyof WorkspaceOptions>(key: K, value: WorkspaceOptions[K]) => setOpts((o) => ({ ...o, [key]: value })), []);
  const log = useCallback((level: "info" | "error", message: string) => dispatch({ type: "log", level, message }), [dispatch]);
  const imports = useImportFlows(units);
  const showToast = useShowToast();
  const failed = useFailure();

  const bars = useMemo(() => ({ on: opts.densityBars, widthMm: opts.densityBarsMm, offsetMm: opts.densityBarsOffsetMm }), [opts.densityBars, opts.densityBarsMm, opts.densityBarsOffsetMm]);
  const margins = useMemo(() => effectiveMargins(preset, clearanceUm, bars), [preset, clearanceUm, bars]);
  const marginsKey = `${margins.top},${margins.right},${margins.bottom},${margins.left}`;
  const gutters = useMemo(() => effectiveGutters(preset), [preset]);
  const frame = useMemo(() => ({ preset, margins, gutters }), [preset, margins, gutters]);
  const emptySheets = useMemo<Sheet[]>(
    () => [{ index: 0, widthUm: preset.widthUm, heightUm: preset.heightUm ?? EMPTY_ROLL_HEIGHT_UM, usedAreaUm2: 0 }],
    [preset],
  );

  useEffect(() => {
    dispatch({
      type: "setSheetParams",
      params: { widthUm: preset.widthUm, heightUm: preset.maxSegmentLengthUm ?? null, marginsUm: margins, roll: true, trimSegments: preset.autoTrimSegments ?? true },
    });
    // the margins as values: a new object of the same margins changes nothing
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset, marginsKey, dispatch]);

  // Marks clearance: whichever answer arrives last stays; a failure keeps the value.
  useEffect(() => {
    invoke<number>("marks_clearance", { marks: opts.marks, style: opts.marksStyle, qr: opts.qr, fotoba: opts.fotoba, barcode: opts.barcode }).then(
      (um) => typeof um === "number" && Number.isFinite(um) && setClearanceUm(um),
      () => undefined,
    );
  }, [opts.marks, opts.marksStyle, opts.qr, opts.fotoba, opts.barcode]);

  // Nesting. The replies act on the job as it stands when they arrive.
  const job = useRef<JobState>(state);
  job.current = state;
  const latest = useRef({ frame, opts });
  latest.current = { frame, opts };
  const runCounter = useRef(0);
  const runNesting = useCallback(
    (override: Strategy | null, full: boolean) => {
      const s = job.current;
      const { frame: f, opts: o } = latest.current;
      // Only Re-optimize is a step of its own; an automatic run completes the step of the change
      // that started it, so one undo takes back the change and its layout together.
      const step = { joinStep: !full, historyRev: s.historyRev };
      if (s.items.length === 0) {
        runCounter.current++;
        // the job read here may be older than an action already dispatched (artworks added just
        // now): the store empties the nest only while the items are still the ones seen empty
        dispatch({ type: "setNest", nest: null, ...step, itemsRev: s.itemsRev });
        return;
      }
      const { instances: kept, kept: counts } = keptInstances(s.nest, s.items);
      const instances = [...kept, ...buildInstances(s.items, s.artworks, counts)];
      const strategy = override ?? o.strategy;
      const run = ++runCounter.current;
      const call = nestCall(nestInput(f, instances, strategy, full, o.align), s.items, strategy, full, o.separateOrders);
      invoke<NestResult>(call.cmd, call.args).then(
        (answer) => {
          if (run !== runCounter.current) return;
          dispatch({ type: "setNest", nest: relocked(answer, kept), ...step });
          for (const u of answer.unplacedItems ?? []) log("error", `Unplaced: ${u.itemId}#${u.instanceIndex} (${u.reason})`);
        },
        (e: unknown) => {
          if (run !== runCounter.current) return;
          dispatch({ type: "closeStep" });
          // a run the operator asked for says so in the toast too; automatic runs only log
          if (full) failed("optimize: ", e);
          else log("error", `optimize: ${errorText(e)}`);
        },
      );
    },
    [dispatch, log, failed],
  );
  useEffect(() => {
    const timer = window.setTimeout(() => runNesting(null, false), NEST_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [runNesting, state.itemsRev, preset, marginsKey, gutters.x, gutters.y, opts.strategy, opts.align, opts.separateOrders]);

  const fill = (itemId: string) => {
    const s = job.current;
    const item = s.items.find((it) => it.id === itemId);
    const size = item && itemSize(item, s.artworks);
    if (!item || !size) return;
    const input = fillInput(frame, item, size, s.nest?.placements ?? []);
    const call = opts.strategy !== "fast" ? invoke<NestResult>("optimize_trueshape", { input, itemArtwork: itemArtworkMap(s.items) }) : invoke<NestResult>("optimize", { input });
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
    invoke<MaterialSuggestion[]>("suggest_material", { instances, markupBp: props.markupBp, setupFeeMinor: props.setupFeeMinor }).then(
      setSuggestions,
      (e: unknown) => failed("suggest: ", e),
    );
  };

  const rotateSelection = () => {
    if (job.current.selection.length === 0) return;
    for (const id of job.current.selection) dispatch({ type: "rotatePlacement", id });
    // the rotated pieces are locked in the store once these actions are applied
    window.setTimeout(() => runNesting(null, false), 0);
  };


  // Previews, cost and preflight of the nest on screen; the export flows gated by them.
  const previews = usePreviews({ state, dispatch, preset, opts, markupBp: props.markupBp, setupFeeMinor: props.setupFeeMinor });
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
    state, dispatch, preset, opts, markupBp: props.markupBp, setupFeeMinor: props.setupFeeMinor, shopName: props.shopName,
    exportNamePattern: props.exportNamePattern, cost: previews.cost, flagged, lowResolution, enhancement: aiProgress, setEnhancement: setAiProgress,
    log, showToast,
  });
  const enhancing = aiProgress !== null;
  const placed = hasPlacements(state.nest);

  const numbered = (artworks: Artwork[], labels: string[]) => {
    dispatch({ type: "addArtworks", artworks });
    artworks.forEach((a, i) => dispatch({ type: "setCustomer", itemId: `item-${a.id}`, customer: labels[i] }));
    log("info", `Numbering: ${artworks.length} pieces`);
  };

  const files = useJobFiles({
    job: state,
    dispatch,
    working: { jobName: opts.jobName, preset, strategy: opts.strategy, align: opts.align },
    onPreset: props.onEditedPreset,
    onStrategy: (v) => set("strategy", v),
    onAlign: (v) => set("align", v),
    onJobName: (v) => set("jobName", v),
    openPath: props.pathToOpen,
    onOpened: props.onPathOpened,
    onNewJob: previews.clearCost,
  });

  const nest = state.nest;
  const selection = state.selection;
  const bg: PreviewBg = opts.previewBg;
  return (
    <div className="job-workspace">
      <JobSidebar
        {...presetControls(props)}
        job={preset}
        onJobChange={props.onEditedPreset}
        units={units}
        jobName={opts.jobName}
        onJobName={(v) => set("jobName", v)}
        strategy={opts.strategy}
        onStrategy={(v) => set("strategy", v)}
        align={opts.align}
        onAlign={(v) => set("align", v)}
        cut={opts.cut}
        onCut={(enabled, spot, dxf, plt) => {
          set("cut", { enabled, spot, dxf, plt });
          store("cutDxf", flag(dxf));
          store("cutPlt", flag(plt));
        }}
        cutInPdf={opts.cutInPdf}
        onCutInPdf={(v) => {
          set("cutInPdf", v);
          store("cutInPdf", flag(v));
        }}
        cutShape={opts.cutShape}
        onCutShape={(v) => set("cutShape", v)}
        cutHoles={opts.cutHoles}
        onCutHoles={(v) => set("cutHoles", v)}
        marks={opts.marks}
        onMarks={(v) => set("marks", v)}
        marksStyle={opts.marksStyle}
        onMarksStyle={(v) => {
          set("marksStyle", v);
          store("marksStyle", v);
        }}
        fotoba={opts.fotoba}
        onFotoba={(v) => {
          set("fotoba", v);
          store("fotoba", flag(v));
        }}
        barcode={opts.barcode}
        onBarcode={(v) => {
          set("barcode", v);
          store("barcodeMark", flag(v));
        }}
        densityBars={opts.densityBars}
        onDensityBars={(v) => set("densityBars", v)}
        densityBarsMm={opts.densityBarsMm}
        onDensityBarsMm={(v) => set("densityBarsMm", v)}
        densityBarsOffsetMm={opts.densityBarsOffsetMm}
        onDensityBarsOffsetMm={(v) => set("densityBarsOffsetMm", v)}
        qr={opts.qr}
        onQr={(v) => set("qr", v)}
        pieceQr={opts.pieceQr}
        onPieceQr={(v) => set("pieceQr", v)}
        separateOrders={opts.separateOrders}
        onSeparateOrders={(v) => set("separateOrders", v)}
        suggestions={suggestions}
        onSuggest={suggest}
        onApplySuggestion={props.onSelectPreset}
        onCloseSuggestions={() => setSuggestions(null)}
      />
      <main className="preview-area">
        <RecoveryBanner files={files} />
        <div className="work-area">
          <SheetCanvas
            sheets={nest ? nest.sheets : emptySheets}
            placements={nest ? nest.placements : NO_PLACEMENTS}
            marginsUm={margins}
            guttersUm={gutters}
            boundariesUm={nest ? nest.groupBoundariesUm : NO_BOUNDARIES}
            bg={bg}
            densityBarsUm={opts.densityBars ? opts.densityBarsMm * 1000 : null}
            densityBarsOffsetUm={opts.densityBars ? opts.densityBarsOffsetMm * 1000 : 0}
            units={units.unitLabel === "in" ? "US" : "SI"}
            onRotateSelection={rotateSelection}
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
            canExport={placed && (state.nest?.unplacedItems?.length ?? 0) === 0}
            exporting={flows.exporting}
            enhancement={aiProgress}
            progress={flows.progress}
            onExport={() => void flows.startExport()}
            onBatch={() => void flows.runBatchExport()}
          />
          {imports.overlay}
          <ToastLine />
        </div>
        <div className="status-bar" data-flagged={flagged.length}>
          <div className="status-row">
            <button type="button" className="btn-ic" disabled={state.items.length === 0} onClick={() => runNesting(null, true)}>
              <Icon name="refresh" />{t("Re-optimize")}
            </button>
            <button
              type="button"
              className="secondary"
              title={t("Exact export preview (same pipeline)")}
              style={opts.outputView ? { background: "#0066cc" } : undefined}
              aria-pressed={opts.outputView}
              onClick={() => set("outputView", !opts.outputView)}
            >
              {t("Output")}
            </button>
            <select
              title={t("Preview background (checker / white / dark)")}
              aria-label={t("Preview background (checker / white / dark)")}
              value={opts.previewBg}
              onChange={(e) => {
                const v = e.target.value as PreviewBg;
                set("previewBg", v);
                store("previewBg", v);
              }}
            >
              <option value="checker">{`▦ ${t("Checker")}`}</option>
              <option value="white">{`⬜ ${t("White bg")}`}</option>
              <option value="dark">{`⬛ ${t("Dark bg")}`}</option>
            </select>
            <span className="separator" />
            <JobFileControls files={files} hasItems={state.items.length > 0} />
            <RipButton
              ripDir={props.ripDir}
              disabled={!placed || flows.exporting || enhancing || hasErrors(preflight)}
              errors={preflightErrors}
              onClick={() => void flows.startExport(props.ripDir)}
            />
            {selection.length > 0 && (
              <>
                <button type="button" className="secondary" title={`${t("Rotate selection 90°")} (R)`} aria-label={t("Rotate selection 90°")} onClick={rotateSelection}>
                  <Icon name="rotate" />
                </button>
                <button
                  type="button"
                  className="secondary"
                  title={`${t("Lock / unlock rotation (piece can still move)")} (L)`}
                  aria-label={t("Lock / unlock rotation (piece can still move)")}
                  onClick={() => selection.forEach((id) => dispatch({ type: "toggleLock", id }))}
                >
                  <Icon name="lock" />
                </button>
              </>
            )}
            {selection.length >= 2 &&
              ALIGN_BUTTONS.map(([mode, glyph, tip]) => (
                <button key={mode} type="button" className="secondary" title={t(tip)} aria-label={t(tip)} onClick={() => dispatch({ type: "alignSelection", mode })}>
                  {glyph}
                </button>
              ))}
          </div>
          <div className="status-row">
            <label title={t("Count white ink in the quote: white covers the whole printed area, only transparency gets none")}>
              <input
                type="checkbox"
                checked={opts.countWhite}
                onChange={(e) => {
                  set("countWhite", e.target.checked);
                  store("countWhite", flag(e.target.checked));
                }}
              />
              {t("White in quote")}
            </label>
            <StatusFigures items={state.items} nest={state.nest} flagged={flagged.length} us={units.unitLabel === "in"} cost={previews.cost} currency={preset.currency} />
            <QuoteButtons hasCost={previews.cost !== null} onView={flows.viewQuote} onSave={flows.saveQuote} />
          </div>
        </div>
      </main>
      <ArtworksPanel
        units={units}
        exportDpi={preset.exportDpi}
        onImport={() => void imports.flows.importFromDialog()}
        onImportCsv={() => void imports.flows.importOrderCsvFile()}
        onNumbering={() => setNumbering(true)}
        onFill={fill}
        onAiProgress={setAiProgress}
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
