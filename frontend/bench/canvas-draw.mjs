// Frame cost of the sheet canvas with many pieces: the tessaran executable serves the built page
// (frontend/dist, `npm run build` first) on 127.0.0.1, Debian's Chromium opens it, and a fixed
// nest of 2,000, 5,000 and 10,000 pieces (12 × 12 mm on a 560 mm roll, twenty thumbnails, one in
// seven turned) is put into the job store through the page's test hook. A person runs it; it is
// not a test.
//
//   node frontend/bench/canvas-draw.mjs [frames]      (default 12 of each kind; TESSARAN_BIN, CHROMIUM as in e2e)
//
// For each size, frames of three kinds: a change of the selection (in the fitted view, where every
// piece shows), a pan by the pointer, and wheel zooms about the middle (six steps in, six back
// out; a zoom step's figure is its longest pass until the picture is exact again, and its frame the
// time to that). Per frame the canvas's own figure of its drawing pass (data-draw-ms: the script's part)
// and the frame's whole time in the page (from its cause to the animation frame after the one
// that drew, the browser's drawing of the canvas included; headless Chromium may still pace its
// frames, which puts a floor of about two frame periods under it, and a change of the selection
// also renders the rest of the page); min / median / max in ms. Goals: a pass within 33 ms at
// 10,000 pieces and within 16 ms at 2,000.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { startBackend } from "./backend.mjs";

const DIST = process.env.TESSARAN_FRONTEND_DIR ?? resolve(import.meta.dirname, "..", "dist");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const FRAMES = Number(process.argv[2] ?? 12);
/** With TESSARAN_CANVAS_SHOTS set, the canvas as each kind of frame left it is kept there as PNG files (to compare two builds). */
const SHOTS = process.env.TESSARAN_CANVAS_SHOTS;
/** With TESSARAN_CANVAS_CALLS set, the 2D context calls of the first frame at a new zoom level are counted by name and printed. */
const CALLS = Boolean(process.env.TESSARAN_CANVAS_CALLS);
const SIZES = [2000, 5000, 10000];
const CANVAS = "canvas.sheet-canvas-surface";
const MM = 1000;
const THUMBS = 20;
const MARGIN = 5 * MM;
const ROLL_WIDTH = 560 * MM;

/** Twenty 256 px thumbnails of different hues, drawn by the browser and kept in the cache's thumbs folder. */
async function writeThumbs(page, dir) {
  mkdirSync(dir, { recursive: true });
  const pngs = await page.evaluate((count) => Array.from({ length: count }, (_, i) => {
    const c = document.createElement("canvas");
    c.width = 256;
    c.height = 256;
    const g = c.getContext("2d");
    g.fillStyle = `hsl(${(i * 47) % 360}, 70%, 55%)`;
    g.beginPath();
    g.arc(128, 128, 120, 0, 2 * Math.PI);
    g.fill();
    g.fillStyle = "#fff";
    g.fillRect(80, 80, 96, 40);
    return c.toDataURL("image/png").slice("data:image/png;base64,".length);
  }), THUMBS);
  return pngs.map((b64, i) => {
    const path = join(dir, `art${i}.png`);
    writeFileSync(path, Buffer.from(b64, "base64"));
    return path;
  });
}

function artwork(id, thumbPath) {
  return { id, name: `${id}.png`, sourceType: "png", originalWPx: 256, originalHPx: 256, dpiX: 300, dpiY: 300,
    physicalWUm: 21675, physicalHUm: 21675, transparentBoundsUm: null, hasAlpha: true, thumbPath,
    sourceHash: `hash-${id}`, embeddedAssetPath: null, sourcePage: null, colorMode: "rgb", isVector: false, pdfBleedUm: null };
}

function item(art) {
  return { id: `item-${art}`, artworkId: art, quantity: 1, allowRotate: true, locked: false, label: null, customer: null,
    scaleMode: "fitPhysical", targetWUm: null, targetHUm: null, bleedUm: 0 };
}

