import { describe, expect, it } from "vitest";
import { TEXT_KEYS } from "../src/i18n/keys";
import { i18n, setupI18n, TEXT_TABLES } from "../src/i18n";

setupI18n();

describe("interface texts", () => {
  it("has the same 302 keys, each once, in all five tables, with no empty text", () => {
    expect(new Set(TEXT_KEYS).size).toBe(302);
    for (const [lng, table] of Object.entries(TEXT_TABLES)) {
      expect(Object.keys(table).sort(), lng).toEqual([...TEXT_KEYS].sort());
      expect(Object.values(table).filter((v) => v.trim() === ""), lng).toEqual([]);
    }
  });

  it("English is its key except four entries", () => {
    const differing = Object.entries(TEXT_TABLES.en).filter(([k, v]) => k !== v);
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
});
