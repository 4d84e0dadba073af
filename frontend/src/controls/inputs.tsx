// Number entry: scaled integers (money in minor units, percentages in basis points), lengths in
// µm shown in the operator's unit, and plain numbers, all typed as the operator's language
// writes numbers and refused with a message at the field when they do not read whole.
import { useEffect, useId, useLayoutEffect, useRef, useState, type InputHTMLAttributes, type RefObject } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { roundHalfUp, type Units } from "../job/units";
import { Icon } from "./Icon";
import { numberText, problemText, readNumber, type NumberProblem, type NumberReading, type NumberRule } from "./numberText";

type Passed = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type">;

/** A box in page coordinates. */
interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const GAP = 3;
const EDGE = 4;
/** What a message must leave in view: the controls and their labels. */
const OBSTACLES = "input, select, textarea, button, label, .control-label, .field-label";

const overlapArea = (a: Box, b: Box) => Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

/**
 * Where a message of `w` × `h` goes beside a field at `r`: below it, else right, left or above it,
 * the first place inside the window that lies over none of `obstacles` (the other fields and the
 * labels, its own too); where every place covers one, the one that covers least.
 */
export function messagePlace(r: Box, w: number, h: number, view: { width: number; height: number }, obstacles: readonly Box[]): { left: number; top: number } {
  const across = Math.max(EDGE, Math.min(r.left, view.width - w - EDGE));
  const middle = r.top + (r.bottom - r.top - h) / 2;
  const places = [
    { left: across, top: r.bottom + GAP },
    { left: r.right + GAP, top: middle },
    { left: r.left - GAP - w, top: middle },
    { left: across, top: r.top - GAP - h },
  ].filter((p) => p.left >= 0 && p.top >= 0 && p.left + w <= view.width && p.top + h <= view.height);
  if (places.length === 0) return { left: across, top: r.bottom + GAP };
  let best = places[0];
  let least = Infinity;
  for (const p of places) {
    const box = { left: p.left, top: p.top, right: p.left + w, bottom: p.top + h };
    const covered = obstacles.reduce((sum, o) => sum + overlapArea(box, o), 0);
    if (covered === 0) return p;
    if (covered < least) [best, least] = [p, covered];
  }
  return best;
}

/**
 * The message of a refused entry beside its field, over no other field; attached to the page body
 * so that no panel clips it. It follows the field as the page scrolls and hides with it.
 */
function FieldMessage({ anchor, id, text }: { anchor: RefObject<HTMLInputElement | null>; id: string; text: string }) {
  const bubble = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const field = anchor.current;
    const el = bubble.current;
    if (!field || !el) return;
    const place = () => {
      const r = field.getBoundingClientRect();
      // a field hidden with its tab or panel hides its message too
      if (r.width === 0 || r.height === 0) {
        el.style.display = "none";
        return;
      }
      el.style.display = "";
      // (the field's own label holds the field: its caption counts, the box around both does not)
      const obstacles = [...document.querySelectorAll<HTMLElement>(OBSTACLES)]
        .filter((o) => !o.contains(field))
        .map((o) => o.getBoundingClientRect())
        .filter((b) => b.width > 0 && b.height > 0);
      const at = messagePlace(r, el.offsetWidth, el.offsetHeight, { width: window.innerWidth, height: window.innerHeight }, obstacles);
      el.style.left = `${at.left}px`;
      el.style.top = `${at.top}px`;
      // over the dialog its field is in; a dialog over the field covers it
      el.style.zIndex = field.closest(".modal-overlay") ? "20000" : "";
    };
    place();
    const seen = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    seen?.observe(field);
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    return () => {
      seen?.disconnect();
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
    };
  }, [anchor, text]);
  return createPortal(
    <span ref={bubble} id={id} role="alert" className="field-message">
      {text}
    </span>,
    document.body,
  );
}

/**
 * A number typed as the operator's language writes it. Shows `shown` while not being edited;
 * commits a text that reads whole by `rule` (and `check`) on Enter, keeping the focus there, on
 * leaving the field, and when the field goes away while edited (a panel closed with Escape). With
 * `live` it also commits on every keystroke that reads whole (a preview that follows the typing);
 * without it a number being typed is never committed in part ("1,2" on the way to "1,2,3"). A
 * refused text commits nothing and stays in the field to be mended, marked, with the reason beside
 * it; the reason goes as soon as the text reads whole (or is emptied), with Escape (the field shows
 * its value again), and when the value changes elsewhere while the field is not being edited. The
 * arrow keys step by `step` when given. A text field, not a browser number field: Chromium reads a
 * typed comma in those as a thousands sign whatever the language.
 */
