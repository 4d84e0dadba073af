// What an operator types and presses, against the real back end in Chromium at 1024 × 700: a copy
// deleted from the sheet is not printed, so until the next nesting the job is not ready (neither
// exported nor quoted); numbers typed as German writes them are read whole or refused with a
// message at the field; the keyboard reaches the sheet canvas, the main actions come before the
// help markers, and the focus stays where the operator was.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, fittedView, openWorkspace, scriptDialogs, type Server, SHEET_CANVAS, useBrowser, writeIn } from "./harness";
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

const SLOW = { timeout: 60_000 };
const red = () => [200, 30, 30, 255] as [number, number, number, number];

async function open(settings: object = {}) {
  ({ server, page, pageErrors, dir } = await openWorkspace(browser(), settings));
  await page.setViewportSize({ width: 1024, height: 700 });
}

/** A 50 × 50 mm star imported, nested once. */
async function importStar(importLabel = "Import files") {
  await scriptDialogs(page, [writeIn(dir, "star.png", png(500, 500, red, 254))]);
  await page.getByRole("button", { name: importLabel }).click();
  await expect.poll(() => placements().then((p) => p.length), SLOW).toBe(1);
}

const placements = () => page.evaluate(() => window.__tessaranJob!.state.nest?.placements ?? []);
const quantities = () => page.evaluate(() => window.__tessaranJob!.state.items.map((i) => i.quantity));

/** Sets the first card's quantity by typing it and pressing Enter, and waits for that many pieces. */
async function quantity(n: number) {
  const qty = page.locator(".card-int").first();
  await qty.fill(String(n));
  await qty.press("Enter");
  await expect.poll(() => placements().then((p) => p.length), SLOW).toBe(n);
}

/** Clicks the middle of a placed piece on the first sheet. */
async function clickPiece(index: number) {
  const nest = await page.evaluate(() => window.__tessaranJob!.state.nest!);
  const { b, view } = await fittedView(page, nest.sheets);
  const p = nest.placements[index];
  await page.mouse.click(b.x + view.ox + (p.xUm + p.wUm / 2) * view.scale, b.y + view.oy + (p.yUm + p.hUm / 2) * view.scale);
  await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.selection)).toEqual([p.id]);
}

describe("a copy deleted from the sheet", { timeout: 180_000 }, () => {
  it("counts as unplaced until the next nesting: the preflight names it, export and quotes are off with the reason", async () => {
    await open();
    await importStar();
    await quantity(3);
    const exportButton = page.locator(".export-overlay").getByRole("button", { name: "Export", exact: true });
    const viewQuote = page.getByRole("button", { name: "View quote" });
    const saveQuote = page.getByRole("button", { name: "Save quote" });
    await expect.poll(() => viewQuote.isEnabled(), SLOW).toBe(true);
    expect(await exportButton.isEnabled()).toBe(true);

    await clickPiece(1);
    await page.keyboard.press("Delete");
    await expect.poll(() => placements().then((p) => p.length)).toBe(2);
    expect(await quantities()).toEqual([3]);
    await expect.poll(() => page.locator(".error-text").filter({ hasText: "⚠ 1 unplaced" }).count()).toBe(1);
    expect(await page.locator(".status-stats").textContent()).toMatch(/^3 items · 1 sheet/);
    const why = "Fix the preflight errors first: Pieces that don’t fit the material: 1";
    for (const b of [exportButton, viewQuote, saveQuote]) {
      await expect.poll(() => b.isEnabled()).toBe(false);
      expect(await b.getAttribute("title")).toBe(why);
    }

    // the next nesting brings the copy back, and the job is ready again
    await page.getByRole("button", { name: "Re-optimize", exact: true }).click();
    await expect.poll(() => placements().then((p) => p.length), SLOW).toBe(3);
    await expect.poll(() => exportButton.isEnabled(), SLOW).toBe(true);
    await expect.poll(() => viewQuote.isEnabled(), SLOW).toBe(true);
    expect(await page.locator(".error-text").filter({ hasText: "unplaced" }).count()).toBe(0);
  });
});

