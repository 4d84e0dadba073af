import { beforeAll, describe, expect, it } from "vitest";
import { COUNTED_KEYS, TEXT_KEYS } from "../src/i18n/keys";
import { allTextTables, counted, i18n, LANGUAGES, loadLanguage, setupI18n } from "../src/i18n";

setupI18n();
const TEXT_TABLES = await allTextTables();
beforeAll(async () => {
  for (const { code } of LANGUAGES) await loadLanguage(code);
});

describe("interface texts", () => {
  /** The plural forms a language's table holds: each counted key with each of its plural categories. */
  const pluralForms = (lng: string) =>
    COUNTED_KEYS.flatMap((k) => new Intl.PluralRules(lng).resolvedOptions().pluralCategories.map((c) => `${k}_${c}`));

  it("has the same 320 keys, each once, in all five tables, and the plural forms each language needs, with no empty text", () => {
    expect(new Set(TEXT_KEYS).size).toBe(320);
    for (const [lng, table] of Object.entries(TEXT_TABLES)) {
      expect(Object.keys(table).sort(), lng).toEqual([...TEXT_KEYS, ...pluralForms(lng)].sort());
      expect(Object.values(table).filter((v) => v.trim() === ""), lng).toEqual([]);
    }
  });

  it("English is its key except four entries", () => {
    const differing = Object.entries(TEXT_TABLES.en).filter(([k, v]) => k !== v && !k.includes("_"));
    expect(Object.fromEntries(differing)).toEqual({
      "Density bars (CMYKW)": "Density bars (CMYK+W)",
      "White ink": "White",
      "White bg": "White",
      "Dark bg": "Dark",
    });
  });

  it("keeps the numbers, units and symbols of every key", () => {
    const lost: string[] = [];
    for (const [lng, table] of Object.entries(TEXT_TABLES))
      for (const [key, text] of Object.entries(table))
        for (const sym of key.match(/\d+|[°%²×⤢]|\bmm\b/g) ?? [])
          if (text.split(sym).length < key.split(sym).length) lost.push(`${lng}: ${key} (${sym})`);
    expect(lost).toEqual([]);
  });

  it.each([
    ["en", ["Job", "Hotfolders", "Stats", "System Logs", "Settings", "Close"]],
    ["it", ["Lavoro", "Hotfolder", "Statistiche", "Log di sistema", "Impostazioni", "Chiudi"]],
    ["es", ["Trabajo", "Carpetas activas", "Estadísticas", "Registros", "Ajustes", "Cerrar"]],
    ["de", ["Auftrag", "Hotfolder", "Statistiken", "Protokolle", "Einstellungen", "Schließen"]],
    ["fr", ["Travail", "Dossiers actifs", "Statistiques", "Journaux", "Réglages", "Fermer"]],
    ["pt", ["Job", "Hotfolders", "Stats", "System Logs", "Settings", "Close"]],
  ])("looks up %s", async (lng, want) => {
    await i18n.changeLanguage(lng);
    expect(["Job", "Hotfolders", "Stats", "System Logs", "Settings", "Close"].map((k) => i18n.t(k))).toEqual(want);
    expect(i18n.t("A text no table has: {job} 5 mm")).toBe("A text no table has: {job} 5 mm");
    expect(i18n.t("Density bars (CMYKW)")).toBe({ it: "Barre densita (CMYK+B)", es: "Barras de densidad (CMYK+B)", de: "Dichtebalken (CMYK+W)", fr: "Barres de densité (CMJN+B)" }[lng] ?? "Density bars (CMYK+W)");
  });

  it.each([
    // a count and the counted key in each language: one, two, none, a million
    ["en", "sheets", ["1 sheet", "2 sheets", "0 sheets", "1000000 sheets"]],
    ["en", "items", ["1 item", "2 items", "0 items", "1000000 items"]],
    ["it", "sheets", ["1 foglio", "2 fogli", "0 fogli", "1000000 fogli"]],
    ["it", "overlapping/out of margin", ["1 sovrapposto/fuori margine", "2 sovrapposti/fuori margine", "0 sovrapposti/fuori margine", "1000000 sovrapposti/fuori margine"]],
    ["es", "items", ["1 elemento", "2 elementos", "0 elementos", "1000000 elementos"]],
    ["de", "sheets", ["1 Bogen", "2 Bögen", "0 Bögen", "1000000 Bögen"]],
    ["de", "items", ["1 Position", "2 Positionen", "0 Positionen", "1000000 Positionen"]],
    // French counts 0 as singular
    ["fr", "unplaced", ["1 non placée", "2 non placées", "0 non placée", "1000000 non placées"]],
    ["fr", "sheets", ["1 feuille", "2 feuilles", "0 feuille", "1000000 feuilles"]],
  ] as const)("%s: %s after a count", (lng, key, want) => {
    const t = i18n.getFixedT(lng);
    expect([1, 2, 0, 1_000_000].map((n) => counted(t, n, key))).toEqual(want);
  });
});
