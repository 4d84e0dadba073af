// @vitest-environment node
// Figures of the job store on a large job: 2,000 items, 10,000 placements on a 1.6 m roll.
// `npx vitest bench` prints the time per movePlacement and per undo (goal: under 1 ms each) and the
// heap the undo history takes after 150 undoable changes (goal: under twice one state).
import { runInNewContext } from "node:vm";
import { setFlagsFromString } from "node:v8";
import { bench, describe } from "vitest";
import { initialJobState, jobReducer, type JobAction, type JobState } from "../src/job/reducer";
import type { SheetParams } from "../src/job/geometry";
import type { Artwork, Placement } from "../src/types";

const ITEMS = 2000;
const PER_ITEM = 5;
const PIECE = 28_000;
const GAP = 2_000;
const params: SheetParams = {
  widthUm: 1_600_000,
  heightUm: null,
  marginsUm: { top: 5000, right: 5000, bottom: 5000, left: 5000 },
  roll: true,
  trimSegments: false,
};

function bigJob(): JobState {
  const artworks: Artwork[] = [];
  const placements: Placement[] = [];
  const perRow = Math.floor((params.widthUm - 10_000 + GAP) / (PIECE + GAP));
  for (let i = 0; i < ITEMS; i++) {
    artworks.push({
      id: `art-${i}`, name: `design-${i}.png`, sourceType: "png", originalWPx: 331, originalHPx: 331, dpiX: 300, dpiY: 300,
      physicalWUm: PIECE, physicalHUm: PIECE, transparentBoundsUm: null, hasAlpha: true, thumbPath: `/cache/thumbs/art-${i}.png`,
      sourceHash: `h${i}`.padEnd(64, "0"), embeddedAssetPath: null, sourcePage: null, colorMode: "rgb", isVector: false, pdfBleedUm: null,
    });
  }
  let s = jobReducer({ ...initialJobState, sheetParams: params }, { type: "addArtworks", artworks });
  s = s.items.reduce((st, it) => jobReducer(st, { type: "setQuantity", itemId: it.id, quantity: PER_ITEM }), s);
  for (let k = 0; k < ITEMS * PER_ITEM; k++) {
    const item = s.items[Math.floor(k / PER_ITEM)];
    placements.push({
      id: `pl-${item.id}-${k % PER_ITEM}`, itemId: item.id, instanceIndex: k % PER_ITEM, sheetIndex: 0,
      xUm: 5000 + (k % perRow) * (PIECE + GAP), yUm: 5000 + Math.floor(k / perRow) * (PIECE + GAP), wUm: PIECE, hUm: PIECE, rotationDeg: 0, locked: false,
    });
  }
  s = jobReducer(s, { type: "loadJob", artworks: s.artworks, items: s.items, nest: null });
  return jobReducer(s, { type: "setNest", nest: { placements, sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] } });
}

const job = bigJob();
const ids = job.nest!.placements.map((p) => p.id);
let n = 0;
const move = (recordUndo: boolean): JobAction => {
  const id = ids[(n = (n + 7919) % ids.length)];
  return { type: "movePlacement", id, xUm: 5000 + (n % 50) * 100, yUm: 5000 + n * 10, recordUndo };
};

// 150 undoable changes of the kinds an operator makes: drags, quarter turns, locks, quantities.
function edited(s: JobState): JobState {
  for (let i = 0; i < 150; i++) {
    const kind = i % 4;
    if (kind === 0) s = jobReducer(s, move(true));
    else if (kind === 1) s = jobReducer(s, { type: "rotatePlacement", id: ids[(i * 31) % ids.length] });
    else if (kind === 2) s = jobReducer(s, { type: "toggleLock", id: ids[(i * 17) % ids.length] });
    else s = jobReducer(s, { type: "setQuantity", itemId: s.items[i % ITEMS].id, quantity: 6 + i });
  }
  return s;
}

function heapReport(): void {
  setFlagsFromString("--expose_gc");
  const gc = runInNewContext("gc") as () => void;
  const used = () => {
    gc();
    gc();
    return process.memoryUsage().heapUsed;
  };
  const h0 = used();
  let one: JobState | null = bigJob();
  const h1 = used();
  const state = h1 - h0;
  one = edited(one);
  const h2 = used();
  const history = h2 - h1;
  const mb = (b: number) => `${(b / 1048576).toFixed(2)} MiB`;
  console.log(`one state ${mb(state)}; after 150 changes ${one.past.length} snapshots, heap growth ${mb(history)} = ${(history / state).toFixed(2)}× one state`);
}
heapReport();

const busy = edited(job);

describe("job store, 2,000 items and 10,000 placements", () => {
  bench("movePlacement (records undo)", () => {
    jobReducer(job, move(true));
  });
  bench("movePlacement (during a drag)", () => {
    jobReducer(job, move(false));
  });
  bench("undo", () => {
    jobReducer(busy, { type: "undo" });
  });
  bench("redo after an undo", () => {
    jobReducer(jobReducer(busy, { type: "undo" }), { type: "redo" });
  });
});