/** The job of `count` pieces: a grid at a 14 mm pitch on one roll sheet as long as it needs. */
function job(count, thumbPaths) {
  const arts = thumbPaths.map((p, i) => artwork(`art${i}`, p));
  const cols = Math.floor((ROLL_WIDTH - 2 * MARGIN) / (14 * MM));
  const perItem = new Map();
  const placements = [];
  for (let i = 0; i < count; i++) {
    const art = arts[i % arts.length].id;
    const n = perItem.get(art) ?? 0;
    perItem.set(art, n + 1);
    placements.push({ id: `pl-item-${art}-${n}`, itemId: `item-${art}`, instanceIndex: n, sheetIndex: 0,
      xUm: MARGIN + (i % cols) * 14 * MM, yUm: MARGIN + Math.floor(i / cols) * 14 * MM, wUm: 12 * MM, hUm: 12 * MM,
      rotationDeg: i % 7 === 0 ? 90 : 0, locked: false });
  }
  const heightUm = 2 * MARGIN + Math.ceil(count / cols) * 14 * MM;
  const margins = { top: MARGIN, right: MARGIN, bottom: MARGIN, left: MARGIN };
  return {
    params: { widthUm: ROLL_WIDTH, heightUm, marginsUm: margins, roll: true, trimSegments: false },
    artworks: arts,
    items: arts.map((a) => item(a.id)),
    nest: { placements, sheets: [{ widthUm: ROLL_WIDTH, heightUm }], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] },
  };
}

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const f = (x) => x.toFixed(1);
  return `${f(v[0])} / ${f(v[Math.floor(v.length / 2)])} / ${f(v[v.length - 1])}`;
}

async function measure(browser, server, thumbPaths, count) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.addInitScript(() => { window.__tessaranTestHooks = true; });
  if (CALLS) {
    await page.addInitScript(() => {
      const calls = (window.__canvasCalls = {});
      window.__canvasCounting = false;
      for (const proto of [CanvasRenderingContext2D.prototype, Path2D.prototype]) {
        const prefix = proto === Path2D.prototype ? "Path2D." : "";
        for (const name of Object.getOwnPropertyNames(proto)) {
          const d = Object.getOwnPropertyDescriptor(proto, name);
          if (typeof d.value === "function" && name !== "constructor") {
            const f = d.value;
            proto[name] = function (...a) {
              if (window.__canvasCounting) calls[prefix + name] = (calls[prefix + name] ?? 0) + 1;
              return f.apply(this, a);
            };
          } else if (d.set) {
            const set = d.set;
            Object.defineProperty(proto, name, { ...d, set(v) {
              if (window.__canvasCounting) calls[prefix + name + "="] = (calls[prefix + name + "="] ?? 0) + 1;
              set.call(this, v);
            } });
          }
        }
      }
    });
  }
  // The workspace would re-nest the loaded job; refused here, the fixed nest stays as it is.
  await page.route(/\/ipc\/optimize(_[a-z_]+)?$/, (route) =>
    route.fulfill({ status: 422, contentType: "application/json", body: JSON.stringify("nesting held by the bench") }));
  await page.goto(server.url);
  await page.waitForSelector(CANVAS);
  await page.waitForFunction(() => window.__tessaranJob !== undefined);
  const j = job(count, thumbPaths);
  await page.evaluate((j) => {
    window.__tessaranJob.dispatch({ type: "setSheetParams", params: j.params });
    window.__tessaranJob.dispatch({ type: "loadJob", artworks: j.artworks, items: j.items, nest: j.nest });
  }, j);
  await page.waitForFunction(([sel, n]) => Number(document.querySelector(sel)?.dataset.decoded ?? 0) >= n, [CANVAS, THUMBS], { timeout: 30_000 });
  await page.waitForTimeout(500);

  const b = await page.locator(CANVAS).boundingBox();
  // In the page, so that no round trip to the driver comes between a frame's cause and its end.
  const frames = await page.evaluate(async ({ sel, ids, count, box }) => {
    const canvas = document.querySelector(sel);
    const animationFrame = () => new Promise((r) => requestAnimationFrame(r));
    const settled = async () => {
      await animationFrame();
      await animationFrame();
    };
    // From the cause to the animation frame after the one that drew.
    const one = async (cause) => {
      const drawn = Number(canvas.dataset.draws);
      const t0 = performance.now();
      cause();
      for (let k = 0; k < 50 && Number(canvas.dataset.draws) === drawn; k++) await animationFrame();
      await animationFrame();
      const frameMs = performance.now() - t0;
      if (Number(canvas.dataset.draws) !== drawn + 1) throw new Error("not one drawing pass for one cause");
      return { drawMs: Number(canvas.dataset.drawMs), frameMs };
    };
    // A zoom step to a new level draws its layer in slices over several frames: every pass from the
    // cause until the picture is exact again (data-pending 0), and the frame time to that.
    const toRest = async (cause) => {
      const passes = [];
      const watch = new MutationObserver(() => passes.push(Number(canvas.dataset.drawMs)));
      watch.observe(canvas, { attributes: true, attributeFilter: ["data-draws"] });
      const drawn = Number(canvas.dataset.draws);
      const t0 = performance.now();
      cause();
      for (let k = 0; k < 500 && (Number(canvas.dataset.draws) === drawn || canvas.dataset.pending !== "0"); k++) await animationFrame();
      await animationFrame();
      const frameMs = performance.now() - t0;
      watch.disconnect();
      if (canvas.dataset.pending !== "0") throw new Error("the zoomed picture never came to rest");
      return { drawMs: Math.max(...passes), frameMs, passes: passes.length };
    };
    const pointer = (type, x, y) =>
      canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1 }));
    const out = { selection: [], pan: [], zoom: [], pictures: {}, calls: null };
    if (window.__canvasCalls) {
      // the first frame at a zoom level not shown yet: every piece drawn
      window.__canvasCounting = true;
      await one(() => window.__tessaranJob.dispatch({ type: "setAllowRotate", itemId: "item-art0", allowRotate: false }));
      window.__canvasCounting = false;
      out.calls = { ...window.__canvasCalls };
    }
    for (let i = 0; i < count; i++) {
      out.selection.push(await one(() => window.__tessaranJob.dispatch({ type: "setSelection", selection: [ids[(i * 97) % ids.length]] })));
    }
    out.pictures.selection = canvas.toDataURL();
    // A pan: pressed beside the drawing (no piece there), moved a few pixels a frame.
    const x = box.x + 40;
    const y = box.y + box.height / 2;
    await one(() => {
      window.__tessaranJob.dispatch({ type: "setSelection", selection: [] });
      pointer("pointerdown", x, y);
    });
    for (let i = 1; i <= count; i++) out.pan.push(await one(() => pointer("pointermove", x + 7 * i, y + 3 * i)));
    pointer("pointerup", x + 7 * count, y + 3 * count);
    await settled();
    out.pictures.pan = canvas.toDataURL();
    // Wheel zooms about the middle: in, then out again over the same steps.
    for (let i = 0; i < count; i++) {
      out.zoom.push(await toRest(() => canvas.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true,
        clientX: box.x + box.width / 2, clientY: box.y + box.height / 2, deltaY: i < count / 2 ? -100 : 100 }))));
      if (i === Math.floor(count / 2) - 1) out.pictures.zoomedIn = canvas.toDataURL();
    }
    out.pictures.zoom = canvas.toDataURL();
    return out;
  }, { sel: CANVAS, ids: j.nest.placements.map((p) => p.id), count: FRAMES, box: b });
  await page.close();
  return frames;
}

