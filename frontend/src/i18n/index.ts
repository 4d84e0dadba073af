// The interface texts: the English text is the key; one table per language; a key missing in a
// language shows the English text, a key missing in English too shows as it is. English is part
// of the page's start; each other language's table is a file of its own, fetched the first time
// that language is shown.
import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { fixedText } from "../controls/numberText";
import { COUNTED_KEYS, TEXT_KEYS } from "./keys";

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

type Table = Record<string, string>;

/** English's texts with the plural forms of its counted keys. */
const EN_TABLE: Table = { ...en, ...enPlurals };

/** Each other language's texts with the plural forms of its counted keys, as its file gives them. */
const TABLE_FILES: Record<string, () => Promise<Table>> = {
  it: () => import("./texts/it").then((m) => ({ ...m.it, ...m.itPlurals })),
  es: () => import("./texts/es").then((m) => ({ ...m.es, ...m.esPlurals })),
  de: () => import("./texts/de").then((m) => ({ ...m.de, ...m.dePlurals })),
  fr: () => import("./texts/fr").then((m) => ({ ...m.fr, ...m.frPlurals })),
};

/** Every language's table, each file fetched (for tools and tests). */
export async function allTextTables(): Promise<Record<string, Table>> {
  const others = await Promise.all(Object.entries(TABLE_FILES).map(async ([code, load]) => [code, await load()] as const));
  return { en: EN_TABLE, ...Object.fromEntries(others) };
}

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
    resources: { en: { translation: EN_TABLE } },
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

/**
 * Installs a language's table, fetching its file the first time. A language without a table, or
 * whose file cannot be had, shows English.
 */
export async function loadLanguage(code: string): Promise<void> {
  const file = TABLE_FILES[code];
  if (!file || i18n.hasResourceBundle(code, "translation")) return;
  try {
    i18n.addResourceBundle(code, "translation", await file());
  } catch (e: unknown) {
    console.error(`the ${code} texts could not be loaded`, e);
  }
}

let wanted = "en";

/**
 * Shows the interface in a language once its table is there. Of quick successive choices the
 * last one holds, even when an earlier one's file comes later.
 */
export async function switchLanguage(code: string): Promise<void> {
  wanted = code;
  await loadLanguage(code);
  if (wanted === code) await i18n.changeLanguage(code);
}

/** A number with that many decimals, its decimal point as the language writes it ("0,55" in German). */
export const localDecimal = fixedText;

export { i18n };
