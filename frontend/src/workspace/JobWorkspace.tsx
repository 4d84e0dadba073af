// The Job tab: the editor of the job held by the job store, on the job's material. It lays out the
// sidebar, the sheet canvas (or the output view), the status bar, the artworks panel and the
// export and import dialogs over what useWorkspace gives.
import { ArtworksPanel } from "../artworks/ArtworksPanel";
import { OutputPreview } from "../canvas/OutputPreview";
import { SheetCanvas } from "../canvas/SheetCanvas";
import { ToastLine } from "../controls/notices";
import type { PreviewBg } from "../job/options";
import type { Placement } from "../types";
import { ExportOverlay } from "./ExportControls";
import { ExportDialog } from "./ExportDialog";
import { ExportNameDialog } from "./ExportNameDialog";
import { RecoveryBanner } from "./JobFiles";
import type { PresetActions } from "./JobSidebar";
import { hasErrors } from "./preflight";
import { hasPlacements } from "./requests";
import { TeamNumberingDialog } from "./TeamNumberingDialog";
import { useWorkspace, type WorkspaceInputs } from "./useWorkspace";
import { WorkspaceSidebar } from "./WorkspaceSidebar";
import { WorkspaceStatusBar } from "./WorkspaceStatusBar";

export interface JobWorkspaceProps extends WorkspaceInputs {
  presetActions: PresetActions;
}

const NO_BOUNDARIES: number[] = [];
const NO_PLACEMENTS: Placement[] = [];
const OUTPUT_BG: Record<PreviewBg, string> = {
  white: "#ffffff",
  dark: "#181818",
  checker: "repeating-conic-gradient(#555 0% 25%, #6e6e6e 0% 50%) 0 0 / 16px 16px",
};

export function JobWorkspace(props: JobWorkspaceProps) {
  const w = useWorkspace(props);
  const { state, dispatch, preset, opts, nesting, previews, flows, imports, files, preflight } = w;
  const { units } = props;
  const nest = state.nest;
  const bg = opts.previewBg;
  const enhancing = w.aiProgress !== null;
  return (
    <div className="job-workspace">
      <WorkspaceSidebar
        presetActions={props.presetActions}
        preset={preset}
        units={units}
        suggestions={nesting.suggestions}
        onSuggest={nesting.suggest}
        onCloseSuggestions={nesting.closeSuggestions}
      />
      <main className="preview-area">
        <RecoveryBanner files={files} />
        <div className="work-area">
          <SheetCanvas
            sheets={nest && nest.sheets.length > 0 ? nest.sheets : w.emptySheets}
            placements={nest ? nest.placements : NO_PLACEMENTS}
            marginsUm={w.margins}
            guttersUm={w.gutters}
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
            canExport={w.notOnSheets.length === 0}
            blockers={w.notOnSheets}
            exporting={flows.exporting}
            enhancement={w.aiProgress}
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
        onNumbering={() => w.setNumbering(true)}
        onFill={nesting.fill}
        onAiProgress={w.setAiProgress}
      />
      {/* along the bottom of the whole tab, under the side panels too: its rows hold one line each */}
      <WorkspaceStatusBar
        state={state}
        dispatch={dispatch}
        units={units}
        flagged={w.flagged.length}
        files={files}
        onReoptimize={() => nesting.runNesting(true)}
        optimizing={nesting.optimizing}
        onRotateSelection={nesting.rotateSelection}
        ripDir={w.ripDir}
        ripDisabled={!hasPlacements(nest) || flows.exporting || enhancing || hasErrors(preflight)}
        preflightErrors={preflight.filter((e) => e.level === "error").map((e) => e.text)}
        onRipExport={() => void flows.startExport(w.ripDir)}
        cost={previews.cost}
        quoteBlockers={w.notOnSheets}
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
          lowResolutionCount={w.lowResolution.length}
          upscaler={flows.upscaler}
          enhancement={w.aiProgress}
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
      {w.numbering && (
        <TeamNumberingDialog units={units} onClose={() => w.setNumbering(false)} onGenerated={w.numbered} onError={(text) => w.failed("", text)} />
      )}
    </div>
  );
}
