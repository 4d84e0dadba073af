// The figures of the Stats tab, from the export history: the last 30 days' cards and the recent list.
import { fixedText } from "../controls/numberText";
import type { Units } from "../job/units";
import type { HistoryRecordArg } from "../generated/commands";

/** One export of the history, as list_history answers it and add_history takes it. */
export type HistoryRecord = HistoryRecordArg;

export type { ArchiveEntry } from "../generated/commands";

/**
 * The job's name in an archived file's name: the archive names its files by the Unix seconds of
 * the archiving, "_" and the job's name, so the seconds are cut off (the row shows the date).
 */
export function archivedJobName(fileName: string): string {
  const m = /^\d+_(.+)$/.exec(fileName);
  return m ? m[1] : fileName;
}

export const RECENT_DAYS = 30;
const DAY_S = 86_400;
export const RECENT_EXPORTS = 30;

export interface StatCard {
  label: string;
  value: string;
}

/** The six cards over the entries of the last 30 days before `nowS` (seconds since 1970), decimals as `language` writes them. */
export function statCards(history: readonly HistoryRecord[], nowS: number, units: Pick<Units, "unitLabel">, language = "en"): StatCard[] {
  const fixed = (v: number, digits: number) => fixedText(v, digits, language);
  const recent = history.filter((h) => h.ts >= nowS - RECENT_DAYS * DAY_S);
  const sum = (f: (h: HistoryRecord) => number) => recent.reduce((acc, h) => acc + f(h), 0);
  const us = units.unitLabel === "in";
  const lengthM = sum((h) => h.usedLengthUm ?? 0) / 1_000_000;
  const areaM2 = sum((h) => h.usedAreaUm2 ?? 0) / 1e12;
  const waste = recent.length > 0 ? (sum((h) => h.wastePct) / recent.length) * 100 : 0;
  return [
    { label: "Exports", value: String(recent.length) },
    { label: "Sheets", value: String(sum((h) => h.sheets)) },
    us ? { label: "Roll feet", value: fixed(lengthM * 3.28084, 1) } : { label: "Roll meters", value: fixed(lengthM, 1) },
    us ? { label: "ft²", value: fixed(areaM2 * 10.7639, 2) } : { label: "m²", value: fixed(areaM2, 2) },
    { label: "Material", value: `${fixed(sum((h) => h.materialCost) / 100, 2)} ${recent[0]?.currency ?? "EUR"}` },
    { label: "Avg waste", value: `${fixed(waste, 1)}%` },
  ];
}

/** The last 30 entries, newest first, whatever their age (the history comes oldest first). */
export function recentExports(history: readonly HistoryRecord[]): HistoryRecord[] {
  return history.slice(-RECENT_EXPORTS).reverse();
}

/** A time in seconds since 1970 as the web view's local date and time. */
export function localDateTime(s: number): string {
  return new Date(s * 1000).toLocaleString();
}