const server = await startBackend({ frontendDir: DIST, settings: { eulaAccepted: true, onboarded: true } });
// Frames as fast as the browser lets them be made, not at a display's rate.
const args = ["--disable-frame-rate-limit", "--disable-gpu-vsync", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])];
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
try {
  const setup = await browser.newPage();
  const thumbPaths = await writeThumbs(setup, join(server.cacheDir, "thumbs"));
  await setup.close();
  console.log(`sheet canvas: ms per drawing pass and per frame (min / median / max of ${FRAMES})`);
  for (const count of SIZES) {
    const r = await measure(browser, server, thumbPaths, count);
    if (SHOTS) {
      for (const [kind, url] of Object.entries(r.pictures)) {
        writeFileSync(join(SHOTS, `canvas-${count}-${kind}.png`), Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
      }
    }
    if (r.calls) {
      const total = Object.values(r.calls).reduce((a, b) => a + b, 0);
      const list = Object.entries(r.calls).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v}`).join(", ");
      console.log(`${String(count).padStart(6)} pieces  calls of a full pass: ${total} (${(total / count).toFixed(2)} a piece): ${list}`);
    }
    for (const kind of ["selection", "pan", "zoom"]) {
      console.log(`${String(count).padStart(6)} pieces  ${kind.padEnd(9)}  pass ${summary(r[kind].map((f) => f.drawMs))}  frame ${summary(r[kind].map((f) => f.frameMs))}`);
    }
    console.log(`${String(count).padStart(6)} pieces  zoom: the longest pass of each step until the picture is exact (above), frame = the step until then; passes a step ${summary(r.zoom.map((f) => f.passes))}`);
  }
} finally {
  await browser.close();
  await server.stop();
}
