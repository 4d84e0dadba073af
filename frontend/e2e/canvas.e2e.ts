// The sheet canvas in Chromium over the loopback transport, on fixed nests put into the job store
// through the page's test hook: dragging with snapping and across sheets, undo, the keyboard, a
// screenshot, the pieces drawn in few calls against each drawn whole in turn, and the drawing's
// cost with 2,000 pieces (reported, not judged).
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { sheetOffsets } from "../src/canvas/view";
import { presetMargins, type Margins, type SheetParams } from "../src/job/geometry";
import type { JobAction } from "../src/job/reducer";
import type { Artwork, JobItem, MaterialPreset, NestResult, Placement, Sheet } from "../src/types";
import { artwork, item, MM, pl } from "../tests/job/fixtures";
import { closeAll, command, fittedView, startServer, type Server, SHOTS, useBrowser, watchPage } from "./harness";
import { artworkPng } from "./png";

const CANVAS = "canvas.sheet-canvas-surface";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let preset: MaterialPreset;
let margins: Margins;

afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

async function open(deviceScaleFactor = 1) {
  server = await startServer();
  await command(server, "save_settings", { settings: { eulaAccepted: true, onboarded: true } });
  [preset] = await command<MaterialPreset[]>(server, "list_presets");
  margins = presetMargins(preset);
  page = await browser().newPage({ viewport: { width: 1400, height: 900 }, deviceScaleFactor });
  pageErrors = watchPage(page);
  await page.addInitScript(() => {
    window.__tessaranTestHooks = true;
  });
  await holdNests(page);
  await page.goto(server.url);
  await page.waitForSelector(CANVAS);
  await page.waitForFunction(() => window.__tessaranJob !== undefined);
}

/**
 * The workspace re-nests every loaded job (and after a turn); here the back end's nesting commands
 * are refused, so the fixed nest the test put into the store stays as it was: a refused run
 * leaves the nest and the undo history alone, as it does in the program.
 */
async function holdNests(p: Page) {
  await p.route(/\/ipc\/optimize(_[a-z_]+)?$/, (route) =>
    route.fulfill({ status: 422, contentType: "application/json", body: JSON.stringify("nesting held by the canvas test") }),
  );
}

/** Thumbnails in the cache's thumbs folder, one artwork each. */
function artworksWithThumbs(count: number, w = 256, h = 256, prefix = "art"): Artwork[] {
  const dir = join(server.cacheDir, "thumbs");
  mkdirSync(dir, { recursive: true });
  return Array.from({ length: count }, (_, i) => {
    const id = `${prefix}${i}`;
    const path = join(dir, `${id}.png`);
    writeFileSync(path, artworkPng(w, h, (i * 47 + (prefix === "art" ? 0 : 200)) % 360));
    return artwork(id, { thumbPath: path, originalWPx: w, originalHPx: h });
  });
}

async function dispatch(...actions: JobAction[]) {
  await page.evaluate((list) => {
    for (const a of list) window.__tessaranJob!.dispatch(a);
  }, actions);
}

/** A fixed job: the sheet geometry first (so manual edits keep these sheets), then the nest. */
async function loadNest(artworks: Artwork[], items: JobItem[], placements: Placement[], sheets: Sheet[], extra: Partial<NestResult> = {}) {
  const params: SheetParams = { widthUm: sheets[0].widthUm, heightUm: sheets[0].heightUm, marginsUm: margins, roll: true, trimSegments: false };
  const nest: NestResult = { placements, sheets, wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [], ...extra };
  await dispatch({ type: "setSheetParams", params }, { type: "loadJob", artworks, items, nest });
  // the store has taken the job once the page renders from it
  await expect.poll(() => placementsNow()).toEqual(placements);
}

const placementsNow = () => page.evaluate(() => window.__tessaranJob!.state.nest?.placements ?? []);
/** The placement of that id, undefined while the store has none. */
const placementOf = async (id: string) => (await placementsNow()).find((p) => p.id === id);
/** The placement of that id, which must be there. */
async function placed(id: string): Promise<Placement> {
  const p = await placementOf(id);
  expect(p, `placement ${id}`).toBeDefined();
  return p!;
}
const undoDepth = () => page.evaluate(() => window.__tessaranJob!.state.past.length);
const stat = (name: "draws" | "drawMs" | "decoded") => page.$eval(CANVAS, (c, n) => Number((c as HTMLCanvasElement).dataset[n] ?? 0), name);