export function NumberEntry({
  shown, rule = {}, check, step, live = false, onValue, ...rest
}: Omit<Passed, "step"> & {
  shown: string;
  rule?: NumberRule;
  /** A further check of a value that reads whole, in the field's own unit. */
  check?: (v: number) => NumberProblem | null;
  step?: number;
  live?: boolean;
  onValue: (v: number) => void;
}) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [edit, setEdit] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const id = useId();
  // the text being edited and the commit of the latest render, for a field that goes away while edited
  const pending = useRef<{ edit: string | null; commit: (text: string) => void }>({ edit: null, commit: () => {} });
  const read = (text: string): NumberReading | null => {
    const r = readNumber(text, language, rule);
    const problem = r && "value" in r && check ? check(r.value) : null;
    return problem ? { problem } : r;
  };
  /** Commits the text when it reads whole; true when it did (or was empty). */
  const commit = (text: string, leaving: boolean): boolean => {
    const r = read(text);
    if (r === null) {
      setMessage(null);
      return true;
    }
    if ("problem" in r) {
      const why = problemText(r.problem, rule, language, t);
      setMessage(leaving ? `“${text.trim()}”: ${why}` : why);
      return false;
    }
    setMessage(null);
    onValue(r.value);
    return true;
  };
  pending.current = { edit, commit: (text) => void commit(text, true) };
  useEffect(() => () => {
    const { edit: left, commit: last } = pending.current;
    if (left !== null) last(left);
  }, []);
  // A value changed elsewhere (undo, another preset) replaces a refused text left in the field.
  const seen = useRef(shown);
  useEffect(() => {
    if (seen.current === shown) return;
    seen.current = shown;
    if (document.activeElement === field.current) return;
    setEdit(null);
    setMessage(null);
  }, [shown]);
  const revert = () => {
    pending.current.edit = null;
    setEdit(null);
    setMessage(null);
  };
  return (
    <>
      <input
        {...rest}
        ref={field}
        type="text"
        inputMode={rule.integer ? "numeric" : "decimal"}
        value={edit ?? shown}
        aria-invalid={message !== null ? true : undefined}
        aria-errormessage={message !== null ? id : undefined}
        // a refused text left in the field is taken up again to be mended
        onFocus={() => setEdit((left) => left ?? shown)}
        onChange={(e) => {
          const text = e.target.value;
          setEdit(text);
          const r = live || message !== null ? read(text) : null;
          // once refused, the reason follows the text: it goes when the text reads whole
          if (message !== null) setMessage(r && "problem" in r ? problemText(r.problem, rule, language, t) : null);
          if (live && r && "value" in r) onValue(r.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape" && message !== null) {
            revert();
            return;
          }
          if (e.key === "Enter") {
            e.preventDefault();
            // committed, the field shows the stored value again and keeps the focus
            if (edit !== null && commit(edit, false)) setEdit(null);
            return;
          }
          if (step === undefined || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
          const r = readNumber(edit ?? shown, language);
          if (r === null || !("value" in r)) return;
          e.preventDefault();
          // toFixed(6) drops the binary noise of the sum (0.1 + 0.2)
          setEdit(numberText(Number((r.value + (e.key === "ArrowUp" ? step : -step)).toFixed(6)), language));
        }}
        onBlur={() => {
          // a refused text stays, with its reason; one that is taken shows as the value again
          if (edit !== null && !commit(edit, true)) return;
          pending.current.edit = null;
          setEdit(null);
        }}
      />
      {message !== null && <FieldMessage anchor={field} id={id} text={message} />}
    </>
  );
}

/** Scaled integers (money in minor units, percentages in basis points) typed as their plain value; never below 0. */
export function ScaledNumberInput({ value, factor, onValue, ...rest }: Omit<Passed, "step"> & { value: number; factor: number; onValue: (v: number) => void }) {
  const { i18n } = useTranslation();
  return <NumberEntry {...rest} shown={numberText(value / factor, i18n.language)} rule={NON_NEGATIVE} onValue={(v) => onValue(roundHalfUp(v * factor))} />;
}

const NON_NEGATIVE: NumberRule = { min: 0 };
const POSITIVE: NumberRule = { positive: true };

/** How a length field bounds its entry: any sign, not below zero (margins, spacings), or above zero (sizes). */
export type LengthBound = "any" | "nonNegative" | "positive";

/**
 * A length shown and typed in the operator's unit, committed in µm; `bound` refuses entries below
 * or at zero with a message.
 */
export function LengthField({
  label, unitLabel, value, format, parseToUm, onValue, bound = "any", ...rest
}: Omit<Passed, "step"> & {
  label: string; unitLabel: Units["unitLabel"]; value: number; format: Units["format"]; parseToUm: Units["parseToUm"]; onValue: (um: number) => void; bound?: LengthBound;
}) {
  return (
    <label className="length-field">
      <span className="control-label">{`${label} (${unitLabel})`}</span>
      <NumberEntry
        {...rest}
        shown={format(value)}
        step={0.1}
        rule={bound === "positive" ? POSITIVE : bound === "nonNegative" ? NON_NEGATIVE : undefined}
        // a size too small to be a whole micrometre is no size
        check={bound === "positive" ? (v) => (parseToUm(v) > 0 ? null : "notPositive") : undefined}
        onValue={(v) => onValue(parseToUm(v))}
      />
    </label>
  );
}

/** A plain number committed on leaving the field or on Enter, within `rule`. */
export function NumberField({ value, step, rule, onCommit, ...rest }: Omit<Passed, "step"> & { value: number; step: number; rule?: NumberRule; onCommit: (v: number) => void }) {
  const { i18n } = useTranslation();
  return <NumberEntry {...rest} shown={numberText(value, i18n.language)} step={step} rule={rule} onValue={onCommit} />;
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
