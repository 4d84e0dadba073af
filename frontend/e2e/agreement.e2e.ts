// What the operator reads agrees with what is written, over the loopback transport with the real
// back end: the prices follow the settings at once (status bar, quote, report, history) and are
// written with the language's decimal sign on screen, the material comparison prices the material
// alone, the quote opens in a tab of the browser, one action is one undo step and no change no
// step, an applied material suggestion gives the sheets it promised, and the report of a job whose
// name fills the file system's limit is written. Needs pdftotext (poppler-utils).
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, exportThroughDialog, openWorkspace, type Server, useBrowser } from "./harness";
import { MM_PT, pdf } from "./pdf";
import { png } from "./png";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let dir: string;

afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

async function open(settings: object = {}) {
  ({ server, page, pageErrors, dir } = await openWorkspace(browser(), settings));
}

const TEST_MS = 180_000;
const SLOW = { timeout: 60_000 };

function file(name: string, bytes: Buffer): string {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}
const red = () => [200, 30, 30, 255] as [number, number, number, number];

/** The next open/save dialogs of the page answer these, in order. */
async function scriptDialogs(...answers: unknown[]) {
  await page.evaluate((a) => {
    window.__tessaranScriptedDialogs = a;
  }, answers);
}

const job = () => page.evaluate(() => {
  const s = window.__tessaranJob!.state;
  return { items: s.items.length, past: s.past.length, open: !s.laidOut, placements: s.nest?.placements.length ?? 0, sheets: s.nest?.sheets.length ?? 0 };
});

/** Imports files through the open dialog and waits until the job has `items` items, nested. */
async function importFiles(paths: string[], items: number) {
  await scriptDialogs(paths);
  await page.getByRole("button", { name: "Import files" }).click();
  await expect.poll(async () => {
    const j = await job();
    return j.items === items && j.placements > 0 && !j.open;
  }, SLOW).toBe(true);
}

/** The money figures of a text, in order ("12.34 EUR → 20.00 EUR" gives [12.34, 20]). */
const figures = (text: string) => [...text.matchAll(/(\d+\.\d{2}) EUR/g)].map((m) => Number(m[1]));

function csvValues(path: string): Record<string, number> {
  const rows = readFileSync(path, "utf8").split("\n").slice(1).filter((l) => l.trim() !== "");
  return Object.fromEntries(rows.map((r) => r.split(",")).map(([k, v]) => [k, Number(v)]));
}

const naming = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../tests/fixtures/naming_cases.json"), "utf8")) as {
  reports: { name: string; preset: string; sent: string; written: string }[];
};