async function box() {
  const b = (await page.locator(CANVAS).boundingBox())!;
  return b;
}

/** The fitted view for these sheets, and the page position of a drawing point. */
async function fitted(sheets: Sheet[]) {
  const { b, view } = await fittedView(page, sheets);
  const at = (xUm: number, zUm: number) => ({ x: b.x + view.ox + xUm * view.scale, y: b.y + view.oy + zUm * view.scale });
  return { b, view, at };
}

/** The canvas's pixels as they are now, kept in the page for `farFromKept`. */
async function keepPicture() {
  await page.$eval(CANVAS, (c) => {
    const canvas = c as HTMLCanvasElement;
    (window as unknown as { kept: Uint8ClampedArray }).kept = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
  });
}

/** How many channel values of the canvas differ by more than 16 levels from the picture kept last. */
async function farFromKept(): Promise<number> {
  return page.$eval(CANVAS, (c) => {
    const canvas = c as HTMLCanvasElement;
    const fresh = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    const kept = (window as unknown as { kept: Uint8ClampedArray }).kept;
    let count = 0;
    for (let i = 0; i < fresh.length; i++) if (Math.abs(fresh[i] - kept[i]) > 16) count++;
    return count;
  });
}

async function drag(from: { x: number; y: number }, to: { x: number; y: number }, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

const sheetOf = (index: number, heightUm: number): Sheet => ({ index, widthUm: preset.widthUm, heightUm, usedAreaUm2: 0 });

describe("sheet canvas", () => {
  beforeEach(async () => open());

  it("drags a piece onto a guide, then onto the next sheet; undo puts it back step by step; keys in a field move nothing", async () => {
    const arts = artworksWithThumbs(3);
    const sheets = [sheetOf(0, 500 * MM), sheetOf(1, 500 * MM)];
    const [L, T] = [margins.left / MM, margins.top / MM];
    const a = pl("art0", 0, [L + 20, T + 20, 40, 30]);
    const b = pl("art1", 0, [L + 20, T + 200, 40, 30]);
    const c = pl("art2", 0, [L + 20, T + 20, 40, 30], { sheetIndex: 1 });
    await loadNest(arts, arts.map((x) => item(x.id)), [a, b, c], sheets);
    await expect.poll(() => stat("decoded")).toBe(3);
    const { b: bx, view, at } = await fitted(sheets);

    // a vertical guide pulled out of the top ruler at half the sheet's width
    const gx = Math.round(at(preset.widthUm / 2, 0).x);
    await drag({ x: gx, y: bx.y + 10 }, { x: gx, y: bx.y + 300 });
    const guideUm = (gx - bx.x - view.ox) / view.scale;

    // piece a dragged so that its left edge ends 5 px short of the guide: it snaps onto the guide
    const grab = at(a.xUm + a.wUm / 2, a.yUm + a.hUm / 2);
    const leftEdgePx = at(a.xUm, 0).x;
    await drag(grab, { x: grab.x + Math.round(gx - 5 - leftEdgePx), y: grab.y });
    await expect.poll(() => placementOf(a.id)).toMatchObject({ xUm: Math.floor(guideUm + 0.5), yUm: a.yUm, sheetIndex: 0 });
    expect(await undoDepth()).toBe(1);
    expect(await page.evaluate(() => window.__tessaranJob!.state.selection)).toEqual([a.id]);

    // down into sheet 1 (its top is 520 mm down the drawing), 300 mm below that top
    const moved = await placed(a.id);
    const offsets = sheetOffsets(sheets);
    const grab2 = at(moved.xUm + moved.wUm / 2, moved.yUm + moved.hUm / 2);
    const dyPx = Math.round((offsets[1] + 300 * MM - moved.yUm) * view.scale);
    await drag(grab2, { x: grab2.x, y: grab2.y + dyPx }, 12);
    await expect.poll(() => placementOf(a.id).then((p) => p?.sheetIndex)).toBe(1);
    // Steps before the last reach sheet 1 too: wait for the drawing of the drop itself.
    const dropY = moved.yUm + dyPx / view.scale - offsets[1];
    await expect.poll(() => placementOf(a.id).then((p) => Math.abs((p?.yUm ?? 0) - dropY))).toBeLessThanOrEqual(1);
    const onSheet1 = await placed(a.id);
    expect(onSheet1.xUm).toBe(moved.xUm); // the guide holds it sideways
    expect(Math.abs(onSheet1.yUm - dropY)).toBeLessThanOrEqual(1);
    expect(await undoDepth()).toBe(2);
    await page.screenshot({ path: join(SHOTS, "canvas-moved.png") });

    // keys typed into a field of the settings panel never move the selected piece
    await page.getByRole("button", { name: "Settings" }).click();
    await page.focus("#set-markup");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Delete");
    await page.keyboard.press("Escape");
    expect(await placementOf(a.id)).toEqual(onSheet1);

    await page.keyboard.press("Control+z");
    await expect.poll(() => placementOf(a.id)).toEqual(moved);
    await page.keyboard.press("Control+z");
    await expect.poll(() => placementOf(a.id)).toEqual(a);
    expect(await placementsNow()).toEqual([a, b, c]);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => placementOf(a.id)).toEqual(moved);
  });

  it("a marquee selects, a press on a selected piece drags the whole selection, arrows nudge it, R turns it", async () => {
    const arts = artworksWithThumbs(2);
    const sheets = [sheetOf(0, 400 * MM)];
    const [L, T] = [margins.left / MM, margins.top / MM];
    const a = pl("art0", 0, [L + 20, T + 20, 40, 30]);
    const b = pl("art1", 0, [L + 120, T + 20, 40, 30]);
    await loadNest(arts, arts.map((x) => item(x.id)), [a, b], sheets);
    const { at } = await fitted(sheets);
    const from = at(a.xUm - 5 * MM, a.yUm - 5 * MM);
    const to = at(b.xUm + 5 * MM, b.yUm + 5 * MM); // reaches into b
    await page.keyboard.down("Shift");
    await drag(from, to);
    await page.keyboard.up("Shift");
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.selection)).toEqual([a.id, b.id]);

    const grab = at(b.xUm + 20 * MM, b.yUm + 15 * MM);
    await drag(grab, { x: grab.x, y: grab.y + Math.round(at(0, 100 * MM).y - at(0, 0).y) });
    // The job the test reads is the one last drawn: on a busy machine the last step's drawing can
    // come after the button is up.
    await expect.poll(() => placementsNow().then((ps) => ps[0].yUm)).toBeGreaterThan(a.yUm + 90 * MM);
    const after = await placementsNow();
    expect(after[1].yUm - b.yUm).toBe(after[0].yUm - a.yUm);
    expect(after[0].yUm).toBeGreaterThan(a.yUm + 90 * MM);
    expect(await undoDepth()).toBe(1);

    await page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(() => placementsNow().then((ps) => ps.map((p) => p.xUm))).toEqual([after[0].xUm - 10 * MM, after[1].xUm - 10 * MM]);
    expect(await undoDepth()).toBe(2);
    await page.keyboard.press("r");
    await expect.poll(() => placementsNow().then((ps) => ps.map((p) => [p.rotationDeg, p.locked]))).toEqual([[90, true], [90, true]]);
    // a click on empty canvas empties the selection; then R does nothing, Ctrl+Z still undoes
    const empty = at(preset.widthUm + 30 * MM, 10 * MM);
    await page.mouse.click(empty.x, empty.y);
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.selection)).toEqual([]);
    const depth = await undoDepth();
    await page.keyboard.press("r");
    await page.keyboard.press("Control+z");
    await expect.poll(undoDepth).toBe(depth - 1);
  });

  it("guides: one released over its own ruler stays and is snapped to, dragged onto the other ruler it goes; the zoom limit, zoom to fit and the shortcuts button", async () => {
    const arts = artworksWithThumbs(1);
    const sheets = [sheetOf(0, 400 * MM)];
    const [L, T] = [margins.left / MM, margins.top / MM];
    const a = pl("art0", 0, [L + 20, T + 20, 40, 30]);
    await loadNest(arts, [item("art0")], [a], sheets);
    await expect.poll(() => stat("decoded")).toBe(1);
    const { b, view, at } = await fitted(sheets);
    const grab = at(a.xUm + a.wUm / 2, a.yUm + a.hUm / 2);
    /** Drags the piece so its left (or top) edge ends 5 px short of the screen line, reads where it went, and undoes. */
    const dropNear = async (axis: "x" | "y", line: number) => {
      const edge = axis === "x" ? at(a.xUm, 0).x : at(0, a.yUm).y;
      const d = Math.round(line - 5 - edge);
      await drag(grab, axis === "x" ? { x: grab.x + d, y: grab.y } : { x: grab.x, y: grab.y + d });
      await expect.poll(() => placementOf(a.id)).toMatchObject({ id: a.id, sheetIndex: 0 });
      await expect.poll(() => placementOf(a.id)).not.toEqual(a);
      // The job read is the one last drawn; the drop is drawn once it is within 8 px of the pointer's
      // end, which every step before the last falls well short of.
      const reach = (axis === "x" ? a.xUm : a.yUm) + (d - 8) / view.scale;
      await expect.poll(() => placementOf(a.id).then((p) => (axis === "x" ? p?.xUm : p?.yUm) ?? 0)).toBeGreaterThanOrEqual(reach);
      const p = await placed(a.id);
      await page.keyboard.press("Control+z");
      await expect.poll(() => placementOf(a.id)).toEqual(a);
      return axis === "x" ? p.xUm : p.yUm;
    };

    // vertical: pulled out of the top ruler and released while still over it, 320 px from the left
    const gx = Math.round(b.x + view.ox + 200 * MM * view.scale);
    await drag({ x: gx - 20, y: b.y + 10 }, { x: gx, y: b.y + 12 });
    const vUm = (gx - b.x - view.ox) / view.scale;
    expect(await dropNear("x", gx)).toBe(Math.floor(vUm + 0.5));
    // picked up again (within 4 px of it, low on the canvas) and dropped on the left ruler: gone
    await drag({ x: gx + 3, y: b.y + b.height - 40 }, { x: b.x + 8, y: b.y + b.height - 40 });
    expect(await dropNear("x", gx)).not.toBe(Math.floor(vUm + 0.5));

    // horizontal: out of the left ruler into the canvas, then up onto the top ruler
    const gy = Math.round(b.y + view.oy + 150 * MM * view.scale);
    await drag({ x: b.x + 10, y: gy - 30 }, { x: b.x + 300, y: gy });
    const hUm = (gy - b.y - view.oy) / view.scale;
    expect(await dropNear("y", gy)).toBe(Math.floor(hUm + 0.5));
    await drag({ x: b.x + b.width - 40, y: gy - 2 }, { x: b.x + b.width - 40, y: b.y + 8 });
    expect(await dropNear("y", gy)).not.toBe(Math.floor(hUm + 0.5));

    // the wheel zooms in as far as 0.1 px/µm, shown as 2646%; the fit button brings the fitted view back
    const fittedText = await page.textContent(".canvas-zoom");
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    for (let i = 0; i < 50; i++) await page.mouse.wheel(0, -100);
    await expect.poll(() => page.textContent(".canvas-zoom")).toBe("2646%");
    await page.locator(".canvas-controls").getByRole("button", { name: "Zoom to fit" }).click();
    await expect.poll(() => page.textContent(".canvas-zoom")).toBe(fittedText);
    await page.locator(".canvas-controls").getByRole("button", { name: "Keyboard shortcuts" }).click();
    await page.getByText("This panel").waitFor();
  });
});

