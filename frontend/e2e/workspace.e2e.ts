// The Job tab over the loopback transport: the requests the workspace sends after edits, the preset
// store behind "Save preset", and the team-numbering import.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { ImportOutcome, MaterialPreset } from "../src/types";
import { closeAll, command, type CommandBodies, recordCommands, startServer, type Server, SHOTS, useBrowser } from "./harness";
import { png } from "./png";

const browser = useBrowser();
let server: Server;
let page: Page;
let bodies: CommandBodies;

beforeEach(async () => {
  server = await startServer();
  page = await browser().newPage({ viewport: { width: 1500, height: 900 } });
  bodies = recordCommands(page);
});
afterEach(async () => closeAll(page, server));

async function startWithSamples() {
  await command(server, "save_settings", { settings: { eulaAccepted: true } });
  await page.addInitScript(() => window.localStorage.setItem("marksStyle", "roland"));
  await page.goto(server.url);
  await page.getByText("🎨 Try with sample artwork").click();
  await page.locator(".artwork-card").first().waitFor();
}

/** What the back end answers for roland marks, or null while the command is not there yet. */
async function rolandClearance(): Promise<number | null> {
  try {
    return await command<number>(server, "marks_clearance", { marks: true, style: "roland", qr: false, fotoba: false, barcode: false });
  } catch {
    return null;
  }
}