describe("what the operator reads agrees", { timeout: TEST_MS }, () => {
  it("a film price changed in the settings: the status bar, the quote, the report and the history follow at once", async () => {
    await open({ filmMinorPerSqm: 100, markupBp: 10_000 });
    await importFiles([file("a.png", png(600, 300, red, 300)), file("b.png", png(300, 300, red, 300))], 2);
    const cost = page.locator(".status-cost");
    await cost.waitFor();
    const before = figures((await cost.textContent()) ?? "");

    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator("#set-film").fill("250");
    await page.keyboard.press("Escape");
    const quote = join(dir, "quote.pdf");
    await scriptDialogs(quote);
    await page.getByRole("button", { name: "Save quote" }).click(); // at once, no wait for the status bar
    await expect.poll(() => existsSync(quote)).toBe(true);

    const out = join(dir, "out");
    await exportThroughDialog(page, out, "Prices", () => scriptDialogs([out]), 60_000);
    const report = readdirSync(out).find((f) => f.endsWith("_report.csv"))!;
    const csv = csvValues(join(out, report));
    const shown = figures((await cost.textContent()) ?? "");
    expect(shown).not.toEqual(before);
    expect(shown).toEqual([csv.TOTAL_COST, csv.SUGGESTED_PRICE]);

    const text = execFileSync("pdftotext", ["-layout", quote, "-"]).toString();
    const line = (label: string) => figures(text.split("\n").find((l) => l.includes(label)) ?? "");
    expect(line("Material + consumables")).toEqual([csv.TOTAL_COST]);
    expect(line("TOTAL")).toEqual([csv.SUGGESTED_PRICE]);

    const historyFile = join(server.dataDir, "history.json");
    await expect.poll(() => existsSync(historyFile)).toBe(true);
    const history = JSON.parse(readFileSync(historyFile, "utf8")) as { materialCost: number }[];
    expect(history.map((h) => h.materialCost)).toEqual([Math.round(csv.TOTAL_COST * 100)]);
  });

  it("in German the status bar and the Best rows write amounts with the decimal comma; a row prices the material alone", async () => {
    await open({ filmMinorPerSqm: 100, markupBp: 10_000 });
    await importFiles([file("a.png", png(600, 300, red, 300))], 1);
    const cost = page.locator(".status-cost");
    await cost.waitFor();
    const english = figures((await cost.textContent()) ?? "");
    expect(english[0]).toBeGreaterThan(0); // the film alone costs something

    await page.getByRole("button", { name: "Settings" }).click();
    await page.selectOption("#set-language", "de");
    await page.getByText("Einstellungen").waitFor();
    await page.keyboard.press("Escape");
    const comma = (text: string) => [...text.matchAll(/(\d+),(\d{2}) EUR/g)].map((m) => Number(`${m[1]}.${m[2]}`));
    await expect.poll(async () => comma((await cost.textContent()) ?? "")).toEqual(english);
    expect(await cost.getAttribute("title")).toMatch(/^Material 0,00 · Tinte \d+,\d{2} \(C\d+,\d M/);

    await page.getByRole("button", { name: "Beste", exact: true }).click();
    const rows = page.locator(".suggestion").filter({ hasText: / — / });
    await rows.first().waitFor(SLOW);
    // the built-in materials carry no price of their own: film, ink and glue are not in a row
    for (const row of await rows.allTextContents()) expect(row).toMatch(/ — 0,00 EUR · \d+ B[oö]gen · \d+%$/);
  });

  it("View quote opens the quote PDF in a tab of the browser, served by the transport", async () => {
    await open();
    await importFiles([file("a.png", png(300, 300, red, 300))], 1);
    const view = page.getByRole("button", { name: "View quote" });
    await expect.poll(() => view.isEnabled()).toBe(true);
    const asked = page.context().waitForEvent("request", { predicate: (r) => r.url().includes("/viewed?"), timeout: 30_000 });
    const tab = page.context().waitForEvent("page");
    await view.click();
    await tab;
    const url = (await asked).url();
    expect(url.startsWith(`${server.origin}/viewed?token=${server.token}`)).toBe(true);
    const pdfBytes = Buffer.from(await (await fetch(url)).arrayBuffer());
    expect(pdfBytes.subarray(0, 5).toString("latin1")).toBe("%PDF-");
    expect((await fetch(`${server.origin}/viewed`)).status).toBe(401);
    await expect.poll(() => page.locator(".toast").count()).toBe(0);
  });

  it("one drop of two images and two PDFs is one undo step; a Re-optimize or an alignment that changes nothing is none", async () => {
    await open();
    const onePage = (w: number) => pdf([{ widthPt: w * MM_PT, heightPt: 30 * MM_PT }]);
    const paths = [file("a.png", png(300, 300, red, 300)), file("x.pdf", onePage(40)), file("b.png", png(240, 300, red, 300)), file("y.pdf", onePage(50))];
    await page.evaluate((p) => window.__tessaranEvent!("drag-drop", { type: "drop", paths: p, position: { x: 500, y: 400 } }), paths);
    await expect.poll(async () => {
      const j = await job();
      return j.items === 4 && j.placements === 4 && !j.open;
    }, SLOW).toBe(true);
    expect((await job()).past).toBe(1);
    await page.locator("canvas").first().click({ position: { x: 5, y: 5 } }).catch(() => undefined);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await job()).items).toBe(0);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(async () => (await job()).items).toBe(4);
    const steps = (await job()).past;

    // Re-optimize with Fast lays the same pieces out as they are: no step.
    await page.evaluate(() => {
      (window as unknown as { __nestSeen: unknown }).__nestSeen = window.__tessaranJob!.state.nest;
    });
    await page.getByRole("button", { name: "Re-optimize", exact: true }).click();
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.nest !== (window as unknown as { __nestSeen: unknown }).__nestSeen), SLOW).toBe(true);
    expect((await job()).past).toBe(steps);

    // Align top of two pieces that lie on one top line: no step.
    const ids = await page.evaluate(() => {
      const ps = window.__tessaranJob!.state.nest!.placements;
      const top = Math.min(...ps.map((p) => p.yUm));
      return ps.filter((p) => p.yUm === top).slice(0, 2).map((p) => p.id);
    });
    expect(ids).toHaveLength(2);
    await page.evaluate((sel) => window.__tessaranJob!.dispatch({ type: "setSelection", selection: sel }), ids);
    await page.getByTitle("Align top").click();
    expect((await job()).past).toBe(steps);
  });

  it("an applied suggestion gives the sheets it promised", async () => {
    await open();
    // Pieces that the quick layout spreads over more A3 sheets (3) than the suggestion's nesting (2).
    // 130 × 100 mm and 180 × 120 mm (at 254 dpi a pixel is 0.1 mm), six of each
    await importFiles([file("small.png", png(1300, 1000, red, 254)), file("large.png", png(1800, 1200, red, 254))], 2);
    await page.evaluate(() => {
      const s = window.__tessaranJob!.state;
      for (const it of s.items) window.__tessaranJob!.dispatch({ type: "setQuantity", itemId: it.id, quantity: 6 });
    });
    // "Best" prices the job on screen: the twelve pieces, laid out
    await expect.poll(async () => {
      const j = await job();
      return j.placements === 12 && !j.open;
    }, SLOW).toBe(true);
    await page.getByRole("button", { name: "Best" }).click();
    const row = page.locator(".suggestion").filter({ hasText: /^UV A3 — / });
    await row.waitFor(SLOW);
    const promised = Number(/· (\d+) /.exec((await row.textContent()) ?? "")![1]);
    await page.evaluate(() => {
      (window as unknown as { __nestSeen: unknown }).__nestSeen = window.__tessaranJob!.state.nest;
    });
    await row.click();
    await expect.poll(() => page.evaluate(() => {
      const s = window.__tessaranJob!.state;
      return s.nest !== (window as unknown as { __nestSeen: unknown }).__nestSeen && s.sheetParams?.heightUm === 420_000 && s.laidOut;
    }), SLOW).toBe(true);
    await expect.poll(async () => (await job()).sheets, SLOW).toBe(promised);
  });

  it("the report of a job whose name fills the file system's 255 bytes is written beside the sheets", async () => {
    await open();
    await importFiles([file("a.png", png(300, 300, red, 300))], 1);
    const long = naming.reports.find((r) => Buffer.byteLength(r.name) === 255)!.name;
    const out = join(dir, "out");
    await exportThroughDialog(page, out, long, () => scriptDialogs([out]), 60_000);
    expect(await page.locator(".toast").textContent()).toMatch(/^Exported \d+ file\(s\) \+ CSV → /);
    const files = readdirSync(out);
    const report = files.filter((f) => f.endsWith("_report.csv"));
    expect(report).toHaveLength(1);
    expect(Buffer.byteLength(report[0])).toBeLessThanOrEqual(255);
    expect(report[0].startsWith(long.slice(0, 60))).toBe(true);
    expect(report[0].includes("_20240307-0905_")).toBe(true); // the end of the name stays
    expect(files.filter((f) => f.endsWith(".pdf")).length).toBeGreaterThan(0);
  });
});