describe("sheet canvas pictures", () => {
  it("frames from the pieces kept between frames show what a pass from scratch draws: after selections, a drag and a pan", async () => {
    await open();
    const arts = artworksWithThumbs(4);
    const [L, T] = [margins.left / MM, margins.top / MM];
    const placements: Placement[] = [];
    for (let i = 0; i < 48; i++) {
      const art = `art${i % 4}`;
      const extra = { rotationDeg: i % 5 === 0 ? 90 : 0, locked: i === 7 };
      placements.push(pl(art, Math.floor(i / 4), [L + (i % 8) * 45, T + Math.floor(i / 8) * 45, 40, 35], extra));
    }
    const sheets = [sheetOf(0, 300 * MM)];
    await loadNest(arts, arts.map((x) => item(x.id)), placements, sheets);
    await expect.poll(() => stat("decoded")).toBe(4);
    const { b, at } = await fitted(sheets);
    const drawn = async (change: () => Promise<void>) => {
      const before = await stat("draws");
      await change();
      await expect.poll(() => stat("draws")).toBeGreaterThan(before);
    };
    // each a frame the kept pieces serve: selections that come and go, a piece dragged, a pan by
    // the pointer beside the sheet (by whole pixels, as a mouse moves)
    for (const id of [placements[3].id, placements[12].id, placements[12].id, placements[30].id]) {
      await drawn(() => dispatch({ type: "setSelection", selection: [id] }));
    }
    const grip = at(placements[20].xUm + 20 * MM, placements[20].yUm + 15 * MM);
    await drawn(() => drag(grip, { x: grip.x + 23, y: grip.y + 9 }, 4));
    const from = { x: Math.round(b.x + 30), y: Math.round(b.y + b.height - 30) };
    await drawn(() => drag(from, { x: from.x + 36, y: from.y - 21 }, 3));
    await keepPicture();
    // the same view, every piece drawn anew: an item changes in a way the drawing does not show
    await drawn(() => dispatch({ type: "setAllowRotate", itemId: "item-art0", allowRotate: false }));
    const far = await farFromKept();
    // compositing in two steps may round a level or a few differently; a piece or an outline left
    // behind, or drawn at a wrong place, differs by far more
    expect(far).toBe(0);
  });

  it("a zoom step drawn in slices shows the last picture scaled meanwhile and, at rest, what a pass from scratch draws", async () => {
    await open();
    const arts = artworksWithThumbs(4);
    const [L, T] = [margins.left / MM, margins.top / MM];
    const placements: Placement[] = [];
    for (let i = 0; i < 48; i++) {
      const extra = { rotationDeg: i % 5 === 0 ? 90 : 0, locked: i === 7 };
      placements.push(pl(`art${i % 4}`, Math.floor(i / 4), [L + (i % 8) * 45, T + Math.floor(i / 8) * 45, 40, 35], extra));
    }
    const sheets = [sheetOf(0, 300 * MM)];
    await loadNest(arts, arts.map((x) => item(x.id)), placements, sheets);
    await expect.poll(() => stat("decoded")).toBe(4);
    const { b } = await fitted(sheets);
    await dispatch({ type: "setSelection", selection: [placements[9].id] });
    await expect.poll(() => page.$eval(CANVAS, (c) => (c as HTMLCanvasElement).dataset.pending)).toBe("0");
    // a few pieces a frame, so that the new level takes several frames; every frame's count of
    // pieces still to draw is kept
    await page.evaluate((sel) => {
      window.__tessaranCanvasSlicePieces = 5;
      const canvas = document.querySelector(sel) as HTMLCanvasElement;
      const seen: number[] = [];
      (window as unknown as { pendingSeen: number[] }).pendingSeen = seen;
      new MutationObserver(() => seen.push(Number(canvas.dataset.pending))).observe(canvas, { attributes: true, attributeFilter: ["data-draws"] });
    }, CANVAS);
    await page.mouse.move(Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2));
    await page.mouse.wheel(0, -100);
    await expect.poll(() => page.evaluate(() => (window as unknown as { pendingSeen: number[] }).pendingSeen.at(-1))).toBe(0);
    const seen = await page.evaluate(() => (window as unknown as { pendingSeen: number[] }).pendingSeen);
    // the frames before the last showed the layer not yet whole, fewer pieces left each time
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.slice(0, -1).every((n, i, all) => n > 0 && (i === 0 || n < all[i - 1]))).toBe(true);
    // a change of the selection while at rest is drawn into the sliced layer as into any other
    await dispatch({ type: "setSelection", selection: [placements[10].id] });
    await expect.poll(() => page.evaluate(() => (window as unknown as { pendingSeen: number[] }).pendingSeen.length)).toBe(seen.length + 1);
    await keepPicture();
    // the same view, every piece drawn anew in one pass: an item changes in a way the drawing does not show
    await page.evaluate(() => { window.__tessaranCanvasSlicePieces = undefined; });
    const before = await stat("draws");
    await dispatch({ type: "setAllowRotate", itemId: "item-art0", allowRotate: false });
    await expect.poll(() => stat("draws")).toBeGreaterThan(before);
    const far = await farFromKept();
    expect(far).toBe(0);
  });

  it.each([
    [1, 0],
    [2, 160],
  ])("a pass over pieces that overlap, turn, lock and are selected or invalid draws what each piece drawn whole in turn draws (%d device px a CSS px, moved by %d px as in a kept layer)", async (dpr, shift) => {
    await open(dpr);
    const arts = [...artworksWithThumbs(3), ...artworksWithThumbs(1, 256, 128, "wide"), artwork("nothumb")];
    const items = [item("art0", { customer: "Ann" }), item("art1"), item("art2"), item("wide0"), item("nothumb")];
    const [L, T] = [margins.left / MM, margins.top / MM];
    const turns = [0, 90, 180, 270, 45, 0, 0];
    const placements: Placement[] = [];
    // rows at a pitch shorter than the pieces, so that each overlaps its neighbours, and small
    // pieces a pixel or two apart, whose outlines share pixels
    for (let i = 0; i < 70; i++) {
      const art = items[i % items.length].artworkId;
      const big = i < 40;
      const [x, y, w, h] = big ? [L + (i % 8) * 33.3, T + Math.floor(i / 8) * 31.7, 40, 35] : [L + (i % 15) * 4.1, T + 170 + Math.floor(i / 15) * 4.3, 3.6, 3.9];
      placements.push(pl(art, i, [x, y, w, h], { rotationDeg: turns[i % turns.length], locked: i % 11 === 3 }));
    }
    const sheets = [sheetOf(0, 300 * MM)];
    await loadNest(arts, items, placements, sheets);
    await dispatch({ type: "setSelection", selection: [placements[9].id, placements[44].id, placements[20].id] });
    await expect.poll(() => stat("decoded")).toBe(4);
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.invalid.length)).toBeGreaterThan(10);
    const differing = await page.$eval(CANVAS, (el, shift) => {
      type Sc = import("../src/canvas/draw").Scene;
      type Pic = import("../src/canvas/images").Picture;
      const canvas = el as HTMLCanvasElement & { tessaranPieces: { scene: Sc; drawPieces: typeof import("../src/canvas/draw").drawPieces } };
      const { scene: sc, drawPieces } = canvas.tessaranPieces;
      const layer = () => {
        const c = document.createElement("canvas");
        c.width = canvas.width;
        c.height = canvas.height;
        const g = c.getContext("2d")!;
        g.setTransform(canvas.width / sc.width, 0, 0, canvas.height / sc.height, shift, shift);
        return g;
      };
      // each piece whole before the next, with save and restore round a turned thumbnail
      const oneByOne = (ctx: CanvasRenderingContext2D) => {
        const unrotated = (w: number, h: number, r: number, aspect: number) => {
          if (r === 0 || r === 180) return { w, h };
          if (r === 90 || r === 270) return { w: h, h: w };
          const rad = (r * Math.PI) / 180;
          const hb = w / (aspect * Math.abs(Math.cos(rad)) + Math.abs(Math.sin(rad)));
          return { w: aspect * hb, h: hb };
        };
        const { scale: s, ox, oy } = sc.view;
        for (const p of sc.placements) {
          const [x, y, w, h] = [ox + p.xUm * s, oy + ((sc.offsets[p.sheetIndex] ?? 0) + p.yUm) * s, p.wUm * s, p.hUm * s];
          const look = sc.items.get(p.itemId);
          const pic: Pic | null = look ? sc.thumb(look.artworkId) : null;
          const r = ((p.rotationDeg % 360) + 360) % 360;
          if (pic && r === 0) ctx.drawImage(pic.image, x, y, w, h);
          else if (pic) {
            const u = unrotated(w, h, r, pic.width / Math.max(1, pic.height));
            ctx.save();
            ctx.translate(x + w / 2, y + h / 2);
            ctx.rotate((r * Math.PI) / 180);
            ctx.drawImage(pic.image, -u.w / 2, -u.h / 2, u.w, u.h);
            ctx.restore();
          } else {
            ctx.fillStyle = "rgba(0, 122, 204, 0.25)";
            ctx.fillRect(x, y, w, h);
          }
          const invalid = sc.invalid.has(p.id);
          const selected = sc.selected.has(p.id);
          ctx.strokeStyle = invalid ? "#ff5555" : p.locked ? "#ffb74d" : selected ? "#007acc" : (look?.color ?? "rgba(0,0,0,0.25)");
          ctx.lineWidth = invalid || selected ? 2.5 : p.locked ? 2 : 1;
          ctx.strokeRect(x, y, w, h);
          if (p.locked && w > 14) {
            ctx.font = "12px sans-serif";
            ctx.fillStyle = "#ffb74d";
            ctx.fillText("🔒", x + 3, y + 14);
          }
        }
      };
      const mine = layer();
      drawPieces(mine, sc, { left: 0, top: 0, right: sc.width, bottom: sc.height });
      const plain = layer();
      oneByOne(plain);
      const a = mine.getImageData(0, 0, canvas.width, canvas.height).data;
      const b = plain.getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) count++;
      return count;
    }, shift);
    expect(differing).toBe(0);
  });

  it("draws a fixed nest with thumbnails, turns, locks, overlaps and customers at twice the pixel ratio (screenshot)", async () => {
    await open(2);
    const arts = [...artworksWithThumbs(3), ...artworksWithThumbs(1, 256, 128, "wide")];
    arts.push(artwork("nothumb"));
    const items = [
      item("art0", { customer: "Ann" }),
      item("art1", { customer: "Bob" }),
      item("art2", { bleedUm: 2 * MM }),
      item("wide0"),
      item("nothumb"),
    ];
    const [L, T] = [margins.left / MM, margins.top / MM];
    const placements = [
      pl("art0", 0, [L, T, 60, 60]),
      pl("art0", 1, [L + 65, T, 60, 60], { rotationDeg: 90 }),
      pl("art1", 0, [L + 130, T, 60, 60], { locked: true }),
      pl("art1", 1, [L + 195, T, 60, 60], { rotationDeg: 45 }),
      pl("art2", 0, [L, T + 70, 80, 40]),
      pl("art2", 1, [L + 60, T + 90, 80, 40]), // overlaps the one before
      pl("wide0", 0, [L + 150, T + 70, 80, 40]),
      pl("wide0", 1, [L + 240, T + 70, 40, 80], { rotationDeg: 270 }),
      pl("nothumb", 0, [L + 300, T, 50, 50]),
    ];
    const sheets = [sheetOf(0, 250 * MM), sheetOf(1, 120 * MM)];
    placements.push(pl("art2", 2, [L, T, 80, 40], { sheetIndex: 1 }));
    await loadNest(arts, items, placements, sheets, { groupBoundariesUm: [185 * MM] });
    await dispatch({ type: "setSelection", selection: [placements[6].id] });
    await expect.poll(() => stat("decoded")).toBe(4);
    // the backing store follows the canvas's box once the page has laid out the selection's
    // status rows (the status bar may wrap to another line and so shorten the canvas)
    const size = () =>
      page.$eval(CANVAS, (el) => {
        const c = el as HTMLCanvasElement;
        return [c.width, c.height, Math.round(c.clientWidth * 2), Math.round(c.clientHeight * 2)];
      });
    await expect.poll(async () => { const [w, h, cw, ch] = await size(); return [w - cw, h - ch]; }).toEqual([0, 0]);
    expect(await page.textContent(".canvas-zoom")).toMatch(/^\d+%$/);
    await page.screenshot({ path: join(SHOTS, "canvas-nest.png") });
    const b = await box();
    await page.screenshot({ path: join(SHOTS, "canvas-nest-corner.png"), clip: { x: b.x, y: b.y, width: 480, height: 300 } });
  });
});

