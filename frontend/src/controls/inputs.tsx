// Number entry: scaled integers (money in minor units, percentages in basis points), lengths in
// µm shown in the operator's unit, and plain numbers committed on leaving the field.
import { useState, type InputHTMLAttributes } from "react";
import { roundHalfUp, type Units } from "../job/units";
import { Icon } from "./Icon";

type Passed = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type">;

/** A typed text with its first comma taken as the decimal point (German, French, Italian keyboards). */
function decimalPoint(text: string): string {
  return text.replace(",", ".");
}

/** The number a typed text starts with, a comma taken as the decimal point; NaN when none. */
export function leadingNumber(text: string): number {
  const m = /^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)/.exec(decimalPoint(text));
  return m ? Number(m[0].trim()) : Number.NaN;
}

/** A whole typed text read as one number, a comma taken as the decimal point; null when empty or not a finite number. */
export function typedNumber(text: string): number | null {
  const decimal = decimalPoint(text).trim();
  // Decimal digits only, as a number field takes them: no "0x10", no "Infinity".
  if (!/^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/.test(decimal)) return null;
  const v = Number(decimal);
  return Number.isFinite(v) ? v : null;
}

/** The scaled value a typed text commits, or null when it commits nothing. */
export function scaledValue(text: string, factor: number): number | null {
  const x = leadingNumber(text);
  return Number.isFinite(x) && x >= 0 ? roundHalfUp(x * factor) : null;
}

export function ScaledNumberInput({ value, factor, onValue, ...rest }: Passed & { value: number; factor: number; onValue: (v: number) => void }) {
  const [edit, setEdit] = useState<string | null>(null);
  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      value={edit ?? String(value / factor)}
      onFocus={() => setEdit(String(value / factor))}
      onChange={(e) => {
        setEdit(e.target.value);
        const v = scaledValue(e.target.value, factor);
        if (v !== null) onValue(v);
      }}
      onBlur={() => setEdit(null)}
    />
  );
}

/**
 * A number field that commits on leaving it or on Enter; shows `shown` when not being edited. A
 * text field, not a browser number field: Chromium drops a typed comma from those as a thousands
 * separator (12,5 reads 125), so the typed text is read here instead. The arrow keys step it.
 */
function CommitField({ shown, step, onText, ...rest }: Passed & { shown: string; step: number; onText: (text: string) => void }) {
  const [edit, setEdit] = useState<string | null>(null);
  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      value={edit ?? shown}
      onFocus={() => setEdit(shown)}
      onChange={(e) => setEdit(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
        const v = typedNumber(edit ?? shown);
        if (v === null) return;
        e.preventDefault();
        // toFixed(6) drops the binary noise of the sum (0.1 + 0.2)
        setEdit(String(Number((v + (e.key === "ArrowUp" ? step : -step)).toFixed(6))));
      }}
      onBlur={() => {
        if (edit !== null) onText(edit);
        setEdit(null);
      }}
    />
  );
}

/**
 * A length shown and typed in the operator's unit, committed in µm. With `nonNegative` an entry
 * below zero commits nothing and the field shows the stored length again (margins, spacings).
 */
export function LengthField({
  label, unitLabel, value, format, parseToUm, onValue, nonNegative = false, ...rest
}: Passed & {
  label: string; unitLabel: Units["unitLabel"]; value: number; format: Units["format"]; parseToUm: Units["parseToUm"]; onValue: (um: number) => void; nonNegative?: boolean;
}) {
  return (
    <label className="length-field">
      <span className="control-label">{`${label} (${unitLabel})`}</span>
      <CommitField
        {...rest}
        shown={format(value)}
        step={0.1}
        onText={(text) => {
          const v = typedNumber(text);
          if (v === null) return;
          const um = parseToUm(v);
          if (!nonNegative || um >= 0) onValue(um);
        }}
      />
    </label>
  );
}

export function NumberField({ value, step, onCommit, ...rest }: Passed & { value: number; step: number; onCommit: (v: number) => void }) {
  return (
    <CommitField
      {...rest}
      shown={String(value)}
      step={step}
      onText={(text) => {
        const v = typedNumber(text);
        if (v !== null) onCommit(v);
      }}
    />
  );
}

export function LinkToggle({ on, title, onToggle }: { on: boolean; title: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={`link-toggle${on ? "" : " secondary"}`}
      style={on ? undefined : { opacity: 0.65 }}
      title={title}
      aria-label={title}
      aria-pressed={on}
      onClick={onToggle}
    >
      <Icon name={on ? "link" : "linkOff"} size={13} />
    </button>
  );
}
