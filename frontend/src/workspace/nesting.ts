// What the workspace sends to the nesting commands, as plain functions of the job, the preset and
// the working options: piece sizes, the sheet a run lays out on, instance lists, the request and
// which command a strategy calls. No component state lives here.
import { presetGutters, type Gutters, type Margins } from "../job/geometry";
import type { SheetAlign, Strategy } from "../job/options";
import type { JobState } from "../job/reducer";
import type { Artwork, JobItem, MaterialPreset, NestResult, Placement } from "../types";
import type { InstanceArg, NestGroupArg, NestInputArg } from "../generated/commands";

/** One piece to nest, the request of a run and one group of a run by customer. */
export type NestInstance = InstanceArg;

export type NestInput = NestInputArg;

export type NestGroup = NestGroupArg;

/**
 * How the back end nests a job on every preset to suggest the cheapest material: an applied
 * suggestion goes on nesting so, so that the layout it gives is the one whose sheets it promised.
 */
export const SUGGESTION_NESTING: { strategy: Strategy; align: SheetAlign } = { strategy: "balanced", align: "center" };

/** The full search's time budget of Re-optimize. */
export const FULL_RUN_BUDGET_MS = 30_000;
/** The usable length a fill assumes on an open roll. */
export const OPEN_ROLL_FILL_LENGTH_UM = 1_000_000;
export const FILL_MAX_CANDIDATES = 500;
export const FILL_INDEX_BASE = 10_000;

/** The opaque box of an artwork when known, else its physical size. */
export function artworkBox(a: Artwork): { w: number; h: number } {
  const b = a.transparentBoundsUm;
  return b ? { w: b.w, h: b.h } : { w: a.physicalWUm, h: a.physicalHUm };
}

/** The size an item is nested at; null when its artwork is missing. */
export function itemSize(item: JobItem, artworks: readonly Artwork[]): { wUm: number; hUm: number } | null {
  const art = artworks.find((a) => a.id === item.artworkId);
  if (!art) return null;
  if (item.scaleMode === "explicit" && item.targetWUm && item.targetHUm) return { wUm: item.targetWUm, hUm: item.targetHUm };
  const { w, h } = artworkBox(art);
  return { wUm: w, hUm: h };
}

/** The instances still to place: per item with a size, the copies beyond those already kept. */
export function buildInstances(items: readonly JobItem[], artworks: readonly Artwork[], kept: ReadonlyMap<string, number> = new Map()): NestInstance[] {
  const out: NestInstance[] = [];
  for (const item of items) {
    const size = itemSize(item, artworks);
    if (!size) continue;
    const k = kept.get(item.id) ?? 0;
    for (let i = 0; i < Math.max(0, item.quantity - k); i++)
      out.push({ itemId: item.id, instanceIndex: k + i, wUm: size.wUm, hUm: size.hUm, allowRotate: item.allowRotate });
  }
  return out;
}

/**
 * The locked pieces of the nest that still count, as instances keeping their size and rotation:
 * at most as many per item as its quantity, none of a removed item.
 */
export function keptInstances(nest: NestResult | null, items: readonly JobItem[]): { instances: NestInstance[]; kept: Map<string, number> } {
  const quantity = new Map(items.map((it) => [it.id, it.quantity]));
  const kept = new Map<string, number>();
  const instances: NestInstance[] = [];
  for (const p of nest?.placements ?? []) {
    if (!p.locked) continue;
    const q = quantity.get(p.itemId);
    const n = kept.get(p.itemId) ?? 0;
    if (q === undefined || n >= q) continue;
    kept.set(p.itemId, n + 1);
    instances.push({ itemId: p.itemId, instanceIndex: n, wUm: p.wUm, hUm: p.hUm, allowRotate: false, rotationDeg: p.rotationDeg });
  }
  return { instances, kept };
}

export interface SheetFrame {
  preset: MaterialPreset;
  margins: Margins;
  gutters: Gutters;
}

/** The sheet the store lays the job out on: its material with the sheet's margins; none before both exist. */
export function frameOf(s: Pick<JobState, "preset" | "sheetParams">): SheetFrame | null {
  if (!s.preset || !s.sheetParams) return null;
  return { preset: s.preset, margins: s.sheetParams.marginsUm, gutters: presetGutters(s.preset) };
}

function frameKeys({ preset, margins, gutters }: SheetFrame) {
  return {
    sheetWidthUm: preset.widthUm,
    sheetHeightUm: preset.maxSegmentLengthUm ?? null,
    marginUm: Math.min(margins.top, margins.right, margins.bottom, margins.left),
    marginTopUm: margins.top,
    marginRightUm: margins.right,
    marginBottomUm: margins.bottom,
    marginLeftUm: margins.left,
    gutterUm: gutters.x,
    gutterYUm: gutters.y,
  };
}