describe("numbers as German writes them", { timeout: 240_000 }, () => {
  const message = () => page.locator(".field-message").filter({ visible: true });
  /** Types a text into a field and leaves it with Tab. */
  async function typeInto(field: ReturnType<Page["locator"]>, text: string) {
    await field.click();
    await field.press("ControlOrMeta+a");
    await page.keyboard.type(text);
    await page.keyboard.press("Tab");
  }
  const preset = () => page.evaluate(() => window.__tessaranJob!.state.preset!);
  const settings = () => JSON.parse(readFileSync(join(server.dataDir, "settings.json"), "utf8")) as Record<string, unknown>;

  it("reads grouped and decimal numbers whole, refuses fractions of copies, sizes at or below zero and texts with a message, and writes lengths with the comma", async () => {
    await open();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.selectOption("#set-language", "de");
    await page.getByText("Einstellungen").waitFor();
    // the setup fee, read whole; a text that could be read two ways is not taken in part
    const fee = page.locator("#set-setup-fee");
    await typeInto(fee, "1.234,5");
    await expect.poll(() => settings().setupFeeMinor).toBe(123_450);
    await typeInto(fee, "1,2,3");
    await expect.poll(() => message().textContent()).toBe("“1,2,3”: Unklare Zahl, schreiben Sie sie wie 1.234,5");
    expect(settings().setupFeeMinor).toBe(123_450);
    // a refused text stays in the field to be mended
    expect(await fee.inputValue()).toBe("1,2,3");
    await page.keyboard.press("Escape");
    await expect.poll(() => message().count()).toBe(0);

    await importStar("Dateien importieren");
    const qty = page.locator(".card-int").first();
    await typeInto(qty, "2,5");
    await expect.poll(() => message().textContent()).toBe("“2,5”: Nur ganze Zahlen");
    expect(await quantities()).toEqual([1]);
    expect(await qty.inputValue()).toBe("2,5");
    await typeInto(qty, "12,5 mm");
    await expect.poll(() => message().textContent()).toBe("“12,5 mm”: Keine Zahl");
    await typeInto(qty, "1.000");
    await expect.poll(quantities).toEqual([1000]);
    await expect.poll(() => message().count()).toBe(0);
    await typeInto(qty, "3");
    await expect.poll(quantities).toEqual([3]);

    const width = page.getByLabel("Breite (mm)", { exact: true });
    const before = (await preset()).widthUm;
    expect(await width.inputValue()).toBe("560,00");
    await typeInto(width, "-3");
    await expect.poll(() => message().textContent()).toBe("“-3”: Muss größer als 0 sein");
    expect((await preset()).widthUm).toBe(before);
    expect(await width.inputValue()).toBe("-3");
    await typeInto(width, "1.000,5");
    await expect.poll(async () => (await preset()).widthUm).toBe(1_000_500);
    expect(await width.inputValue()).toBe("1000,50");

    const scale = page.locator(".card-int").nth(1);
    const size = () => page.evaluate(() => window.__tessaranJob!.state.items[0].targetWUm ?? null);
    await typeInto(scale, "-3");
    await expect.poll(() => message().textContent()).toBe("“-3”: Mindestens 1");
    expect(await size()).toBeNull();
    expect(await scale.inputValue()).toBe("-3");
    // the card writes its size with the comma
    expect(await page.locator(".artwork-card").first().textContent()).toContain("50,00 × 50,00 mm");
  });
});

describe("the keyboard", { timeout: 180_000 }, () => {
  const focused = () => page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return a ? { tag: a.tagName, cls: a.className, label: a.getAttribute("aria-label") ?? a.textContent ?? "" } : null;
  });

  it("Tab reaches the canvas and the main actions before any help marker; the canvas takes Delete; the focus stays where the operator was", async () => {
    await open();
    await importStar();
    await quantity(2);

    // from the top of the page to "Import files": no help marker on the way, the canvas is a stop
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const stops: { tag: string; cls: string; label: string }[] = [];
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press("Tab");
      const f = await focused();
      if (!f) continue;
      stops.push(f);
      if (f.label.trim() === "Import files") break;
    }
    expect(stops.at(-1)?.label.trim()).toBe("Import files");
    expect(stops.filter((s) => s.cls.includes("help-tip"))).toEqual([]);
    expect(stops.some((s) => s.tag === "CANVAS")).toBe(true);
    // a help marker is still there for the pointer, its text the description of its control
    const marker = page.getByRole("button", { name: /^Nesting quality vs speed/ });
    expect(await marker.getAttribute("tabindex")).toBe("-1");
    const description = await page.evaluate(() => {
      const select = [...document.querySelectorAll("select[aria-describedby]")].find((s) => s.closest("label")?.textContent?.startsWith("Strategy"));
      return select ? document.getElementById(select.getAttribute("aria-describedby")!)?.textContent ?? null : null;
    });
    expect(description).toMatch(/^Nesting quality vs speed/);

    // a selected piece, the canvas reached with Shift+Tab from the fit button: Delete takes it off
    const id = (await placements())[0].id;
    await page.evaluate((sel) => window.__tessaranJob!.dispatch({ type: "setSelection", selection: [sel] }), id);
    await page.getByRole("button", { name: "Zoom to fit" }).focus();
    await page.keyboard.press("Shift+Tab");
    expect((await focused())?.tag).toBe("CANVAS");
    expect(await page.locator(`${SHEET_CANVAS}:focus-visible`).count()).toBe(1);
    await page.keyboard.press("Delete");
    await expect.poll(() => placements().then((p) => p.map((x) => x.id))).not.toContain(id);

    // Enter in a quantity keeps the focus in it
    const qty = page.locator(".card-int").first();
    await qty.fill("4");
    await qty.press("Enter");
    await expect.poll(quantities).toEqual([4]);
    expect(await qty.evaluate((el) => el === document.activeElement)).toBe(true);

    // Escape in the preset-name dialog gives the focus back to "Save preset"
    const save = page.getByRole("button", { name: "Save preset" });
    await save.focus();
    await page.keyboard.press("Enter");
    const name = page.getByRole("textbox", { name: "Preset name" });
    await expect.poll(() => name.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => name.count()).toBe(0);
    expect(await save.evaluate((el) => el === document.activeElement)).toBe(true);
  });
});
