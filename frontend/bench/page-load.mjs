// Page-load figures of the built-in page over the loopback transport: the tessaran executable
// serves its embedded front end (no --frontend-dir) on 127.0.0.1, and Debian's Chromium loads it
// until the first dialog (the terms, on a first start) shows. A person runs it; it is not a test.
//
//   node frontend/bench/page-load.mjs [runs]      (default 10; TESSARAN_BIN, CHROMIUM as in e2e)
//
// With TESSARAN_FRONTEND_DIR set the back end serves that folder instead (--frontend-dir: its
// files are read and compressed by the HTTP library on every request), for a comparison on the
// same machine at the same load.
// For each run a fresh back end and browser context: the first load (empty cache) and a reload
// (hashed assets from the cache). Printed per kind of load: time to the dialog, on the page's own
// clock (from the start of the navigation to the end of the frame that first shows the dialog)
// and as the test driver sees it (which adds the driver's own polling and script), the slowest
// asset's answer (request start to the end of its body, from the resource timing) and the bytes
// on the wire, as min / median / max over the runs. Goals: the dialog within 400 ms, no asset
// over 20 ms. The same figures for the window's own scheme (WebKitGTK under Xvfb):
// build/bench/window_page_load/window_page_load_bench.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";
import { startBackend } from "./backend.mjs";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const RUNS = Number(process.argv[2] ?? 10);
const DIALOG = "Terms and Conditions of Use (EULA)";

const PAINTED = "tessaran-bench: dialog painted at ";

/**
 * Runs in the page before its own scripts: tells the console the page's clock at the end of the
 * frame in which the dialog's text is first in the document. The driver only listens, so it puts
 * no script of its own on the page's main thread before then.
 */
function noteTheDialog([text, painted]) {
  const watch = new MutationObserver(() => {
    if (!document.body?.textContent?.includes(text)) return;
    watch.disconnect();
    requestAnimationFrame(() => setTimeout(() => console.log(painted + performance.now())));
  });
  watch.observe(document, { childList: true, subtree: true, characterData: true });
}

/** One load: ms to the dialog, the slowest asset answer in ms with its name, bytes transferred. */
async function load(page, go) {
  const painted = new Promise((ok) => {
    const heard = (m) => {
      if (!m.text().startsWith(PAINTED)) return;
      page.off("console", heard);
      ok(Number(m.text().slice(PAINTED.length)));
    };
    page.on("console", heard);
  });
  const t0 = Date.now();
  await go();
  const toDialog = Math.round(await painted);
  const seen = Date.now() - t0;
  await page.getByText(DIALOG).waitFor(); // the dialog it saw is the terms
  const entries = await page.evaluate(() =>
    performance.getEntriesByType("resource").concat(performance.getEntriesByType("navigation")).map((e) => ({
      name: e.name, ms: e.responseEnd - e.requestStart, bytes: e.transferSize,
    })));
  const pageAssets = entries.filter((e) => !e.name.includes("/ipc/") && !e.name.includes("/events"));
  const slowest = pageAssets.reduce((a, b) => (b.ms > a.ms ? b : a), { name: "", ms: 0 });
  const bytes = pageAssets.reduce((n, e) => n + e.bytes, 0);
  return { toDialog, seen, slowest: slowest.ms, slowestName: slowest.name.replace(/^.*\//, "").replace(/\?.*$/, ""), bytes,
    urls: pageAssets.map((e) => e.name) };
}

/**
 * The server's own answer to the files of a load: the same requests from curl, all at once and each
 * on a connection of its own, with the browser's Accept-Encoding; the slowest one's time from its
 * start to its last byte, in ms. The browser's figure adds its own work between the socket and the
 * page (decompressing, decoding and parsing the scripts as they stream in).
 */
async function serverAnswer(urls) {
  const args = ["-sS", "--no-progress-meter", "--parallel", "--parallel-immediate", "--parallel-max", String(urls.length), "-H", "Accept-Encoding: gzip, deflate, br, zstd",
    "-w", "%{http_code} %{time_total}\\n", ...urls.flatMap((u) => ["-o", "/dev/null", u])];
  const out = await new Promise((ok, fail) => {
    const curl = spawn("curl", args, { stdio: ["ignore", "pipe", "inherit"] });
    let text = "";
    curl.stdout.on("data", (d) => (text += d));
    curl.on("error", fail);
    curl.on("exit", (code) => (code === 0 ? ok(text) : fail(new Error(`curl ended with ${code}`))));
  });
  const answers = out.trim().split("\n").map((l) => l.split(" "));
  if (answers.length !== urls.length || answers.some(([status]) => Number(status) >= 400)) throw new Error(`unexpected answers: ${out}`);
  return Math.max(...answers.map(([, s]) => Number(s) * 1000));
}

function spread(values) {
  const s = [...values].sort((a, b) => a - b);
  const f = (x) => (Number.isInteger(x) ? String(x) : x.toFixed(1));
  return `${f(s[0])} / ${f(s[Math.floor(s.length / 2)])} / ${f(s[s.length - 1])}`;
}

const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
const first = [];
const reload = [];
const answers = [];
for (let i = 0; i < RUNS; i++) {
  const server = await startBackend({ frontendDir: process.env.TESSARAN_FRONTEND_DIR });
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(noteTheDialog, [DIALOG, PAINTED]);
  const page = await context.newPage();
  first.push(await load(page, () => page.goto(server.url)));
  reload.push(await load(page, () => page.reload()));
  await context.close();
  answers.push(await serverAnswer(first.at(-1).urls));
  await server.stop();
}
await browser.close();

for (const [kind, runs] of [["first load", first], ["reload", reload]]) {
  const names = [...new Set(runs.map((r) => r.slowestName))].join(", ");
  console.log(`${kind} (${RUNS} runs, min / median / max):`);
  console.log(`  to the first dialog   ${spread(runs.map((r) => r.toDialog))} ms   (goal <= 400; painted, on the page's clock)`);
  console.log(`  as the driver hears it ${spread(runs.map((r) => r.seen))} ms`);
  console.log(`  slowest asset answer  ${spread(runs.map((r) => r.slowest))} ms   (goal <= 20; ${names})`);
  console.log(`  bytes on the wire     ${spread(runs.map((r) => r.bytes))}`);
}
console.log(`the server's answer, the first load's files from curl, all at once (${RUNS} runs):`);
console.log(`  slowest file          ${spread(answers)} ms`);