/** The request of a nesting run, all sixteen keys. */
export function nestInput(frame: SheetFrame, instances: NestInstance[], strategy: Strategy, full: boolean, align: SheetAlign): NestInput {
  return {
    instances,
    ...frameKeys(frame),
    strategy: strategy === "trueshape" ? "balanced" : strategy,
    timeBudgetMs: full && strategy !== "fast" ? FULL_RUN_BUDGET_MS : null,
    locked: [],
    align,
    trimSegments: frame.preset.autoTrimSegments ?? true,
    freeAngleStepDeg: 0,
  };
}

export type NestCall =
  | { cmd: "optimize"; args: { input: NestInput } }
  | { cmd: "optimize_best" | "optimize_trueshape"; args: { input: NestInput; itemArtwork: Record<string, string> } }
  | { cmd: "optimize_by_group"; args: { input: NestInput; groups: NestGroup[] } };

/** The instances split by their item's customer, groups in order of first appearance. */
export function customerGroups(instances: readonly NestInstance[], items: readonly JobItem[]): NestGroup[] {
  const customer = new Map(items.map((it) => [it.id, it.customer ?? ""]));
  const groups: NestGroup[] = [];
  for (const inst of instances) {
    const label = customer.get(inst.itemId) ?? "";
    let g = groups.find((x) => x.label === label);
    if (!g) groups.push((g = { label, instances: [] }));
    g.instances.push(inst);
  }
  return groups;
}

export function itemArtworkMap(items: readonly JobItem[]): Record<string, string> {
  return Object.fromEntries(items.map((it) => [it.id, it.artworkId]));
}

/** The command a run calls: grouping by customer first, then the strategy's own. */
export function nestCall(input: NestInput, items: readonly JobItem[], strategy: Strategy, full: boolean, separateOrders: boolean): NestCall {
  if (separateOrders && new Set(items.map((it) => it.customer ?? "")).size > 1)
    return { cmd: "optimize_by_group", args: { input, groups: customerGroups(input.instances, items) } };
  if (strategy === "trueshape") return { cmd: "optimize_trueshape", args: { input, itemArtwork: itemArtworkMap(items) } };
  if (strategy === "balanced" && full) return { cmd: "optimize_best", args: { input, itemArtwork: itemArtworkMap(items) } };
  return { cmd: "optimize", args: { input } };
}

/** The answer with the pieces that were kept locked marked locked again. */
export function relocked(result: NestResult, kept: readonly NestInstance[]): NestResult {
  const keys = new Set(kept.map((k) => `${k.itemId}#${k.instanceIndex}`));
  if (keys.size === 0) return result;
  return { ...result, placements: result.placements.map((p) => (keys.has(`${p.itemId}#${p.instanceIndex}`) ? { ...p, locked: true } : p)) };
}

/** How many candidates a fill tries: the usable area over the piece's, plus two, within 1..500. */
export function fillCandidates(frame: SheetFrame, size: { wUm: number; hUm: number }): number {
  const m = frame.margins;
  const length = frame.preset.maxSegmentLengthUm ?? OPEN_ROLL_FILL_LENGTH_UM;
  const area = (frame.preset.widthUm - m.left - m.right) * (length - m.top - m.bottom);
  return Math.max(1, Math.min(FILL_MAX_CANDIDATES, Math.ceil(area / (size.wUm * size.hUm)) + 2));
}

/** The fill request: candidates of one item around every current piece held locked (13 keys). */
export function fillInput(frame: SheetFrame, item: JobItem, size: { wUm: number; hUm: number }, placements: readonly Placement[]): NestInput {
  const n = fillCandidates(frame, size);
  const instances = Array.from({ length: n }, (_, i) => ({
    itemId: item.id, instanceIndex: FILL_INDEX_BASE + i, wUm: size.wUm, hUm: size.hUm, allowRotate: item.allowRotate,
  }));
  return {
    instances,
    ...frameKeys(frame),
    strategy: "balanced",
    timeBudgetMs: null,
    locked: placements.map((p) => ({ ...p, locked: true })),
  };
}

/** Copies of the item a fill answer adds on the first sheet. */
export function fillGain(result: NestResult, itemId: string): number {
  return result.placements.filter((p) => !p.locked && p.itemId === itemId && p.sheetIndex === 0).length;
}