describe("sheet canvas cost (reported)", () => {
  it("one redraw of 2,000 pieces with thumbnails; nothing drawn while idle; each thumbnail decoded once over a pan and a zoom", async () => {
    await open();
    const assetRequests: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/asset?")) assetRequests.push(r.url());
    });
    const arts = artworksWithThumbs(20);
    const cols = Math.floor((preset.widthUm - margins.left - margins.right) / (14 * MM));
    const placements: Placement[] = [];
    for (let i = 0; i < 2000; i++) {
      const art = arts[i % 20].id;
      const n = placements.filter((p) => p.itemId === `item-${art}`).length;
      placements.push(pl(art, n, [margins.left / MM + (i % cols) * 14, margins.top / MM + Math.floor(i / cols) * 14, 12, 12], { rotationDeg: i % 7 === 0 ? 90 : 0 }));
    }
    const rows = Math.ceil(2000 / cols);
    const sheets = [sheetOf(0, margins.top + rows * 14 * MM + margins.bottom)];
    await loadNest(arts, arts.map((x) => item(x.id, { quantity: 100 })), placements, sheets);
    await expect.poll(() => stat("decoded"), { timeout: 15_000 }).toBe(20);
    await page.waitForTimeout(300);

    // each redraw brought about by a change of the selection: the draw alone, and the whole frame
    const drawMs: number[] = [];
    const frameMs: number[] = [];
    for (let i = 0; i < 15; i++) {
      const before = await stat("draws");
      const frame = await page.evaluate(async (id) => {
        const t0 = performance.now();
        window.__tessaranJob!.dispatch({ type: "setSelection", selection: [id] });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - t0;
      }, placements[i * 100].id);
      await expect.poll(() => stat("draws")).toBe(before + 1);
      drawMs.push(await stat("drawMs"));
      frameMs.push(frame);
    }

    // idle: nothing is drawn
    const idleBefore = await stat("draws");
    await page.waitForTimeout(1500);
    const idleAfter = await stat("draws");

    // a pan over empty canvas and a zoom in and out
    const b = await box();
    const drawsBefore = await stat("draws");
    await drag({ x: b.x + 30, y: b.y + b.height / 2 }, { x: b.x + 230, y: b.y + b.height / 2 + 40 }, 20);
    const zoomedMs: number[] = [];
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    for (let i = 0; i < 12; i++) {
      await page.mouse.wheel(0, -100);
      await page.waitForTimeout(30);
      zoomedMs.push(await stat("drawMs"));
    }
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, 100);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(200);
    const drawsAfter = await stat("draws");
    const decoded = await stat("decoded");

    const figures = {
      pieces: placements.length,
      thumbnails: arts.length,
      redrawMs: summary(drawMs),
      frameMs: summary(frameMs),
      zoomedInRedrawMs: summary(zoomedMs.slice(6)),
      idleDraws: idleAfter - idleBefore,
      panZoomDraws: drawsAfter - drawsBefore,
      decodedAfterPanZoom: decoded,
      assetRequests: assetRequests.length,
    };
    writeFileSync(join(SHOTS, "canvas-cost.json"), JSON.stringify(figures, null, 2));
    console.log("sheet canvas cost:", JSON.stringify(figures));
    expect(idleAfter).toBe(idleBefore);
    expect(decoded).toBe(20);
    expect(assetRequests.length).toBe(20);
    expect(drawsAfter).toBeGreaterThan(drawsBefore);
    await page.screenshot({ path: join(SHOTS, "canvas-2000.png") });
  });
});

function summary(xs: number[]) {
  const s = [...xs].sort((p, q) => p - q);
  const r = (v: number) => Math.round(v * 100) / 100;
  return { min: r(s[0]), median: r(s[Math.floor(s.length / 2)]), max: r(s[s.length - 1]) };
}
