// What the workspace sends to the preview, cost, export, history and quote commands, as plain
// functions of the job, the preset and the working options. No component state lives here.
import { roundHalfUp } from "../job/units";
import type { CostBreakdown, ExportRequestArg, QuoteRequestArg } from "../generated/commands";
import type { Artwork, JobItem, MaterialPreset, NestResult } from "../types";
import { itemArtworkMap, itemSize } from "./nesting";
import type { ColorChoice, WorkspaceOptions } from "../job/options";

/** The priced job as compute_cost answers it; one job file's outcome of batch_export. */
export type { BatchJobResult, CostBreakdown } from "../generated/commands";

/** Material, ink, film and glue of a cost: what the job consumes, before markup. */
export function consumablesTotal(c: CostBreakdown): number {
  return c.materialCost + c.inkCost + c.filmCost + c.glueCost;
}

/** Item id -> customer, for the items that have one. */
export function labelsOf(items: readonly JobItem[]): Record<string, string> {
  return Object.fromEntries(items.filter((it) => it.customer).map((it) => [it.id, it.customer as string]));
}

export function hasPlacements(nest: NestResult | null): nest is NestResult {
  return nest !== null && nest.placements.length > 0;
}

/** Density bars as sent: the width in µm when on, else null; the offset in µm when on, else 0. */
export function densityBarsKeys(o: Pick<WorkspaceOptions, "densityBars" | "densityBarsMm" | "densityBarsOffsetMm">): { densityBarsUm: number | null; densityBarsOffsetUm: number } {
  return {
    densityBarsUm: o.densityBars ? roundHalfUp(o.densityBarsMm * 1000) : null,
    densityBarsOffsetUm: o.densityBars ? roundHalfUp(o.densityBarsOffsetMm * 1000) : 0,
  };
}

/** The conversion as sent: null for none. */
export function colorConvertKey(c: ColorChoice): "cmyk" | "rgb" | null {
  return c === "none" ? null : c;
}

/** The `req` of export_job. */
export type ExportRequest = ExportRequestArg;
/** The `req` of preview_quote_pdf and export_quote_pdf. */
export type QuoteRequest = QuoteRequestArg;

function cutKeys(o: WorkspaceOptions) {
  const on = o.cut.enabled;
  return {
    cutSpot: on ? o.cut.spot : null,
    cutShape: o.cutShape,
    cutHoles: o.cutHoles,
    cutDxf: on && o.cut.dxf,
    cutPlt: on && o.cut.plt,
    cutInPdf: on && o.cutInPdf,
  };
}

/** The marks, QR codes, labels and group boundaries the export and the marks overlays draw. */
function marksKeys(o: WorkspaceOptions, nest: NestResult, items: readonly JobItem[]) {
  return {
    marks: o.marks,
    marksStyle: o.marksStyle,
    fotoba: o.fotoba,
    barcode: o.barcode,
    qr: o.qr,
    pieceQr: o.pieceQr,
    labels: labelsOf(items),
    groupBoundariesUm: nest.groupBoundariesUm ?? [],
  };
}

export interface ExportTarget {
  name: string;
  outDir: string;
  preview: boolean;
  colorConvert: ColorChoice;
}

/** The `req` of export_job, all 27 keys. */
export function buildExportRequest(target: ExportTarget, preset: MaterialPreset, nest: NestResult, items: readonly JobItem[], o: WorkspaceOptions): ExportRequest {
  return {
    jobName: target.name,
    presetName: preset.name,
    exportDpi: preset.exportDpi,
    sheets: nest.sheets,
    placements: nest.placements,
    unplaced: nest.unplacedItems ?? [],
    itemArtwork: itemArtworkMap(items),
    outDir: target.outDir,
    ...cutKeys(o),
    itemBleedUm: Object.fromEntries(items.map((it) => [it.id, it.bleedUm ?? 0])),
    ...marksKeys(o, nest, items),
    ...densityBarsKeys(o),
    preview: target.preview,
    colorConvert: colorConvertKey(target.colorConvert),
  };
}

/** The `opts` of batch_export, 11 keys: no QR codes, density bars, labels or preview switch. */
export function buildBatchOptions(o: WorkspaceOptions, colorConvert: ColorChoice) {
  return {
    colorConvert: colorConvertKey(colorConvert),
    ...cutKeys(o),
    marks: o.marks,
    marksStyle: o.marksStyle,
    fotoba: o.fotoba,
    barcode: o.barcode,
  };
}

/** The arguments of compute_cost (export_csv_report adds `path`). */
export function costArgs(preset: MaterialPreset, nest: NestResult, items: readonly JobItem[], o: WorkspaceOptions, markupBp: number, setupFeeMinor: number) {
  return {
    preset,
    nest,
    markupBp,
    setupFeeMinor,
    whiteEnabled: o.countWhite,
    itemArtwork: itemArtworkMap(items),
    densityBarsUm: densityBarsKeys(o).densityBarsUm,
  };
}

