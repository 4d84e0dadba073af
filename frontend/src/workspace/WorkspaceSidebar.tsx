// The Job tab's sidebar: the job sidebar bound to the job store's material and working options.
// Every change is an action on the store, which keeps the options it keeps in local storage.
import { JobSidebar, type MaterialSuggestion, type PresetActions } from "./JobSidebar";
import { useJob } from "../job/JobContext";
import type { WorkspaceOptions } from "../job/options";
import type { Units } from "../job/units";
import type { MaterialPreset } from "../types";
import { SUGGESTION_NESTING } from "./nesting";

export interface WorkspaceSidebarProps {
  presetActions: PresetActions;
  preset: MaterialPreset;
  units: Units;
  suggestions: MaterialSuggestion[] | null;
  onSuggest: () => void;
  onCloseSuggestions: () => void;
}

export function WorkspaceSidebar({ presetActions, preset, units, suggestions, onSuggest, onCloseSuggestions }: WorkspaceSidebarProps) {
  const { state, dispatch } = useJob();
  const opts = state.options;
  const set = (options: Partial<WorkspaceOptions>) => dispatch({ type: "setOptions", options });
  const on = <K extends keyof WorkspaceOptions>(key: K) => (v: WorkspaceOptions[K]) => set({ [key]: v } as Partial<WorkspaceOptions>);
  return (
    <JobSidebar
      {...presetActions}
      presets={state.presets}
      selectedPresetId={state.presetId}
      onSelectPreset={(id) => dispatch({ type: "selectPreset", id })}
      job={preset}
      onJobChange={(p) => dispatch({ type: "editPreset", preset: p })}
      units={units}
      jobName={opts.jobName}
      onJobName={on("jobName")}
      strategy={opts.strategy}
      onStrategy={on("strategy")}
      align={opts.align}
      onAlign={on("align")}
      cut={opts.cut}
      onCut={(enabled, spot, dxf, plt) => set({ cut: { enabled, spot, dxf, plt } })}
      cutInPdf={opts.cutInPdf}
      onCutInPdf={on("cutInPdf")}
      cutShape={opts.cutShape}
      onCutShape={on("cutShape")}
      cutHoles={opts.cutHoles}
      onCutHoles={on("cutHoles")}
      marks={opts.marks}
      onMarks={on("marks")}
      marksStyle={opts.marksStyle}
      onMarksStyle={on("marksStyle")}
      fotoba={opts.fotoba}
      onFotoba={on("fotoba")}
      barcode={opts.barcode}
      onBarcode={on("barcode")}
      densityBars={opts.densityBars}
      onDensityBars={on("densityBars")}
      densityBarsMm={opts.densityBarsMm}
      onDensityBarsMm={on("densityBarsMm")}
      densityBarsOffsetMm={opts.densityBarsOffsetMm}
      onDensityBarsOffsetMm={on("densityBarsOffsetMm")}
      qr={opts.qr}
      onQr={on("qr")}
      pieceQr={opts.pieceQr}
      onPieceQr={on("pieceQr")}
      separateOrders={opts.separateOrders}
      onSeparateOrders={on("separateOrders")}
      suggestions={suggestions}
      onSuggest={onSuggest}
      // the material the suggestion priced, nested as it was priced: one step
      onApplySuggestion={(id) => dispatch({ type: "together", actions: [{ type: "selectPreset", id }, { type: "setOptions", options: SUGGESTION_NESTING }] })}
      onCloseSuggestions={onCloseSuggestions}
    />
  );
}
