// The import roads over the loopback transport with the real back end: files chosen in the
// (scripted) open dialog, PDF pages rendered in the page by pdf.js under the page's policy, the
// physical-size question, an order posted to the order API, and files dropped on the window.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, type CommandBodies, freePort, openWorkspace, type Server, useBrowser } from "./harness";
import { jbig2HalfBlack, MM_PT, pdf } from "./pdf";
import { decodePng, png } from "./png";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let bodies: CommandBodies;
let dir: string;

afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

async function open(settings: object = {}) {
  // the workspace listens for orders from its mounting on; an event sent before the page's event
  // stream is open would reach nobody
  ({ server, page, pageErrors, bodies, dir } = await openWorkspace(browser(), settings, { eventStream: true }));
}

/** The renderer's worker may take seconds to start on a busy machine. */
const SLOW = { timeout: 60_000 };
const TEST_MS = 180_000;

const logs = () => page.evaluate(() => window.__tessaranJob!.state.logs.map((l) => l.message));
const cardNames = () => page.locator(".card-name").allTextContents();
const items = () => page.evaluate(() => window.__tessaranJob!.state.items.map((it) => ({ quantity: it.quantity, customer: it.customer ?? null, artworkId: it.artworkId })));
const artworkNames = () => page.evaluate(() => Object.fromEntries(window.__tessaranJob!.state.artworks.map((a) => [a.id, a.name])));

function file(name: string, bytes: Buffer): string {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}
const red = () => [200, 30, 30, 255] as [number, number, number, number];
/** Two pages: 100 × 50 mm and 80 × 80 mm. */
const twoPages = () => pdf([{ widthPt: 100 * MM_PT, heightPt: 50 * MM_PT }, { widthPt: 80 * MM_PT, heightPt: 80 * MM_PT }]);

async function chooseInDialog(paths: string[]) {
  await page.evaluate((p) => {
    window.__tessaranScriptedDialogs = [p];
  }, paths);
}

