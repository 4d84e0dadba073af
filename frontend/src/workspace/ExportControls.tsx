// The export controls of the workspace: the overlay over the work area (export, batch export and
// their progress), the status bar's RIP and quote buttons, and its figures (warnings, statistics,
// cost).
import { useTranslation } from "react-i18next";
import { Icon } from "../controls/Icon";
import { counted, localDecimal, type CountingT } from "../i18n";
import { roundHalfUp } from "../job/units";
import type { Artwork, JobItem, NestResult } from "../types";
import { unplacedCount } from "./preflight";
import { consumablesTotal, type CostBreakdown } from "./requests";
import type { Progress } from "./useExport";

/** Minor currency units as the language writes an amount with two decimals ("1,34" in German). */
export const money = (minor: number, language: string) => localDecimal(minor / 100, 2, language);

/** Why the job cannot be exported or quoted as it stands: nothing placed, or copies that no sheet holds. */
export function unplacedBlockers(nest: NestResult | null, items: readonly JobItem[], artworks: readonly Artwork[], t: (k: string) => string): string[] {
  if (!nest || nest.placements.length === 0) return [t("Nothing placed on the sheet yet")];
  const unplaced = unplacedCount(nest, items, artworks);
  return unplaced > 0 ? [`${t("Pieces that don’t fit the material")}: ${unplaced}`] : [];
}

/** The tooltip of a button that is off for these reasons, as the RIP button words it. */
function blockedTip(blockers: readonly string[], t: (k: string) => string): string | undefined {
  return blockers.length > 0 ? `${t("Fix the preflight errors first")}: ${blockers.join(" · ")}` : undefined;
}

export function ExportOverlay(p: {
  canExport: boolean;
  /** Why it cannot export (shown as the button's tooltip). */
  blockers: readonly string[];
  exporting: boolean;
  enhancement: Progress | null;
  progress: Progress | null;
  onExport: () => void;
  onBatch: () => void;
}) {
  const { t } = useTranslation();
  const enhancing = p.enhancement !== null;
  const pct = p.progress && p.progress.total > 0 ? p.progress.done / p.progress.total : 0;
  return (
    <div className="export-overlay" data-over-canvas style={{ position: "absolute", right: 16, bottom: 16, display: "flex", gap: 8, alignItems: "center" }}>
      {p.progress && (
        <span className="export-progress" style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <span className="progress-track"><span className="progress-fill" style={{ display: "block", width: `${pct * 100}%` }} /></span>
          {`${roundHalfUp(pct * 100)}%`}
        </span>
      )}
      {p.enhancement && (
        <span className="enhance-progress" title={t("Enhancing…")} style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <span className="progress-track">
            <span className="progress-fill" style={{ display: "block", width: `${p.enhancement.total > 0 ? (p.enhancement.done / p.enhancement.total) * 100 : 0}%` }} />
          </span>
          {`✨ ${p.enhancement.done}/${p.enhancement.total}`}
        </span>
      )}
      <button
        type="button"
        className="secondary"
        title={t("Export several saved .tssjob files in one run, with the current output options")}
        disabled={p.exporting || enhancing}
        onClick={p.onBatch}
      >
        {t("Batch export…")}
      </button>
      <button
        type="button"
        className="btn-ic"
        disabled={!p.canExport || p.exporting || enhancing}
        title={enhancing ? t("Enhancing…") : p.canExport ? undefined : blockedTip(p.blockers, t)}
        onClick={p.onExport}
      >
        <Icon name="upload" />
        {p.exporting ? "…" : t("Export")}
      </button>
    </div>
  );
}

export function RipButton(p: { ripDir: string; disabled: boolean; errors: readonly string[]; onClick: () => void }) {
  const { t } = useTranslation();
  if (p.ripDir === "") return null;
  const tip = p.errors.length > 0 ? `${t("Fix the preflight errors first")}: ${p.errors.join(" · ")}` : p.ripDir;
  return (
    <button type="button" className="secondary btn-ic" title={tip} disabled={p.disabled} onClick={p.onClick}>
      <span style={{ color: "#a5d6a7", display: "inline-flex" }}><Icon name="printer" /></span>
      RIP
    </button>
  );
}

