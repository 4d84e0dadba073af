// The two number fields of an artwork card: a clamped whole number and a signed length.
import { useState, type KeyboardEvent } from "react";
import { typedNumber } from "../controls/inputs";
import { roundHalfUp, type Units } from "../job/units";

function commitOnEnter(e: KeyboardEvent<HTMLInputElement>) {
  if (e.key === "Enter") e.currentTarget.blur();
}

/** Keeps the typed text while editing; on leaving or Enter a number is rounded, clamped and sent. */
export function ClampedIntInput({ value, min, max, title, onValue }: { value: number; min: number; max: number; title: string; onValue: (v: number) => void }) {
  const [edit, setEdit] = useState<string | null>(null);
  return (
    <input
      type="text"
      inputMode="numeric"
      className="card-int"
      title={title}
      aria-label={title}
      value={edit ?? String(value)}
      onFocus={() => setEdit(String(value))}
      onChange={(e) => setEdit(e.target.value)}
      onKeyDown={commitOnEnter}
      onBlur={() => {
        const v = edit === null ? null : typedNumber(edit);
        if (v !== null) onValue(Math.min(max, Math.max(min, roundHalfUp(v))));
        setEdit(null);
      }}
    />
  );
}

/** A length in the operator's unit; negative values allowed, an empty text or a lone "-" ignored. */
export function LengthInput({ um, format, parseToUm, title, onUm }: { um: number; format: Units["format"]; parseToUm: Units["parseToUm"]; title: string; onUm: (um: number) => void }) {
  const [edit, setEdit] = useState<string | null>(null);
  return (
    <input
      type="text"
      inputMode="decimal"
      className="card-length"
      title={title}
      aria-label={title}
      value={edit ?? format(um)}
      onFocus={() => setEdit(format(um))}
      onChange={(e) => setEdit(e.target.value)}
      onKeyDown={commitOnEnter}
      onBlur={() => {
        const v = edit === null ? null : typedNumber(edit);
        if (v !== null) onUm(parseToUm(v));
        setEdit(null);
      }}
    />
  );
}
