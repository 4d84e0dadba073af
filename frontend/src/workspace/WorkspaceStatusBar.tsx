// The Job tab's status bar: Re-optimize, the output view and its background, the job file
// controls, the RIP export, the selection's turn, lock and alignment, then the white-ink switch,
// the job's figures and the quote buttons.
import { useTranslation } from "react-i18next";
import { Icon } from "../controls/Icon";
import type { JobDispatch } from "../job/JobContext";
import type { AlignMode, JobState } from "../job/reducer";
import type { Units } from "../job/units";
import { QuoteButtons, RipButton, StatusFigures } from "./ExportControls";
import { JobFileControls, type JobFiles } from "./JobFiles";
import type { PreviewBg, WorkspaceOptions } from "../job/options";
import type { CostBreakdown } from "./requests";

const ALIGN_BUTTONS: [AlignMode, string, string][] = [
  ["left", "⇤", "Align left"],
  ["centerX", "⇹", "Center horizontally"],
  ["right", "⇥", "Align right"],
  ["top", "⤒", "Align top"],
  ["centerY", "⇳", "Center vertically"],
  ["bottom", "⤓", "Align bottom"],
];

export interface WorkspaceStatusBarProps {
  state: JobState;
  dispatch: JobDispatch;
  units: Units;
  flagged: number;
  files: JobFiles;
  onReoptimize: () => void;
  /** Re-optimize's search is running. */
  optimizing: boolean;
  onRotateSelection: () => void;
  ripDir: string;
  /** Why the RIP export is off: no placements, a run or an enhancement going, preflight errors. */
  ripDisabled: boolean;
  preflightErrors: readonly string[];
  onRipExport: () => void;
  cost: CostBreakdown | null;
  /** Why no quote can be made (nothing placed, pieces off every sheet); empty when one can. */
  quoteBlockers: readonly string[];
  currency: string;
  onViewQuote: () => void;
  onSaveQuote: () => void;
}

export function WorkspaceStatusBar(p: WorkspaceStatusBarProps) {
  const { t } = useTranslation();
  const { state, dispatch } = p;
  const opts = state.options;
  const set = (options: Partial<WorkspaceOptions>) => dispatch({ type: "setOptions", options });
  const selection = state.selection;
  return (
    <div className="status-bar" data-flagged={p.flagged}>
      <div className="status-row">
        <button
          type="button"
          className="btn-ic"
          disabled={state.items.length === 0 || p.optimizing}
          aria-busy={p.optimizing}
          onClick={p.onReoptimize}
        >
          <Icon name="refresh" />{p.optimizing ? t("Optimizing…") : t("Re-optimize")}
        </button>
        <button
          type="button"
          className="secondary"
          title={t("Exact export preview (same pipeline)")}
          style={opts.outputView ? { background: "#0066cc" } : undefined}
          aria-pressed={opts.outputView}
          onClick={() => set({ outputView: !opts.outputView })}
        >
          {t("Output")}
        </button>
        <select
          title={t("Preview background (checker / white / dark)")}
          aria-label={t("Preview background (checker / white / dark)")}
          value={opts.previewBg}
          onChange={(e) => set({ previewBg: e.target.value as PreviewBg })}
        >
          <option value="checker">{`▦ ${t("Checker")}`}</option>
          <option value="white">{`⬜ ${t("White bg")}`}</option>
          <option value="dark">{`⬛ ${t("Dark bg")}`}</option>
        </select>
        <span className="separator" />
        <JobFileControls files={p.files} hasItems={state.items.length > 0} />
        <RipButton ripDir={p.ripDir} disabled={p.ripDisabled} errors={p.preflightErrors} onClick={p.onRipExport} />
        {selection.length > 0 && (
          <>
            <button type="button" className="secondary" title={`${t("Rotate selection 90°")} (R)`} aria-label={t("Rotate selection 90°")} onClick={p.onRotateSelection}>
              <Icon name="rotate" />
            </button>
            <button
              type="button"
              className="secondary"
              title={`${t("Lock / unlock rotation (piece can still move)")} (L)`}
              aria-label={t("Lock / unlock rotation (piece can still move)")}
              onClick={() => dispatch({ type: "together", actions: selection.map((id) => ({ type: "toggleLock", id })) })}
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
            onChange={(e) => set({ countWhite: e.target.checked })}
          />
          {t("White in quote")}
        </label>
        {p.optimizing && <span className="status-busy" role="status">{`⏳ ${t("Optimizing…")}`}</span>}
        <StatusFigures items={state.items} artworks={state.artworks} nest={state.nest} flagged={p.flagged} us={p.units.unitLabel === "in"} cost={p.cost} currency={p.currency} />
        <QuoteButtons hasCost={p.cost !== null} blockers={p.quoteBlockers} onView={p.onViewQuote} onSave={p.onSaveQuote} />
      </div>
    </div>
  );
}
