// The export dialog: colour conversion, preview and report switches, destination folder, the
// preflight list with the enhancement of low-resolution artworks, and the way on to the name.
import { useTranslation } from "react-i18next";
import { Modal } from "../controls/Modal";
import type { PreflightEntry } from "./preflight";
import type { ColorChoice } from "../job/options";
import type { Availability, Progress } from "./useExport";

export interface ExportDialogProps {
  colorConvert: ColorChoice;
  onColorConvert: (c: ColorChoice) => void;
  gs: Availability;
  preview: boolean;
  onPreview: (v: boolean) => void;
  csv: boolean;
  onCsv: (v: boolean) => void;
  folder: string;
  onBrowse: () => void;
  preflight: readonly PreflightEntry[];
  lowResolutionCount: number;
  upscaler: boolean;
  enhancement: Progress | null;
  onEnhance: () => void;
  exporting: boolean;
  onCancel: () => void;
  onExport: () => void;
}

export function PreflightList({ entries }: { entries: readonly PreflightEntry[] }) {
  const { t } = useTranslation();
  if (entries.length === 0) return <div className="preflight-ok" style={{ color: "#7cb87c" }}>{`✓ ${t("All checks passed")}`}</div>;
  return (
    <ul className="preflight-list">
      {entries.map((e, i) => (
        <li key={i} data-level={e.level} style={{ color: e.level === "error" ? "#ff6b6b" : "#ffb74d" }}>
          {`${e.level === "error" ? "✕" : "⚠"} ${e.text}`}
        </li>
      ))}
    </ul>
  );
}

export function ExportDialog(p: ExportDialogProps) {
  const { t } = useTranslation();
  const enhancing = p.enhancement !== null;
  const errors = p.preflight.some((e) => e.level === "error");
  const gsMissing = p.gs === "no";
  const canConvert = p.gs === "yes";
  const exportTip = enhancing ? t("Enhancing…") : errors ? t("Fix the preflight errors first") : undefined;
  return (
    <Modal onClose={p.onCancel} overlayCloses width={440} label={t("Export")}>
      <h2>{t("Export")}</h2>
      <div className="hint">{t("Real-size PDF per sheet — imported files keep their structure (vector stays vector)")}</div>
      <div className="modal-body export-dialog">
        <label className="field-label" htmlFor="export-color">{t("Color conversion")}</label>
        <select
          id="export-color"
          value={canConvert ? p.colorConvert : "none"}
          disabled={!canConvert}
          title={gsMissing ? t("Ghostscript not found: install gs to enable color conversion") : undefined}
          onChange={(e) => p.onColorConvert(e.target.value === "cmyk" || e.target.value === "rgb" ? e.target.value : "none")}
        >
          <option value="none">{t("No conversion (keep original colors)")}</option>
          <option value="cmyk">{t("Convert everything to CMYK")}</option>
          <option value="rgb">{t("Convert everything to RGB")}</option>
        </select>
        {gsMissing && <div className="hint">{t("Ghostscript not found: install gs to enable color conversion")}</div>}
        <label className="checkbox-label" title={t("Low-res PNG of the first sheet, for order tracking")}>
          <input type="checkbox" checked={p.preview} onChange={(e) => p.onPreview(e.target.checked)} />
          {t("Preview PNG")}
        </label>
        <label className="checkbox-label" title={t("Cost & consumption report next to the production files")}>
          <input type="checkbox" checked={p.csv} onChange={(e) => p.onCsv(e.target.checked)} />
          {t("CSV report")}
        </label>
        <label className="field-label" htmlFor="export-folder">{t("Destination folder")}</label>
        <div className="row">
          <input id="export-folder" type="text" readOnly value={p.folder} placeholder={t("No folder selected")} title={p.folder} />
          <button type="button" className="secondary" onClick={p.onBrowse}>{t("Browse")}</button>
        </div>
        <div className="hint">{t("Also writes the CSV cost report next to the production files")}</div>
        <div className="field-label">{t("Preflight")}</div>
        <PreflightList entries={p.preflight} />
        {p.upscaler && p.lowResolutionCount > 0 && (
          <button
            type="button"
            className="secondary"
            title={t("Enhance every low-resolution artwork listed above (Real-ESRGAN, local)")}
            disabled={enhancing || p.exporting}
            onClick={p.onEnhance}
          >
            {enhancing ? t("Enhancing…") : `${t("Enhance resolution")} (${p.lowResolutionCount})`}
          </button>
        )}
        {p.enhancement && (
          <div className="row">
            <progress max={Math.max(1, p.enhancement.total)} value={p.enhancement.done} />
            {`${p.enhancement.done}/${p.enhancement.total}`}
          </div>
        )}
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={p.onCancel}>{t("Cancel")}</button>
        <button type="button" disabled={!p.folder || p.exporting || enhancing || errors} title={exportTip} onClick={p.onExport}>{t("Export")}</button>
      </div>
    </Modal>
  );
}
