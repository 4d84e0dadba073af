// The Hotfolders tab against the real watcher: a folder set up in the page, a PDF dropped into it
// rendered by the page's PDF renderer, exported by the back end and moved into "done"; a file that
// is no PDF moved into "failed" with the renderer's error.
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, command, startServer, type Server, SHOTS, useBrowser } from "./harness";
import { MM_PT, pdf as pdfFile } from "./pdf";

const pages = (...mm: [number, number][]) => pdfFile(mm.map(([w, h]) => ({ widthPt: w * MM_PT, heightPt: h * MM_PT })));

const browser = useBrowser();
let server: Server;
let page: Page;
let answers: { path: string; pages: { pngB64: string; widthMm: number; heightMm: number }[]; error: string | null }[];

beforeEach(async () => {
  server = await startServer();
  page = await browser().newPage({ viewport: { width: 1400, height: 900 } });
  answers = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/ipc/hotfolder_process_pdf")) answers.push(JSON.parse(r.postData() ?? "{}"));
  });
});
afterEach(async () => closeAll(page, server));

const pngSize = (b64: string) => {
  const b = Buffer.from(b64, "base64");
  return { png: b.subarray(1, 4).toString("latin1"), w: b.readUInt32BE(16), h: b.readUInt32BE(20) };
};

describe("hot folders", () => {
  it("the page renders an announced PDF at 300 DPI and answers once; a path already queued is not rendered twice", async () => {
    const pdf = join(server.home, "three.pdf");
    writeFileSync(pdf, pages([50, 20], [20, 50], [30, 30]));
    await command(server, "save_settings", { settings: { eulaAccepted: true, onboarded: true } });
    await page.goto(server.url);
    await page.getByRole("tab", { name: "Hotfolders" }).waitFor();
    // the announcement as the watcher sends it; the second one of the same path is dropped
    await page.evaluate((path) => {
      window.__tessaranEvent!("hotfolder-pdf", { hfId: "nowhere", path });
      window.__tessaranEvent!("hotfolder-pdf", { hfId: "nowhere", path });
    }, pdf);
    // no folder "nowhere" exists, so the answer is refused and the refusal is answered as the error
    await expect.poll(() => answers.length, { timeout: 20_000 }).toBe(2);
    await page.waitForTimeout(300);
    expect(answers).toHaveLength(2);
    expect(answers[0].error).toBeNull();
    expect(answers[0].pages.map((p) => pngSize(p.pngB64))).toEqual([
      { png: "PNG", w: 591, h: 236 },
      { png: "PNG", w: 236, h: 591 },
      { png: "PNG", w: 354, h: 354 },
    ]);
    expect(answers[0].pages[0].widthMm).toBeCloseTo(50, 1);
    expect(answers[1]).toMatchObject({ path: pdf, pages: [] });
    expect(answers[1].error).toBeTruthy();
  });

  it("a PDF dropped into an active folder is rendered by the page, exported and moved to done", async () => {
    const watch = join(server.home, "in");
    const out = join(server.home, "out");
    mkdirSync(watch);
    mkdirSync(out);
    await command(server, "save_settings", { settings: { eulaAccepted: true, onboarded: true } });
    await page.goto(server.url);
    await page.getByRole("tab", { name: "Hotfolders" }).click();
    await page.getByText("＋ Add hotfolder").click();
    const card = page.locator(".hotfolder-card").first();
    await card.waitFor();
    expect(await card.getByLabel("Active").isDisabled()).toBe(true);
    await page.evaluate((a) => void (window.__tessaranScriptedDialogs = a), [[watch], [out]]);
    await card.getByText("Choose watch folder").click();
    await card.getByText(watch).waitFor();
    await card.getByText("Choose output folder").click();
    await card.getByText(out).waitFor();
    await card.getByLabel("Name").fill("Badges");
    await card.getByLabel("Active").check();
    const stored = await command<{ name: string; watchDir: string; outDir: string; enabled: boolean }[]>(server, "list_hotfolders");
    expect(stored).toMatchObject([{ name: "Badges", watchDir: watch, outDir: out, enabled: true }]);

    writeFileSync(join(watch, "badge_x2.pdf"), pages([100, 50], [60, 60]));
    writeFileSync(join(watch, "broken.pdf"), "this is no PDF at all");
    // Copied whole a while ago: a file written moments before it fails is taken for a copy still
    // under way and left for a later pass rather than failed.
    const copiedAt = new Date(Date.now() - 5 * 60_000);
    utimesSync(join(watch, "broken.pdf"), copiedAt, copiedAt);

    await expect.poll(() => existsSync(join(watch, "done", "badge_x2.pdf")), { timeout: 40_000, interval: 250 }).toBe(true);
    await expect.poll(() => existsSync(join(watch, "failed", "broken.pdf")), { timeout: 20_000, interval: 250 }).toBe(true);

    const good = answers.find((a) => a.path.endsWith("badge_x2.pdf"))!;
    expect(good.error).toBeNull();
    expect(good.pages).toHaveLength(2);
    expect(good.pages.map((p) => [Math.round(p.widthMm), Math.round(p.heightMm)])).toEqual([[100, 50], [60, 60]]);
    // 300 DPI: 100 mm is 1181 pixels
    expect(pngSize(good.pages[0].pngB64)).toEqual({ png: "PNG", w: 1181, h: 591 });
    const bad = answers.find((a) => a.path.endsWith("broken.pdf"))!;
    expect(bad.pages).toEqual([]);
    expect(bad.error).toBeTruthy();

    expect(readdirSync(out).some((f) => f.endsWith(".pdf"))).toBe(true);
    const activity = page.locator(".hotfolder-log");
    await expect.poll(() => activity.textContent()).toMatch(/\[Badges\] .*badge_x2\.pdf → \d+ file\(s\)/);
    await expect.poll(() => activity.textContent()).toContain(`[Badges] ERROR ${join(watch, "broken.pdf")}: ${bad.error}`);
    await page.screenshot({ path: join(SHOTS, "hotfolders.png") });
  }, 90_000);
});
