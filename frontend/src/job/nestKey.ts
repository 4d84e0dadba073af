// What a nest was laid out for, as two texts: the sheet and working options (the workspace's text,
// opaque here) and the job's items as they were nested. A nest fits the job while both are the
// job's own; a nesting answer for items that are no longer the job's is not the job's layout.
// Knows nothing of the nesting commands or of the workspace.
import type { Artwork, JobItem } from "../types";

export interface NestKey {
  /** The sheet, its margins and gutters and the options that lay it out (strategy, alignment…). */
  frame: string;
  /** `itemsKey` of the items the nest was made for. */
  items: string;
}

/**
 * The text of everything in the items that a nesting run reads: which pieces, how many, their
 * size (the artwork's and the item's own), rotation and customer. Equal texts nest alike.
 */
export function itemsKey(items: readonly JobItem[], artworks: readonly Artwork[]): string {
  const byId = new Map(artworks.map((a) => [a.id, a]));
  return JSON.stringify(
    items.map((it) => {
      const a = byId.get(it.artworkId);
      const b = a?.transparentBoundsUm;
      const art = a ? [a.physicalWUm, a.physicalHUm, b ? [b.w, b.h] : null] : null;
      return [it.id, it.artworkId, it.quantity, it.allowRotate, it.customer ?? "", it.scaleMode, it.targetWUm, it.targetHUm, art];
    }),
  );
}

export function sameNestKey(a: NestKey | null, b: NestKey | null): boolean {
  return a !== null && b !== null && a.frame === b.frame && a.items === b.items;
}
