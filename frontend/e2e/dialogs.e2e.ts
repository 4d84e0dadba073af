// Every dialog of the page at the smallest window it is made for (1024 × 700) and at 1920 × 1080:
// the terms, the welcome, the keyboard shortcuts, the preset name, the physical size of an image
// without resolution, the team numbering, the export and the export name. Each is judged by the
// layout checks (its heading, switches and buttons inside the window and inside its box, nothing
// over its buttons, a body that scrolls showing its scroll bar); the screenshots are kept for a
// person to look at.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, startServer, type Server, SHOTS, useBrowser, watchPage } from "./harness";
import { png } from "./png";

const CHECKS = readFileSync(resolve(import.meta.dirname, "layout-check.js"), "utf8");

const browser = useBrowser({ scrollBars: true });
let server: Server | undefined;
let page: Page | undefined;
let pageErrors: string[] = [];
afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

/** The layout problems of the page with the dialog `name` open, after its screenshot. */
async function dialogProblems(p: Page, name: string, shot: string): Promise<string[]> {
  const dialog = p.getByRole("dialog", { name });
  await dialog.waitFor();
  await p.screenshot({ path: join(SHOTS, shot) });
  const { problems } = (await p.evaluate(`${CHECKS}\nlayoutProblems()`)) as { problems: string[] };
  // every button of the dialog lies inside the window
  const size = p.viewportSize()!;
  for (const b of await dialog.locator(".modal-actions button").all()) {
    const r = (await b.boundingBox())!;
    expect(r.y + r.height, `${name}: ${await b.textContent()}`).toBeLessThanOrEqual(size.height);
    expect(r.x + r.width).toBeLessThanOrEqual(size.width);
  }
  return problems;
}

describe("dialogs", () => {
  it.each([
    [1024, 700],
    [1920, 1080],
  ])("fit the window at %i × %i with their buttons in view", async (w, h) => {
    server = await startServer({ language: "en" });
    page = await browser().newPage({ viewport: { width: w, height: h } });
    const p = page;
    pageErrors = watchPage(p);
    await p.addInitScript(() => {
      window.__tessaranTestHooks = true;
    });
    await p.goto(server.url);
    const tag = `${w}x${h}`;

    // the terms, in both of their languages: the switch and "I Accept" stay in view
    expect(await dialogProblems(p, "Terms and Conditions of Use (EULA)", `dialog-${tag}-terms.png`)).toEqual([]);
    await p.locator(".lang-toggle button", { hasText: "IT" }).click();
    expect(await dialogProblems(p, "Termini e Condizioni di Utilizzo (EULA)", `dialog-${tag}-terms-it.png`)).toEqual([]);
    await p.locator(".lang-toggle button", { hasText: "EN" }).click();
    await p.getByRole("button", { name: "I Accept" }).click();

    expect(await dialogProblems(p, "Welcome to Tessaran", `dialog-${tag}-welcome.png`)).toEqual([]);
    await p.getByRole("button", { name: "Try with sample artwork" }).click();
    await p.locator(".artwork-card").first().waitFor();
    await p.waitForFunction(() => (window.__tessaranJob?.state.nest?.placements.length ?? 0) > 0);

    await p.keyboard.press("?");
    expect(await dialogProblems(p, "Keyboard shortcuts", `dialog-${tag}-shortcuts.png`)).toEqual([]);
    await p.keyboard.press("Escape");

    await p.getByRole("button", { name: "Save preset" }).click();
    expect(await dialogProblems(p, "Preset name", `dialog-${tag}-preset.png`)).toEqual([]);
    await p.keyboard.press("Escape");

    // an image without resolution asks for its size
    const dir = join(server.home, "files");
    mkdirSync(dir, { recursive: true });
    const bare = join(dir, "bare.png");
    writeFileSync(bare, png(400, 200, () => [200, 30, 30, 255]));
    await p.evaluate((path) => {
      window.__tessaranScriptedDialogs = [[path]];
    }, bare);
    await p.getByRole("button", { name: "Import files" }).click();
    expect(await dialogProblems(p, "Physical size required", `dialog-${tag}-size.png`)).toEqual([]);
    // the field in use is the chosen option's own: the other is closed to typing
    const sizeDialog = p.getByRole("dialog", { name: "Physical size required" });
    const width = sizeDialog.getByRole("textbox", { name: "Width (mm)" });
    const dpi = sizeDialog.getByRole("textbox", { name: "DPI" });
    expect([await width.isEnabled(), await dpi.isEnabled()]).toEqual([true, false]);
    await sizeDialog.getByRole("radio", { name: "DPI" }).click();
    await expect.poll(() => dpi.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await width.isEnabled()).toBe(false);
    await dpi.fill("200");
    await p.screenshot({ path: join(SHOTS, `dialog-${tag}-size-dpi.png`) });
    await p.getByRole("button", { name: "Apply" }).click();
    await p.locator(".card-name", { hasText: "bare.png" }).waitFor();
    // 400 px at 200 dpi: 50.8 mm wide
    const art = await p.evaluate(() => window.__tessaranJob!.state.artworks.find((a) => a.name === "bare.png"));
    expect(art?.physicalWUm).toBe(50_800);

    await p.locator(".artworks-toolbar button[aria-label]").click();
    expect(await dialogProblems(p, "Team numbering", `dialog-${tag}-team.png`)).toEqual([]);
    await p.keyboard.press("Escape");

    // the export dialog, then the name asked for after it
    const exportButton = p.locator(".export-overlay").getByRole("button", { name: "Export", exact: true });
    await expect.poll(() => exportButton.isEnabled(), { timeout: 20_000 }).toBe(true);
    await exportButton.click();
    expect(await dialogProblems(p, "Export", `dialog-${tag}-export.png`)).toEqual([]);
    const out = join(server.home, "out");
    await p.evaluate((folder) => {
      window.__tessaranScriptedDialogs = [[folder]];
    }, out);
    const dialog = p.getByRole("dialog", { name: "Export" });
    await dialog.getByRole("button", { name: "Browse" }).click();
    await expect.poll(() => dialog.getByPlaceholder("No folder selected").inputValue()).toBe(out);
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    expect(await dialogProblems(p, "Export name", `dialog-${tag}-export-name.png`)).toEqual([]);
    await p.keyboard.press("Escape");
  }, 120_000);
});
