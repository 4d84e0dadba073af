import type { SheetParams } from "../../src/job/geometry";
import { initialJobState, newJobItem, type JobState } from "../../src/job/reducer";
import type { Artwork, JobItem, NestResult, Placement } from "../../src/types";

export const MM = 1000;

export function artwork(id: string, extra: Partial<Artwork> = {}): Artwork {
  return {
    id,
    name: `${id}.png`,
    sourceType: "png",
    originalWPx: 100,
    originalHPx: 100,
    dpiX: 300,
    dpiY: 300,
    physicalWUm: 8467,
    physicalHUm: 8467,
    transparentBoundsUm: null,
    hasAlpha: true,
    thumbPath: null,
    sourceHash: `hash-${id}`,
    embeddedAssetPath: null,
    sourcePage: null,
    colorMode: "rgb",
    isVector: false,
    pdfBleedUm: null,
    ...extra,
  };
}

export function item(artworkId: string, extra: Partial<JobItem> = {}): JobItem {
  return { ...newJobItem(artwork(artworkId)), ...extra };
}

/** A placement of item "item-<art>" given in millimetres: [x, y, w, h]. */
export function pl(art: string, index: number, [x, y, w, h]: [number, number, number, number], extra: Partial<Placement> = {}): Placement {
  return {
    id: `pl-item-${art}-${index}`,
    itemId: `item-${art}`,
    instanceIndex: index,
    sheetIndex: 0,
    xUm: x * MM,
    yUm: y * MM,
    wUm: w * MM,
    hUm: h * MM,
    rotationDeg: 0,
    locked: false,
    ...extra,
  };
}

export function nestOf(placements: Placement[]): NestResult {
  return { placements, sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] };
}

/** A 300 mm wide roll cut into 1000 mm segments with 5 mm margins all round. */
export const roll: SheetParams = {
  widthUm: 300 * MM,
  heightUm: 1000 * MM,
  marginsUm: { top: 5 * MM, right: 5 * MM, bottom: 5 * MM, left: 5 * MM },
  roll: true,
  trimSegments: true,
};

export function stateWith(placements: Placement[], extra: Partial<JobState> = {}): JobState {
  const arts = [...new Set(placements.map((p) => p.itemId.replace(/^item-/, "")))];
  return {
    ...initialJobState,
    artworks: arts.map((a) => artwork(a)),
    items: arts.map((a) => item(a)),
    nest: nestOf(placements),
    ...extra,
  };
}
