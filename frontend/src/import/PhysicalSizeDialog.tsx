// Asks for the width or the resolution of an image without DPI metadata, to import it again.
// Each choice has its own field beside its label; only the chosen one takes a number, so a figure
// typed as a resolution can never be read as a width.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { fixedText, problemText, readNumber, type NumberRule } from "../controls/numberText";
import { Modal } from "../controls/Modal";
import type { Units } from "../job/units";
import type { PhysicalFallback } from "../generated/commands";

export interface NeedsDpiFile {
  path: string;
  wPx: number;
  hPx: number;
}
export type { PhysicalFallback } from "../generated/commands";

type SizeMode = "widthMm" | "dpi";

export function baseName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

const POSITIVE: NumberRule = { positive: true };

export function PhysicalSizeDialog({ file, units, onResolve, onSkip }: { file: NeedsDpiFile; units: Units; onResolve: (f: PhysicalFallback) => void; onSkip: () => void }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [mode, setMode] = useState<SizeMode>("widthMm");
  const [texts, setTexts] = useState<Record<SizeMode, string>>({ widthMm: "", dpi: "" });
  // the chosen field's text as the language writes numbers: a number above 0, or why not
  const reading = readNumber(texts[mode], language, POSITIVE);
  const e = reading && "value" in reading ? reading.value : null;
  const refused = reading && "problem" in reading ? problemText(reading.problem, POSITIVE, language, t) : null;
  const fields = { widthMm: useRef<HTMLInputElement>(null), dpi: useRef<HTMLInputElement>(null) };
  const us = units.unitLabel === "in";
  const digits = us ? 3 : 1;
  const resolve = () => {
    if (e === null) return;
    onResolve(mode === "dpi" ? { dpi: e } : { widthMm: us ? e * 25.4 : e });
  };
  const choose = (m: SizeMode) => {
    setMode(m);
    // the field is enabled on this render; focus it once it is
    requestAnimationFrame(() => fields[m].current?.focus());
  };
  const option = (m: SizeMode, label: string, after: string | null) => (
    <div className={`size-option${mode === m ? " chosen" : ""}`}>
      <label className="size-option-label">
        <input type="radio" name="physical-size-mode" checked={mode === m} onChange={() => choose(m)} />
        {label}
      </label>
      <input
        ref={fields[m]}
        type="text"
        inputMode="decimal"
        autoFocus={m === "widthMm"}
        aria-label={label}
        disabled={mode !== m}
        value={texts[m]}
        onChange={(ev) => setTexts({ ...texts, [m]: ev.target.value })}
        onKeyDown={(ev) => ev.key === "Enter" && resolve()}
      />
      <span className="size-option-after hint">{after}</span>
      {mode === m && refused !== null && <span className="size-option-after error-text" role="alert">{refused}</span>}
    </div>
  );
  const shownWidth = mode === "widthMm" && e !== null ? `→ ${fixedText(e, digits, language)} × ${fixedText((e * file.hPx) / file.wPx, digits, language)} ${units.unitLabel}` : null;
  return (
    <Modal onClose={onSkip} width={420} label={t("Physical size required")}>
      <h2>{t("Physical size required")}</h2>
      <div className="modal-body">
        <div><b>{baseName(file.path)}</b>{` (${file.wPx}×${file.hPx} px)`}</div>
        <p>{t("The file has no DPI metadata. Enter its physical size or DPI.")}</p>
        <div className="size-options" role="radiogroup" aria-label={t("Physical size required")}>
          {option("widthMm", `${t("Width")} (${units.unitLabel})`, shownWidth)}
          {option("dpi", t("DPI"), null)}
        </div>
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onSkip}>{t("Skip file")}</button>
        <button type="button" disabled={e === null} onClick={resolve}>{t("Apply")}</button>
      </div>
    </Modal>
  );
}
