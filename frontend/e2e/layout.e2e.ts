// The Job tab's layout at the window sizes an operator meets, from 1024 × 700 to 1920 × 1080, with
// a job that fills the status bar: the sample artworks nested and costed, a RIP export's message,
// three overlapping pieces and two selected. Judged by the boxes the page reports (nothing outside
// the window, nothing over anything else, no text cut, the sheet at least half the width), not by
// pixels; the screenshots are kept for a person to look at.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, startServer, type Server, SHOTS, useBrowser, watchPage } from "./harness";

const CHECKS = readFileSync(resolve(import.meta.dirname, "layout-check.js"), "utf8");

interface Layout {
  problems: string[];
  boxes: Record<string, string>;
  statusItems: number;
  /** The lines each row of the status bar takes. */
  statusLines: number[];
}

const browser = useBrowser();
let server: Server | undefined;
let page: Page | undefined;
let pageErrors: string[] = [];
let rip: string | undefined;
let welcome: Layout | undefined;
afterEach(async () => {
  await closeAll(page, server);
  if (rip) rmSync(rip, { recursive: true, force: true });
  expect(pageErrors).toEqual([]);
});

async function check(p: Page, shot: string): Promise<Layout> {
  const layout = (await p.evaluate(`${CHECKS}\nlayoutProblems()`)) as Layout;
  await p.screenshot({ path: join(SHOTS, shot) });
  return layout;
}

/** The sample job nested and costed, with a RIP folder set (the status bar's RIP button shows). */
async function open(width: number, height: number, language: string): Promise<Page> {
  rip = mkdtempSync(join(tmpdir(), "tq-rip-"));
  server = await startServer({ eulaAccepted: true, language, ripDir: rip });
  const p = await browser().newPage({ viewport: { width, height } });
  pageErrors = watchPage(p);
  await p.addInitScript(() => {
    window.__tessaranTestHooks = true;
  });
  await p.goto(server.url);
  // the welcome dialog's first button: the sample artwork
  await p.locator(".welcome-step").first().waitFor();
  welcome = await check(p, `layout-${width}x${height}-${language}-welcome.png`);
  await p.locator(".modal-box button").first().click();
  await p.locator(".artwork-card").first().waitFor();
  await p.waitForFunction(() => window.__tessaranJob !== undefined);
  expect(await p.evaluate(`${CHECKS}\nfillJob()`)).toBe("ok");
  await p.waitForFunction(() => window.__tessaranJob?.state.nest?.placements.length === 11);
  await p.locator(".status-cost").waitFor({ timeout: 20_000 });
  return p;
}

const SIZES = [
  [1024, 700],
  [1400, 900],
  [1920, 1080],
] as const;

describe("layout of the Job tab", () => {
  it.each([
    ...SIZES.map(([w, h]) => [w, h, "en"] as const),
    [1024, 700, "de"] as const,
    [1024, 700, "fr"] as const,
  ])("holds at %i × %i (%s)", async (w, h, language) => {
    page = await open(w, h, language);
    const p = page;
    const tag = `layout-${w}x${h}-${language}`;
    expect(welcome?.problems, "the welcome dialog").toEqual([]);

    // a RIP export: its message shows at the bottom of the work area beside the export buttons
    await p.locator(".status-row button", { hasText: "RIP" }).click();
    await p.locator(".toast").waitFor({ timeout: 30_000 });
    const withToast = await check(p, `${tag}-toast.png`);
    expect(withToast.boxes.toast, "the toast was gone before the check").toBeDefined();
    expect(withToast.problems).toEqual([]);

    // three pieces over each other, two selected: the warning and the selection's buttons
    expect(await p.evaluate(`${CHECKS}\noverlapThreePieces()`)).toBe("ok");
    await p.waitForFunction(() => Number(document.querySelector(".status-bar")?.getAttribute("data-flagged")) >= 2);
    await p.locator(".status-row .error-text").first().waitFor();
    const full = await check(p, `${tag}.png`);
    expect(full.problems).toEqual([]);
    // both rows with every item: 3 + 5 job-file controls + RIP + rotate + lock + 6 alignments; the checkbox, warning, figures, cost, 2 quote buttons
    expect(full.statusItems).toBeGreaterThanOrEqual(23);
    // and each row holds them on one line, in every language, from 1024 px up
    expect(full.statusLines, full.boxes.statusBar).toEqual([1, 1]);

    // the team numbering dialog with its preview at the default 200 mm number height
    await p.locator(".artworks-toolbar button[aria-label]").click();
    await p.locator(".team-preview canvas").waitFor();
    const team = await check(p, `${tag}-team.png`);
    expect(team.problems).toEqual([]);
    await p.keyboard.press("Escape");
    await p.locator(".team-preview").waitFor({ state: "detached" });

    // the export dialog
    await p.locator(".export-overlay button").last().click();
    await p.locator(".modal-box").waitFor();
    const dialog = await check(p, `${tag}-export.png`);
    expect(dialog.problems).toEqual([]);
    // the preflight's entries lead with their own ✕ or ⚠ and no list bullet
    const entries = p.locator(".preflight-list li");
    expect(await entries.count()).toBeGreaterThan(0);
    expect(await entries.first().evaluate((li) => [getComputedStyle(li).listStyleType, li.textContent?.slice(0, 1)])).toEqual(["none", "✕"]);
    await p.keyboard.press("Escape");
    await p.locator(".modal-box").waitFor({ state: "detached" });

    // a whole metre of roll, fitted by height: the sheet keeps clear of the zoom toolbar and the
    // export buttons at the canvas's corners
    if (language === "en") {
      await p.getByLabel("Fit length to content").uncheck();
      await p.waitForFunction(() => window.__tessaranJob?.state.nest?.sheets[0]?.heightUm === 1_000_000, undefined, { timeout: 20_000 });
      const roll = await check(p, `${tag}-roll.png`);
      expect(roll.problems).toEqual([]);
    }

    // the settings panel, the header's drop-down
    await p.locator(".header-actions > button").last().click();
    await p.locator(".settings-dropdown").waitFor();
    const settings = await check(p, `${tag}-settings.png`);
    expect(settings.problems).toEqual([]);
  }, 90_000);
});