describe("import flows", { timeout: TEST_MS }, () => {
  it("a PNG and a two-page PDF from the open dialog: one import_files call, then one import_rendered per page at 300 dpi", async () => {
    await open();
    const art = file("art.png", png(60, 30, red, 300));
    const x = file("x.pdf", twoPages());
    await chooseInDialog([x, art]);
    await page.getByRole("button", { name: "Import files" }).click();
    await expect.poll(cardNames, SLOW).toEqual(["art.png", "x.pdf p1/2", "x.pdf p2/2"]);
    expect(bodies("import_files")).toEqual([{ paths: [art] }]);
    const rendered = bodies("import_rendered");
    expect(rendered.map((b) => [b.name, b.sourcePath, b.sourcePage])).toEqual([["x.pdf p1/2", x, 1], ["x.pdf p2/2", x, 2]]);
    expect(rendered[0].widthMm as number).toBeCloseTo(100, 6);
    expect(rendered[0].heightMm as number).toBeCloseTo(50, 6);
    const first = decodePng(Buffer.from(rendered[0].pngB64 as string, "base64"));
    expect([first.w, first.h]).toEqual([Math.round((100 / 25.4) * 300), Math.round((50 / 25.4) * 300)]);
    expect(first.at(0, 0)[3]).toBe(0); // the page's ground stays transparent
    expect(first.at(first.w >> 1, first.h >> 1)).toEqual([51, 153, 51, 255]);
    const lines = await logs();
    expect(lines).toContain("Imported 1 file(s)");
    expect(lines).toContain("x.pdf: imported 2/2 pages");
    expect(lines.filter((l) => l === "Imported 1 file(s)")).toHaveLength(3); // the PNG, then each page
  });

  it("a file without resolution asks for its size and is imported at the width given", async () => {
    await open();
    const bare = file("bare.png", png(400, 200, red));
    await chooseInDialog([bare]);
    await page.getByRole("button", { name: "Import files" }).click();
    await page.getByText("Physical size required").waitFor();
    await page.getByRole("dialog", { name: "Physical size required" }).getByRole("textbox", { name: "Width (mm)" }).fill("50");
    await page.getByRole("button", { name: "Apply" }).click();
    await expect.poll(cardNames).toEqual(["bare.png"]);
    expect(bodies("import_files")).toEqual([{ paths: [bare] }, { paths: [bare], fallback: { widthMm: 50 } }]);
    const [a] = await page.evaluate(() => window.__tessaranJob!.state.artworks);
    expect([a.physicalWUm, a.physicalHUm]).toEqual([50_000, 25_000]);
  });

  it("an order posted to the order API adds its files with their quantities and customers, each PDF page an item", async () => {
    const port = await freePort();
    await open({ apiPort: port });
    const art = file("logo.png", png(60, 60, red, 300));
    const x = file("x.pdf", twoPages());
    const r = await fetch(`http://127.0.0.1:${port}/order`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ lines: [{ path: art, quantity: 3, customer: "Ann" }, { path: x, quantity: 5, customer: "Bob" }] }),
    });
    expect(r.status).toBe(200);
    await expect.poll(cardNames, SLOW).toEqual(["logo.png", "x.pdf p1/2", "x.pdf p2/2"]);
    const names = await artworkNames();
    const got = (await items()).map((it) => [names[it.artworkId], it.quantity, it.customer]);
    expect(got).toEqual([["logo.png", 3, "Ann"], ["x.pdf p1/2", 5, "Bob"], ["x.pdf p2/2", 5, "Bob"]]);
    const lines = await logs();
    expect(lines).toContain("API order: 2 line(s)");
    expect(lines).toContain("x.pdf: imported 2/2 pages");
  });

  it("files dropped on the window: the overlay while dragging, then only the artwork files are imported", async () => {
    await open();
    const art = file("drop.png", png(30, 30, red, 300));
    const note = file("notes.txt", Buffer.from("not artwork"));
    const fire = (type: string, paths: string[]) =>
      page.evaluate(([t, p]) => window.__tessaranEvent!("drag-drop", { type: t, paths: p, position: { x: 500, y: 400 } }), [type, paths] as const);
    await fire("enter", [note, art]);
    await page.getByText("⤓ Drop files to import").waitFor();
    await fire("leave", []);
    await expect.poll(() => page.getByText("⤓ Drop files to import").count()).toBe(0);
    await fire("enter", [note]);
    await fire("drop", [note]);
    await expect.poll(() => page.getByText("⤓ Drop files to import").count()).toBe(0);
    await fire("over", [note, art]);
    await fire("drop", [note, art]);
    await expect.poll(cardNames).toEqual(["drop.png"]);
    expect(bodies("import_files")).toEqual([{ paths: [art] }]);
  });

  it("pages with a JPEG 2000 and a JBIG2 image render through the renderer's codecs", async () => {
    await open();
    const ppm = Buffer.concat([Buffer.from("P6\n16 16\n255\n", "latin1"), Buffer.from(new Array(256).fill([20, 40, 220]).flat())]);
    writeFileSync(join(dir, "blue.ppm"), ppm);
    execFileSync("opj_compress", ["-i", join(dir, "blue.ppm"), "-o", join(dir, "blue.j2k"), "-n", "2"], { stdio: "ignore" });
    const side = 40 * MM_PT;
    const images = file(
      "codecs.pdf",
      pdf([
        { widthPt: side, heightPt: side, image: { img: { filter: "JPXDecode", width: 16, height: 16, colorSpace: "DeviceRGB", bitsPerComponent: 8, data: readFileSync(join(dir, "blue.j2k")) }, box: [0, 0, side, side] } },
        { widthPt: side, heightPt: side, image: { img: { filter: "JBIG2Decode", width: 16, height: 16, colorSpace: "DeviceGray", bitsPerComponent: 1, data: jbig2HalfBlack() }, box: [0, 0, side, side] } },
      ]),
    );
    const codecs = new Set<string>();
    page.on("request", (r) => {
      const m = /\/pdfjs-codecs\/([^/?]+)$/.exec(r.url());
      if (m) codecs.add(m[1]);
    });
    await chooseInDialog([images]);
    await page.getByRole("button", { name: "Import files" }).click();
    await expect.poll(() => bodies("import_rendered").length, SLOW).toBe(2);
    // the policy lets WebAssembly compile, so the codecs' WebAssembly forms did the decoding
    const compiles = await page.evaluate(() => new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) instanceof WebAssembly.Module);
    expect(compiles).toBe(true);
    expect([...codecs].filter((c) => /^(jbig2|openjpeg)/.test(c)).sort()).toEqual(["jbig2.wasm", "openjpeg.wasm"]);
    const [jpx, jbig2] = bodies("import_rendered").map((b) => decodePng(Buffer.from(b.pngB64 as string, "base64")));
    const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 3);
    expect(near(jpx.at(jpx.w >> 1, jpx.h >> 1), [20, 40, 220, 255])).toBe(true);
    expect(jbig2.at(jbig2.w >> 2, jbig2.h >> 1)).toEqual([0, 0, 0, 255]); // the black left half
    expect(jbig2.at((3 * jbig2.w) >> 2, jbig2.h >> 1)).toEqual([255, 255, 255, 255]);
    // the last page's request is out before its answer and the log line that follows it
    await expect.poll(logs, SLOW).toContain("codecs.pdf: imported 2/2 pages");
  });

  it("a page too large for a canvas at 300 dpi is refused before it is drawn, and the next page follows", async () => {
    await open();
    const big = file("banner.pdf", pdf([{ widthPt: 560 * MM_PT, heightPt: 10_000 * MM_PT }, { widthPt: 50 * MM_PT, heightPt: 50 * MM_PT }]));
    await chooseInDialog([big]);
    await page.getByRole("button", { name: "Import files" }).click();
    await expect.poll(logs, SLOW).toContain("banner.pdf: imported 1/2 pages");
    const lines = await logs();
    expect(lines.find((l) => l.startsWith("Import failed: banner.pdf p1 — "))).toMatch(/page too large to render at 300 dpi: 6614 × 118110 px/);
    expect(bodies("import_rendered").map((b) => b.sourcePage)).toEqual([2]);
    expect(await cardNames()).toEqual(["banner.pdf p2/2"]);
  });
});
