// The Job tab's sidebar: the job sidebar bound to the working options, with the switches that are
// kept in local storage stored as they change.
import { JobSidebar, type MaterialSuggestion, type PresetControls } from "./JobSidebar";
import type { Units } from "../job/units";
import type { MaterialPreset } from "../types";
import { SUGGESTION_NESTING } from "./nesting";
import { flag, store, type WorkspaceOptions } from "./options";

export interface WorkspaceSidebarProps {
  presets: PresetControls;
  preset: MaterialPreset;
  onPreset: (p: MaterialPreset) => void;
  units: Units;
  opts: WorkspaceOptions;
  set: <K extends keyof WorkspaceOptions>(key: K, value: WorkspaceOptions[K]) => void;
  suggestions: MaterialSuggestion[] | null;
  onSuggest: () => void;
  onCloseSuggestions: () => void;
}

export function WorkspaceSidebar({ presets, preset, onPreset, units, opts, set, suggestions, onSuggest, onCloseSuggestions }: WorkspaceSidebarProps) {
  /** A switch kept in local storage under `storeKey` as well. */
  const keptFlag = (key: "cutInPdf" | "fotoba" | "barcode", storeKey: string) => (v: boolean) => {
    set(key, v);
    store(storeKey, flag(v));
  };
  return (
    <JobSidebar
      {...presets}
      job={preset}
      onJobChange={onPreset}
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
      onCutInPdf={keptFlag("cutInPdf", "cutInPdf")}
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
      onFotoba={keptFlag("fotoba", "fotoba")}
      barcode={opts.barcode}
      onBarcode={keptFlag("barcode", "barcodeMark")}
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
      onSuggest={onSuggest}
      onApplySuggestion={(id) => {
        presets.onSelectPreset(id);
        set("strategy", SUGGESTION_NESTING.strategy);
        set("align", SUGGESTION_NESTING.align);
      }}
      onCloseSuggestions={onCloseSuggestions}
    />
  );
}
