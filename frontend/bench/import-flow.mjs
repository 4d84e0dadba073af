// Import figures of the page in Debian's Chromium against the tessaran executable over the
// loopback transport, each run on a fresh back end and page. A person runs it; it is not a test.
//
//   node frontend/bench/import-flow.mjs [files] [bigRows]   (default 300 and 500; TESSARAN_BIN,
//   CHROMIUM as in e2e; the page's files from frontend/dist)
//
// 1. "Import files" of `files` small PNGs chosen in the browser's picker, and the same files as
//    the rows of an order CSV chosen with them, side by side: the time from the choice to the last
//    item in the job, and for "Import files" the time per file of the first and of the last 100.
// 2. An order CSV of `bigRows` rows chosen with its PNGs: the longest main-thread task and the
//    number over 200 ms (long-task entries), the longest gap between frames, when the progress
//    count is first on screen and whether it rises before the end.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";
import { startBackend } from "./backend.mjs";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const DIST = process.env.TESSARAN_FRONTEND_DIR ?? resolve(import.meta.dirname, "../dist");
const FILES = Number(process.argv[2] ?? 300);
const BIG = Number(process.argv[3] ?? 500);

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
/** A w × h RGBA PNG at 300 dpi whose pixels depend on `seed` (each file its own content). */
function png(w, h, seed) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 4 + 1) + 1 + x * 4;
      raw[o] = (x * 3 + seed) & 255;
      raw[o + 1] = (y * 5 + seed * 7) & 255;
      raw[o + 2] = ((x ^ y) + (seed >> 8)) & 255;
      raw[o + 3] = x < 3 || y < 3 || x >= w - 3 || y >= h - 3 ? 0 : 255;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const phys = Buffer.alloc(9);
  phys.writeUInt32BE(11811, 0);
  phys.writeUInt32BE(11811, 4);
  phys[8] = 1;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("pHYs", phys),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

function files(dir, n, prefix) {
  const paths = [];
  for (let i = 0; i < n; i++) {
    const p = join(dir, `${prefix}${String(i).padStart(4, "0")}.png`);
    writeFileSync(p, png(80 + (i % 7) * 4, 60 + (i % 5) * 4, i + prefix.length * 1000));
    paths.push(p);
  }
  return paths;
}

/** Runs in the page before its scripts: long tasks, frame gaps, item counts and the progress text over time. */
function watch() {
  const w = window;
  w.__tessaranTestHooks = true;
  w.__bench = { longTasks: [], maxGap: 0, counts: [], progress: [], measuring: false };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (w.__bench.measuring) w.__bench.longTasks.push([e.startTime, e.duration]);
  }).observe({ type: "longtask", buffered: false });
  let last = 0;
  const frame = (t) => {
    if (w.__bench.measuring && last > 0) w.__bench.maxGap = Math.max(w.__bench.maxGap, t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let seen = -1;
  let text = null;
  setInterval(() => {
    if (!w.__bench.measuring) return;
    const n = w.__tessaranJob?.state.items.length ?? 0;
    if (n !== seen) w.__bench.counts.push([performance.now(), (seen = n)]);
    const p = document.querySelector(".import-progress")?.textContent ?? null;
    if (p !== text) w.__bench.progress.push([performance.now(), (text = p)]);
  }, 20);
}

async function run(browser, what, choose) {
  const server = await startBackend({ frontendDir: DIST, settings: { eulaAccepted: true, onboarded: true } });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  try {
    await page.addInitScript(watch);
    await page.goto(server.url);
    await page.waitForFunction(() => window.__tessaranJob !== undefined);
    await page.getByRole("button", { name: "Import files" }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", what.button).click();
    const picker = await chooser;
    const t0 = await page.evaluate(() => {
      window.__bench.measuring = true;
      return performance.now();
    });
    await picker.setFiles(choose);
    await page.waitForFunction((n) => window.__tessaranJob.state.items.length >= n, what.items, { timeout: 600_000, polling: 100 });
    await page.waitForFunction(() => !document.querySelector(".import-progress"), null, { timeout: 600_000 });
    const b = await page.evaluate(() => {
      window.__bench.measuring = false;
      return window.__bench;
    });
    return { t0, ...b };
  } finally {
    await page.close();
    await server.stop();
  }
}

const at = (b, n) => b.counts.find(([, c]) => c >= n)?.[0];
const s = (ms) => (ms / 1000).toFixed(2);

const dir = mkdtempSync(join(tmpdir(), "tq-import-bench-"));
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
try {
  const small = files(dir, FILES, "f");
  const csv = join(dir, "order.csv");
  writeFileSync(csv, "file;quantity;customer\n" + small.map((p, i) => `${p.split("/").pop()};${1 + (i % 3)};C${i % 9}\n`).join(""));
  const plain = await run(browser, { button: { name: "Import files" }, items: FILES }, small);
  const order = await run(browser, { button: { name: "CSV", exact: true }, items: FILES }, [csv, ...small]);
  const end = (b) => at(b, FILES) - b.t0;
  const first = (at(plain, 100) - plain.t0) / 100;
  const last = (at(plain, FILES) - at(plain, FILES - 100)) / 100;
  console.log(`import files of ${FILES} PNGs: ${s(end(plain))} s; order CSV of the same: ${s(end(order))} s; ratio ${(end(plain) / end(order)).toFixed(2)}`);
  console.log(`  per file: first 100 ${first.toFixed(1)} ms, last 100 ${last.toFixed(1)} ms, ratio ${(last / first).toFixed(2)}`);

  const many = files(dir, BIG, "big");
  const bigCsv = join(dir, "big.csv");
  writeFileSync(bigCsv, "file;quantity;customer\n" + many.map((p, i) => `${p.split("/").pop()};${1 + (i % 4)};K${i % 11}\n`).join(""));
  const big = await run(browser, { button: { name: "CSV", exact: true }, items: BIG }, [bigCsv, ...many]);
  const shown = big.progress.find(([, t]) => t !== null);
  const counts = big.progress.filter(([, t]) => t !== null).map(([, t]) => t);
  const rose = new Set(counts).size > 2;
  const longest = big.longTasks.reduce((x, y) => (y[1] > x[1] ? y : x), [0, 0]);
  const itemsAt = (t) => [...big.counts].reverse().find(([when]) => when <= t)?.[1] ?? 0;
  console.log(`order CSV of ${BIG} rows with its PNGs: ${s(at(big, BIG) - big.t0)} s; longest task ${longest[1].toFixed(0)} ms ` +
    `(at ${s(longest[0] - big.t0)} s, ${itemsAt(longest[0])} items then), ${big.longTasks.filter(([, d]) => d > 200).length} over 200 ms, ` +
    `${big.longTasks.filter(([, d]) => d > 50).length} over 50 ms; longest frame gap ${big.maxGap.toFixed(0)} ms`);
  console.log(`  progress on screen after ${shown ? (shown[0] - big.t0).toFixed(0) : "—"} ms ("${shown?.[1]}"), ` +
    `${new Set(counts).size} distinct counts, rising before the end: ${rose}; last "${counts[counts.length - 1]}"`);
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
