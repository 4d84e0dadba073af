// Numbers as the operator's language writes them: the one reader of typed numbers (decimal and
// grouping signs of the language, refusing what could be read two ways) and the writing of
// numbers the page shows, with the same decimal sign, so that a shown value reads back as itself.

/** The decimal sign of a language and the signs that group its thousands. */
export interface NumberSigns {
  decimal: string;
  groups: readonly string[];
}

/** Blanks a language may group thousands with: space, no-break space, narrow no-break space. */
const BLANKS = [" ", "\u00a0", "\u202f"];

const signsCache = new Map<string, NumberSigns>();

export function numberSigns(language: string): NumberSigns {
  const known = signsCache.get(language);
  if (known) return known;
  let decimal = ".";
  let group = ",";
  try {
    const parts = new Intl.NumberFormat(language, { useGrouping: true }).formatToParts(1234567.5);
    decimal = parts.find((p) => p.type === "decimal")?.value ?? ".";
    group = parts.find((p) => p.type === "group")?.value ?? ",";
  } catch {
    // a language the platform does not know writes as English does
  }
  const signs: NumberSigns = { decimal, groups: BLANKS.includes(group) ? BLANKS : [group] };
  signsCache.set(language, signs);
  return signs;
}

/** Why a typed text gives no value. */
export type NumberProblem = "notANumber" | "unclear" | "notWhole" | "notPositive" | "negative" | "tooSmall" | "tooLarge";

export interface NumberRule {
  /** Whole numbers only: a fraction is refused, not rounded. */
  integer?: boolean;
  /** Above zero (sizes). */
  positive?: boolean;
  min?: number;
  max?: number;
}

export type NumberReading = { value: number } | { problem: NumberProblem };

const SIGN = /^[+\-\u2212]/;

/**
 * The number a whole typed text stands for in `language`, checked against `rule`; null for an
 * empty text. Digits with at most one decimal sign of the language; thousands grouped only with
 * the language's group sign in groups of three. A text that holds another language's signs, two
 * decimal signs or a broken grouping could mean two numbers and is refused as unclear.
 */
export function readNumber(text: string, language: string, rule: NumberRule = {}): NumberReading | null {
  let s = text.trim();
  if (s === "") return null;
  const negative = SIGN.test(s) && s[0] !== "+";
  if (SIGN.test(s)) s = s.slice(1);
  if (!/^[\d.,'\s\u00a0\u202f]*$/.test(s) || !/\d/.test(s)) return { problem: "notANumber" };
  const { decimal, groups } = numberSigns(language);
  const parts = s.split(decimal);
  if (parts.length > 2) return { problem: "unclear" };
  const [whole, fraction = ""] = parts;
  if (!/^\d*$/.test(fraction)) return { problem: "unclear" };
  let digits = whole;
  if (!/^\d*$/.test(whole)) {
    const g = groups.map((c) => c.replace(/[.\\^$*+?()[\]{}|]/g, "\\$&")).join("|");
    if (!new RegExp(`^\\d{1,3}(?:(?:${g})\\d{3})+$`).test(whole)) return { problem: "unclear" };
    digits = whole.replace(/\D/g, "");
  }
  if (digits === "" && fraction === "") return { problem: "notANumber" };
  const magnitude = Number(`${digits || "0"}.${fraction || "0"}`);
  const value = negative && magnitude !== 0 ? -magnitude : magnitude;
  if (!Number.isFinite(value)) return { problem: "notANumber" };
  if (rule.integer && !Number.isInteger(value)) return { problem: "notWhole" };
  if (rule.positive && value <= 0) return { problem: "notPositive" };
  if (rule.min !== undefined && value < rule.min) return { problem: rule.min === 0 ? "negative" : "tooSmall" };
  if (rule.max !== undefined && value > rule.max) return { problem: "tooLarge" };
  return { value };
}

/** A number written with a point as the language writes it, its point turned into the language's decimal sign. */
function withDecimal(text: string, language: string): string {
  const { decimal } = numberSigns(language);
  return decimal === "." ? text : text.replace(".", decimal);
}

/** A number with the language's decimal sign and no grouping, as many decimals as it has (a field's text). */
export function numberText(value: number, language: string): string {
  return withDecimal(String(value), language);
}

/** A number with exactly `digits` decimals and the language's decimal sign, no grouping ("0,55" in German). */
export function fixedText(value: number, digits: number, language: string): string {
  return withDecimal(value.toFixed(digits), language);
}

/** The interface text (a translation key) that names a problem. */
const PROBLEM_KEYS: Record<NumberProblem, string> = {
  notANumber: "Not a number",
  unclear: "Unclear number, write it as",
  notWhole: "Whole numbers only",
  notPositive: "Must be above 0",
  negative: "Must not be below 0",
  tooSmall: "At least",
  tooLarge: "At most",
};

/** The short message a field shows for a refused entry, in the operator's language. */
export function problemText(problem: NumberProblem, rule: NumberRule, language: string, t: (key: string) => string): string {
  const key = t(PROBLEM_KEYS[problem]);
  const grouped = (v: number) => {
    try {
      return new Intl.NumberFormat(language, { maximumFractionDigits: 3 }).format(v);
    } catch {
      return String(v);
    }
  };
  if (problem === "unclear") return `${key} ${grouped(1234.5)}`;
  if (problem === "tooSmall" && rule.min !== undefined) return `${key} ${grouped(rule.min)}`;
  if (problem === "tooLarge" && rule.max !== undefined) return `${key} ${grouped(rule.max)}`;
  return key;
}