/** The file-name part of user text: every run of other characters than A-Z a-z 0-9 _ . - becomes one "_". */
export function reportNamePart(s: string): string {
  return s.replace(/[^A-Za-z0-9_.-]+/g, "_");
}

export function reportPath(folder: string, name: string, presetName: string): string {
  return `${folder}/${reportNamePart(name)}_${reportNamePart(presetName)}_report.csv`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The export name the settings' pattern gives now: {job}, {preset}, {customer}, {date}, {time}. */
export function proposeExportName(pattern: string, jobName: string, presetName: string, items: readonly JobItem[], now: Date = new Date()): string {
  const p = pattern.trim() === "" ? "{job}_{date}-{time}" : pattern.trim();
  const customer = items.find((it) => it.customer)?.customer ?? "";
  const date = `${String(now.getFullYear()).padStart(4, "0")}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}`;
  return p
    .split("{job}").join(jobName)
    .split("{preset}").join(presetName)
    .split("{customer}").join(customer)
    .split("{date}").join(date)
    .split("{time}").join(time);
}

/** The `record` of add_history after an export. */
export function buildHistoryRecord(name: string, preset: MaterialPreset, nest: NestResult, cost: CostBreakdown | null, nowMs: number = Date.now()) {
  return {
    ts: Math.floor(nowMs / 1000),
    jobName: name,
    presetName: preset.name,
    sheets: nest.sheets.length,
    usedLengthUm: nest.sheets.reduce((s, sh) => s + sh.heightUm, 0),
    usedAreaUm2: nest.sheets.reduce((s, sh) => s + sh.widthUm * sh.heightUm, 0),
    wastePct: nest.wastePct,
    materialCost: cost ? consumablesTotal(cost) : 0,
    currency: preset.currency,
  };
}

/** The quote of the current job; null without a cost. */
export function buildQuoteRequest(cost: CostBreakdown | null, shopName: string, jobName: string, preset: MaterialPreset, items: readonly JobItem[], artworks: readonly Artwork[]): QuoteRequest | null {
  if (!cost) return null;
  const lines = items.map((it): [string, number, number] => {
    const base = artworks.find((a) => a.id === it.artworkId)?.name ?? it.id;
    const label = it.customer ? `${base} (${it.customer})` : base;
    return [label, it.quantity, cost.perItem.find((p) => p.itemId === it.id)?.cost ?? 0];
  });
  return {
    shopName: shopName.trim() === "" ? "Tessaran" : shopName,
    jobName,
    lines,
    materialMinor: consumablesTotal(cost),
    totalMinor: cost.suggestedPrice,
    currency: preset.currency,
  };
}

/** The render resolution of the output view at a zoom. */
export function previewDpi(zoom: number): number {
  if (zoom >= 3) return 120;
  if (zoom > 1.2) return 80;
  return 40;
}

/** The `req` of render_preview: sheet 0 only; marks style, Fotoba and barcode are not part of it. */
export function buildPreviewRequest(jobName: string, nest: NestResult, items: readonly JobItem[], o: WorkspaceOptions, dpi: number) {
  return {
    jobName,
    marks: o.marks,
    sheets: nest.sheets,
    placements: nest.placements,
    itemArtwork: itemArtworkMap(items),
    sheetIndex: 0,
    dpi,
    qr: o.qr,
    pieceQr: o.pieceQr,
    labels: labelsOf(items),
    groupBoundariesUm: nest.groupBoundariesUm ?? [],
    ...densityBarsKeys(o),
  };
}

/** True when some mark would be drawn on the sheets. */
export function anyMarks(o: WorkspaceOptions): boolean {
  return o.marks || o.qr || o.pieceQr || o.fotoba || o.barcode;
}

/** The `req` of marks_preview. */
export function buildMarksPreviewRequest(jobName: string, nest: NestResult, items: readonly JobItem[], o: WorkspaceOptions) {
  return {
    jobName,
    sheets: nest.sheets,
    placements: nest.placements,
    ...marksKeys(o, nest, items),
  };
}

/** The `items` of cut_outlines: one per item with a size. */
export function cutPreviewItems(items: readonly JobItem[], artworks: readonly Artwork[]) {
  return items.flatMap((it) => {
    const size = itemSize(it, artworks);
    return size ? [{ itemId: it.id, artworkId: it.artworkId, wUm: size.wUm, hUm: size.hUm, bleedUm: it.bleedUm ?? 0 }] : [];
  });
}

/** The upscaling factor that brings an artwork of that resolution to the export's: 2 when enough, else 4. */
export function enhanceFactor(dpi: number, exportDpi: number): 2 | 4 {
  return 2 * dpi >= exportDpi ? 2 : 4;
}
