// Number entry: scaled integers (money in minor units, percentages in basis points), lengths in
// µm shown in the operator's unit, and plain numbers committed on leaving the field.
import { useState, type InputHTMLAttributes } from "react";
import { roundHalfUp, type Units } from "../job/units";
import { Icon } from "./Icon";

type Passed = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type">;

/** The number a typed text starts with, a comma taken as the decimal point; NaN when none. */
export function leadingNumber(text: string): number {
  const m = /^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)/.exec(text.replace(",", "."));
  return m ? Number(m[0].trim()) : Number.NaN;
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

function finite(text: string): number | null {
  if (text.trim() === "") return null;
  const v = Number(text);
  return Number.isFinite(v) ? v : null;
}

/** A number field that commits on leaving it or on Enter; shows `shown` when not being edited. */
function CommitField({ shown, step, onText, ...rest }: Passed & { shown: string; step: number; onText: (text: string) => void }) {
  const [edit, setEdit] = useState<string | null>(null);
  return (
    <input
      {...rest}
      type="number"
      step={step}
      value={edit ?? shown}
      onFocus={() => setEdit(shown)}
      onChange={(e) => setEdit(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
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
        min={nonNegative ? 0 : undefined}
        shown={format(value)}
        step={0.1}
        onText={(text) => {
          const v = finite(text);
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
        const v = finite(text);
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
