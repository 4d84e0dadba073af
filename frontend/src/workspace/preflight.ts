// The checks that stand between the nest on screen and a good export: nothing placed, pieces that
// do not fit, flagged pieces, low resolution at print size, opaque artworks under true-shape
// nesting, and sheet rasters too large to compose. Plain functions of the job; an error blocks
// the export, a warning only informs.
import { roundHalfUp } from "../job/units";
import type { Artwork, JobItem, NestResult } from "../types";
import type { Strategy } from "../job/options";
import { artworkBox, itemSize } from "./nesting";

export interface PreflightEntry {
  level: "error" | "warn";
  text: string;
}

export interface LowResolutionArtwork {
  artwork: Artwork;
  dpi: number;
}

/** Above this many bytes of sheet raster the export cannot compose the sheet. */
export const SHEET_RASTER_ERROR_BYTES = 2_000_000_000;
/** Above this many the export is slow. */
export const SHEET_RASTER_WARN_BYTES = 1_000_000_000;

export interface PreflightInput {
  nest: NestResult | null;
  items: readonly JobItem[];
  artworks: readonly Artwork[];
  exportDpi: number;
  /** Artwork id -> vector source: those print as vectors, at any size. */
  vectorSourceMap: Readonly<Record<string, string>>;
  /** The flagged placement ids (overlapping or outside the margins). */
  flagged: readonly string[];
  strategy: Strategy;
}

type Translate = (key: string) => string;

/**
 * The copies the job asks for that no sheet of the nest holds: the pieces the nesting could not
 * place, and copies taken off the sheet since (a deleted piece keeps its item's quantity and comes
 * back at the next nesting; until then it is not printed). Items without an artwork are not nested.
 */
export function unplacedCount(nest: NestResult | null, items: readonly JobItem[], artworks: readonly Artwork[]): number {
  if (!nest) return 0;
  const held = new Map<string, number>();
  const count = (id: string) => held.set(id, (held.get(id) ?? 0) + 1);
  for (const p of nest.placements) count(p.itemId);
  for (const u of nest.unplacedItems ?? []) count(u.itemId);
  let missing = 0;
  for (const item of items) {
    if (itemSize(item, artworks)) missing += Math.max(0, item.quantity - (held.get(item.id) ?? 0));
  }
  return (nest.unplacedItems?.length ?? 0) + missing;
}

/**
 * The resolution an item's artwork prints at, in dots per inch; null when it has none, the item
 * has no size or the artwork has a vector source.
 */
export function effectiveResolution(item: JobItem, artworks: readonly Artwork[], vectorSourceMap: Readonly<Record<string, string>>): { artwork: Artwork; dpi: number } | null {
  const art = artworks.find((a) => a.id === item.artworkId);
  if (!art || art.dpiX == null || vectorSourceMap[art.id] !== undefined) return null;
  const size = itemSize(item, artworks);
  if (!size || size.wUm <= 0) return null;
  return { artwork: art, dpi: art.dpiX * (artworkBox(art).w / size.wUm) };
}

/** The largest sheet raster of the nest at the export resolution, in bytes (RGBA). */
export function largestSheetRasterBytes(nest: NestResult, exportDpi: number): number {
  const p = exportDpi / 25_400;
  return nest.sheets.reduce((m, s) => Math.max(m, s.widthUm * p * (s.heightUm * p) * 4), 0);
}

export function preflightChecks(input: PreflightInput, t: Translate): PreflightEntry[] {
  const { nest, items, artworks, exportDpi } = input;
  if (!nest || nest.placements.length === 0) return [{ level: "error", text: t("Nothing placed on the sheet yet") }];
  const out: PreflightEntry[] = [];
  const unplaced = unplacedCount(nest, items, artworks);
  if (unplaced > 0) out.push({ level: "error", text: `${t("Pieces that don’t fit the material")}: ${unplaced}` });
  if (input.flagged.length > 0) out.push({ level: "error", text: `${t("overlapping/out of margin")}: ${input.flagged.length}` });
  for (const item of items) {
    const r = effectiveResolution(item, artworks, input.vectorSourceMap);
    if (r && r.dpi < 0.5 * exportDpi)
      out.push({ level: "warn", text: `${r.artwork.name}: ~${roundHalfUp(r.dpi)} DPI ${t("at print size")} (${t("target")} ${exportDpi})` });
  }
  if (input.strategy !== "fast") {
    for (const item of items) {
      const art = artworks.find((a) => a.id === item.artworkId);
      if (art && !art.hasAlpha) out.push({ level: "warn", text: `${art.name}: ${t("no transparency — true-shape treats it as a rectangle")}` });
    }
  }
  const bytes = largestSheetRasterBytes(nest, exportDpi);
  if (bytes > SHEET_RASTER_ERROR_BYTES) out.push({ level: "error", text: t("Sheet too large at this export DPI — lower the DPI or split the job") });
  else if (bytes > SHEET_RASTER_WARN_BYTES) out.push({ level: "warn", text: t("Very large sheet raster — export may be slow") });
  return out;
}

export const hasErrors = (list: readonly PreflightEntry[]) => list.some((e) => e.level === "error");

/**
 * The raster artworks below half the export resolution at print size, each once, in item order
 * (with the resolution of its first item); vector and CMYK artworks cannot be upscaled.
 */
export function lowResolutionArtworks(input: Pick<PreflightInput, "items" | "artworks" | "exportDpi" | "vectorSourceMap">): LowResolutionArtwork[] {
  const out: LowResolutionArtwork[] = [];
  for (const item of input.items) {
    const r = effectiveResolution(item, input.artworks, input.vectorSourceMap);
    if (!r || r.artwork.isVector || r.artwork.colorMode === "cmyk") continue;
    if (r.dpi < 0.5 * input.exportDpi && !out.some((x) => x.artwork.id === r.artwork.id)) out.push(r);
  }
  return out;
}
