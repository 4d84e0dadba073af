// The number fields of an artwork card: a whole number within bounds and a signed length.
import { NumberEntry } from "../controls/inputs";
import type { Units } from "../job/units";

/** A whole number from `min` to `max`; a fraction or a number outside is refused with a message, never rounded or clamped. */
export function ClampedIntInput({ value, min, max, title, onValue }: { value: number; min: number; max: number; title: string; onValue: (v: number) => void }) {
  return <NumberEntry className="card-int" title={title} aria-label={title} shown={String(value)} rule={{ integer: true, min, max }} onValue={onValue} />;
}

/** A length in the operator's unit; negative values allowed, an empty text changes nothing. */
export function LengthInput({ um, format, parseToUm, title, onUm }: { um: number; format: Units["format"]; parseToUm: Units["parseToUm"]; title: string; onUm: (um: number) => void }) {
  return <NumberEntry className="card-length" title={title} aria-label={title} shown={format(um)} onValue={(v) => onUm(parseToUm(v))} />;
}
