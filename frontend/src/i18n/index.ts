// The interface texts: the English text is the key; one table per language; a key missing in a
// language shows the English text, a key missing in English too shows as it is.
import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { COUNTED_KEYS, TEXT_KEYS } from "./keys";
import { de, dePlurals } from "./texts/de";
import { es, esPlurals } from "./texts/es";
import { fr, frPlurals } from "./texts/fr";
import { it, itPlurals } from "./texts/it";

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "it", name: "Italiano" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
  { code: "fr", name: "Français" },
] as const;

/** The English entries that read otherwise than their key. */
const ENGLISH_OVERRIDES: Record<string, string> = {
  "Density bars (CMYKW)": "Density bars (CMYK+W)",
  "White ink": "White",
  "White bg": "White",
  "Dark bg": "Dark",
};

export const en: Record<string, string> = Object.fromEntries(TEXT_KEYS.map((k) => [k, ENGLISH_OVERRIDES[k] ?? k]));

/** English has the plural categories one (1) and other. */
const enPlurals: Record<string, string> = {
  "items_one": "item",
  "items_other": "items",
  "sheets_one": "sheet",
  "sheets_other": "sheets",
  "unplaced_one": "unplaced",
  "unplaced_other": "unplaced",
  "overlapping/out of margin_one": "overlapping/out of margin",
  "overlapping/out of margin_other": "overlapping/out of margin",
};

/** Each language's texts with the plural forms of its counted keys. */
export const TEXT_TABLES: Record<string, Record<string, string>> = {
  en: { ...en, ...enPlurals },
  it: { ...it, ...itPlurals },
  es: { ...es, ...esPlurals },
  de: { ...de, ...dePlurals },
  fr: { ...fr, ...frPlurals },
};

/** A count and the counted key in the form its language gives that number: "1 sheet", "2 sheets". */
export function counted(t: CountingT, n: number, key: (typeof COUNTED_KEYS)[number]): string {
  return `${n} ${t(key, { count: n })}`;
}

/** The part of i18next's `t` that `counted` needs. */
export type CountingT = (key: string, options: { count: number }) => string;

let started = false;

/** Installs the tables with the start language "en"; inserted values are not escaped here (React does). */
export function setupI18n(): typeof i18n {
  if (started) return i18n;
  started = true;
  void i18n.use(initReactI18next).init({
    resources: Object.fromEntries(Object.entries(TEXT_TABLES).map(([lng, table]) => [lng, { translation: table }])),
    lng: "en",
    fallbackLng: "en",
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    returnEmptyString: false,
    initAsync: false,
  });
  return i18n;
}

export function switchLanguage(code: string): void {
  void i18n.changeLanguage(code);
}

export { i18n };
