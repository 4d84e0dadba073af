// Rules the artworks panel applies to artworks and items: which tools an artwork is offered, when
// its resolution is low, and how items follow an artwork whose opaque box changed.
import type { JobState } from "../job/reducer";
import { roundHalfUp } from "../job/units";
import type { Artwork, JobItem } from "../types";
import { artworkBox } from "./nesting";

/** Enhancement, background removal and halo clean-up work on raster RGB or grey artworks only. */
export function isRasterEditable(a: Artwork): boolean {
  return !a.isVector && a.colorMode !== "cmyk";
}

/** Below half the export resolution; an artwork without a resolution is never low. */
export function isLowDpi(a: Artwork, exportDpi: number): boolean {
  return a.dpiX != null && a.dpiX < exportDpi * 0.5;
}

export function defaultFactor(a: Artwork, exportDpi: number): 2 | 4 {
  return a.dpiX != null && a.dpiX * 2 >= exportDpi ? 2 : 4;
}

/** Per item in job order, its artwork when raster-editable and of low resolution. */
export function lowDpiArtworks(items: readonly JobItem[], artworks: readonly Artwork[], exportDpi: number): Artwork[] {
  const out: Artwork[] = [];
  for (const it of items) {
    const a = artworks.find((x) => x.id === it.artworkId);
    if (a && isRasterEditable(a) && isLowDpi(a, exportDpi)) out.push(a);
  }
  return out;
}

/** The shown scale of an item in percent: its explicit width over the artwork's box. */
export function scalePercent(item: JobItem, art: Artwork): number {
  const { w } = artworkBox(art);
  return item.scaleMode === "explicit" && item.targetWUm && w > 0 ? roundHalfUp((item.targetWUm / w) * 100) : 100;
}

/** The size a typed scale sets: null for the natural size, else the box scaled by 1..1000 %. */
export function sizeForPercent(p: number, art: Artwork): { wUm: number | null; hUm: number | null } {
  if (p === 100) return { wUm: null, hUm: null };
  const k = Math.min(1000, Math.max(1, p));
  const { w, h } = artworkBox(art);
  return { wUm: roundHalfUp((w * k) / 100), hUm: roundHalfUp((h * k) / 100) };
}

/**
 * The job with changed artworks put in: each item with an explicit width keeps it and takes the
 * height of the new aspect (unless `keepHeights`). Built on the job as it stands now.
 */
export function withChangedArtworks(s: JobState, changed: readonly Artwork[], keepHeights = false): { artworks: Artwork[]; items: JobItem[] } {
  const byId = new Map(changed.map((a) => [a.id, a]));
  const artworks = s.artworks.map((a) => byId.get(a.id) ?? a);
  const items = keepHeights
    ? s.items
    : s.items.map((it) => {
        const a = byId.get(it.artworkId);
        if (!a || !it.targetWUm) return it;
        const { w, h } = artworkBox(a);
        return w > 0 ? { ...it, targetHUm: roundHalfUp((it.targetWUm * h) / w) } : it;
      });
  return { artworks, items };
}