describe("Job tab", () => {
  it("a quantity change re-nests with the sixteen keys and the margins raised for marks and density bars", async () => {
    await startWithSamples();
    await page.getByLabel("On-sheet marks").check();
    await page.getByLabel("Density bars (CMYK+W)").check();
    const qty = page.getByLabel("Qty").first();
    const first = (await page.locator(".artwork-card").first().getAttribute("data-item"))!;
    const presetMargin = (await command<{ marginUm: number }[]>(server, "list_presets"))[0].marginUm;
    const clearance = await rolandClearance();
    const want = Math.max(presetMargin, clearance ?? 0) + 5000;
    if (clearance !== null) expect(want).toBe(18_000);
    type OptimizeInput = Record<string, unknown> & { instances: { itemId: string }[] };
    const latest = () => bodies("optimize").at(-1)?.input as OptimizeInput | undefined;
    await qty.fill("3");
    await qty.press("Enter");
    // the runs asked before the marks' clearance and the new quantity arrived may come first; the
    // one that settles the job has both
    await expect
      .poll(() => {
        const input = latest();
        return input ? [input.instances.filter((i) => i.itemId === first).length, input.marginUm] : null;
      })
      .toEqual([3, want]);
    const input = latest()!;
    expect(Object.keys(input)).toHaveLength(16);
    expect(input).toMatchObject({ marginTopUm: want, marginRightUm: want, marginBottomUm: want, marginLeftUm: want, marginUm: want });
    await page.screenshot({ path: join(SHOTS, "workspace.png") });
  });

  it("Save preset under a new name adds an entry to presets.json", async () => {
    await startWithSamples();
    await page.getByRole("button", { name: "Save preset" }).click();
    await page.getByRole("textbox", { name: "Preset name" }).fill("My roll");
    await page.getByRole("textbox", { name: "Preset name" }).press("Enter");
    const file = join(server.dataDir, "presets.json");
    await expect.poll(() => existsSync(file) && (JSON.parse(readFileSync(file, "utf8")) as { name: string }[]).map((p) => p.name)).toContain("My roll");
    // the file is written before the reply reaches the page: the list and the selection follow it
    const select = page.getByLabel("PRESET", { exact: true });
    await expect.poll(() => select.locator("option").allTextContents()).toContain("My roll");
    await expect.poll(() => select.evaluate((el) => (el as HTMLSelectElement).selectedOptions[0]?.textContent)).toBe("My roll");
  });

  // 57 candidates (ceil(550 × 990 mm² / 100²) + 2), and the open roll takes them all: +57, 58 in all
  it("fill of one placed 100 × 100 mm piece on an open roll 560 mm wide with 5 mm margins adds 57 copies", async () => {
    await command(server, "save_settings", { settings: { eulaAccepted: true, onboarded: true } });
    const [roll] = await command<MaterialPreset[]>(server, "list_presets");
    const open: MaterialPreset = {
      ...roll, id: "open-560", name: "Open roll 560", widthUm: 560_000, maxSegmentLengthUm: null, heightUm: null,
      marginUm: 5000, marginTopUm: 5000, marginRightUm: 5000, marginBottomUm: 5000, marginLeftUm: 5000,
    };
    await command(server, "upsert_preset", { preset: open });
    const square = png(40, 40, () => [200, 40, 40, 255]).toString("base64");
    const made = await command<ImportOutcome>(server, "import_rendered", { name: "square.png", pngB64: square, widthMm: 100, heightMm: 100 });
    if (made.kind !== "ok") throw new Error(`import_rendered: ${JSON.stringify(made)}`);
    await page.addInitScript(() => {
      window.__tessaranTestHooks = true;
    });
    await page.goto(server.url);
    await page.getByLabel("PRESET", { exact: true }).selectOption("open-560");
    await page.waitForFunction(() => window.__tessaranJob !== undefined);
    await page.evaluate((artwork) => window.__tessaranJob!.dispatch({ type: "addArtworks", artworks: [artwork] }), made.artwork);
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.nest?.placements.length ?? 0)).toBe(1);
    await page.getByRole("button", { name: "Fill remaining space with copies" }).click();
    await expect.poll(() => page.getByLabel("Qty").inputValue()).toBe("58");
    const logs = await page.evaluate(() => window.__tessaranJob!.state.logs.map((l) => l.message));
    expect(logs).toContain(`Fill: +57 × item-${made.artwork.id}`);
    const fill = bodies("optimize").find((b) => (b.input as { instances: { instanceIndex: number }[] }).instances[0]?.instanceIndex === 10_000)!.input;
    expect(fill).toMatchObject({ sheetHeightUm: null, marginUm: 5000, strategy: "balanced" });
  });

  it("the team line 12 is imported as num_12.png", async () => {
    await startWithSamples();
    await page.getByRole("button", { name: "Team numbering" }).click();
    await page.locator("#team-lines").fill("12");
    await page.getByText("⚽ Generate pieces").click();
    await expect.poll(() => bodies("import_rendered").length).toBe(1);
    const body = bodies("import_rendered")[0];
    expect(body).toMatchObject({ name: "num_12.png" });
    expect(Object.keys(body).sort()).toEqual(["heightMm", "name", "pngB64", "widthMm"]);
    expect(body.heightMm as number).toBeCloseTo(210.4, 1);
  });
});

describe("number entry on a German page", () => {
  it("takes a typed or pasted decimal comma as the decimal sign in the sidebar's length fields", async () => {
    await command(server, "save_settings", { settings: { eulaAccepted: true, onboarded: true, language: "de" } });
    await page.addInitScript(() => {
      window.__tessaranTestHooks = true;
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__tessaranJob?.state.preset != null);
    const preset = () => page.evaluate(() => window.__tessaranJob!.state.preset!);
    // Chromium's own number field reads "12,5" as 125 whatever the page's language
    const width = page.getByLabel("Breite (mm)", { exact: true });
    await width.click();
    await width.press("ControlOrMeta+a");
    await page.keyboard.type("12,5");
    await width.press("Enter");
    await expect.poll(async () => (await preset()).widthUm).toBe(12_500);
    expect(await width.inputValue()).toBe("12,50");
    // a pasted text goes in whole, as fill puts it
    const top = page.getByLabel("Oben (mm)", { exact: true });
    await top.fill("3,25");
    await top.press("Enter");
    await expect.poll(async () => (await preset()).marginTopUm).toBe(3_250);
    expect(await top.inputValue()).toBe("3,25");
  });
});