/** View and Save quote: off without a cost, and (saying why) while pieces are off every sheet or nothing is placed. */
export function QuoteButtons(p: { hasCost: boolean; blockers: readonly string[]; onView: () => void; onSave: () => void }) {
  const { t } = useTranslation();
  const blocked = blockedTip(p.blockers, t);
  const off = !p.hasCost || blocked !== undefined;
  return (
    <>
      <button type="button" className="secondary btn-ic" title={blocked ?? t("Open the quote PDF without saving it")} aria-label={t("View quote")} disabled={off} onClick={p.onView}>
        <Icon name="eye" />
        <span className="compact-label">{t("View quote")}</span>
      </button>
      <button type="button" className="secondary btn-ic" title={blocked ?? t("Branded quote PDF")} aria-label={t("Save quote")} disabled={off} onClick={p.onSave}>
        <Icon name="receipt" />
        <span className="compact-label">{t("Save quote")}</span>
      </button>
    </>
  );
}

/** The status bar's cost: the consumables, then the suggested price, each with the currency. */
export function costText(c: CostBreakdown, currency: string, language = "en"): string {
  return `${money(consumablesTotal(c), language)} ${currency} → ${money(c.suggestedPrice, language)} ${currency}`;
}

/** The cost's tooltip: material, ink with its millilitres, film, glue with its grams, the currency. */
export function costTooltip(c: CostBreakdown, currency: string, t: (k: string) => string, language = "en"): string {
  const ml = ["C", "M", "Y", "K", "W"].map((ch, i) => `${ch}${localDecimal(c.inkMl[i] ?? 0, 1, language)}`).join(" ");
  return [
    `${t("Material")} ${money(c.materialCost, language)}`,
    `${t("Ink")} ${money(c.inkCost, language)} (${ml} ml)`,
    `${t("Film")} ${money(c.filmCost, language)}`,
    `${t("Glue")} ${money(c.glueCost, language)} (${localDecimal(c.glueG, 1, language)} g)`,
    currency,
  ].join(" · ");
}

/** The statistics line: items, sheets, length and waste, their decimals as `language` writes them. */
export function statsText(items: readonly JobItem[], nest: NestResult | null, us: boolean, t: CountingT & ((k: string) => string), language = "en"): string {
  const quantity = items.reduce((s, it) => s + it.quantity, 0);
  const sheets = nest?.sheets ?? [];
  let text = `${counted(t, quantity, "items")} · ${counted(t, sheets.length, "sheets")}`;
  if (sheets.length > 0) {
    const m = sheets.reduce((s, sh) => s + sh.heightUm, 0) / 1_000_000;
    text += ` · ${t("length")} ${us ? `${localDecimal(m * 3.28084, 2, language)} ft` : `${localDecimal(m, 2, language)} m`}`;
  }
  if (nest) text += ` · ${t("waste")} ${localDecimal(nest.wastePct * 100, 1, language)}%`;
  return text;
}

export function StatusFigures(p: { items: readonly JobItem[]; artworks: readonly Artwork[]; nest: NestResult | null; flagged: number; us: boolean; cost: CostBreakdown | null; currency: string }) {
  const { t, i18n } = useTranslation();
  const unplaced = unplacedCount(p.nest, p.items, p.artworks);
  return (
    <>
      {unplaced > 0 && <span className="error-text">{`⚠ ${counted(t, unplaced, "unplaced")}`}</span>}
      {p.flagged > 0 && <span className="error-text">{`⚠ ${counted(t, p.flagged, "overlapping/out of margin")}`}</span>}
      <span className="status-stats">{statsText(p.items, p.nest, p.us, t, i18n.language)}</span>
      {p.cost && (
        <span className="status-cost" style={{ color: "var(--acc-teal)" }} title={costTooltip(p.cost, p.currency, t, i18n.language)}>
          {costText(p.cost, p.currency, i18n.language)}
        </span>
      )}
    </>
  );
}
