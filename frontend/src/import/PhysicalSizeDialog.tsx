// Asks for the width or the resolution of an image without DPI metadata, to import it again.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../controls/Modal";
import type { Units } from "../job/units";
import type { PhysicalFallback } from "../generated/commands";

export interface NeedsDpiFile {
  path: string;
  wPx: number;
  hPx: number;
}
export type { PhysicalFallback } from "../generated/commands";

export function baseName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

export function PhysicalSizeDialog({ file, units, onResolve, onSkip }: { file: NeedsDpiFile; units: Units; onResolve: (f: PhysicalFallback) => void; onSkip: () => void }) {
  const { t } = useTranslation();
  const [mode, setMode] = useState<"widthMm" | "dpi">("widthMm");
  const [text, setText] = useState("");
  const us = units.unitLabel === "in";
  const e = text.trim() === "" ? Number.NaN : Number(text);
  const valid = Number.isFinite(e) && e > 0;
  const digits = us ? 3 : 1;
  const resolve = () => {
    if (!valid) return;
    onResolve(mode === "dpi" ? { dpi: e } : { widthMm: us ? e * 25.4 : e });
  };
  return (
    <Modal onClose={onSkip} width={420} label={t("Physical size required")}>
      <h2>{t("Physical size required")}</h2>
      <div className="modal-body">
        <div><b>{baseName(file.path)}</b>{` (${file.wPx}×${file.hPx} px)`}</div>
        <p>{t("The file has no DPI metadata. Enter its physical size or DPI.")}</p>
        <label><input type="radio" checked={mode === "widthMm"} onChange={() => setMode("widthMm")} />{`${t("Width")} (${units.unitLabel})`}</label>
        <label><input type="radio" checked={mode === "dpi"} onChange={() => setMode("dpi")} />DPI</label>
        <input
          type="number"
          min={1}
          autoFocus
          aria-label="size"
          value={text}
          onChange={(ev) => setText(ev.target.value)}
          onKeyDown={(ev) => ev.key === "Enter" && resolve()}
        />
        {mode === "widthMm" && valid && <div className="hint">{`→ ${e.toFixed(digits)} × ${((e * file.hPx) / file.wPx).toFixed(digits)} ${units.unitLabel}`}</div>}
      </div>
      <div className="modal-actions">
        <button type="button" disabled={!valid} onClick={resolve}>{t("Apply")}</button>
        <button type="button" className="secondary" onClick={onSkip}>{t("Skip file")}</button>
      </div>
    </Modal>
  );
}
