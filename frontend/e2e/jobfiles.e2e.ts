// Job files through the page against the real back end: save, new and open; the recent list; the
// autosave and its recovery after a crash; the archive and the history in the Stats tab.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { CostBreakdown } from "../src/generated/commands";
import type { NestResult } from "../src/types";
import { closeAll, command, type CommandBodies, recordCommands, startServer, type Server, SHOTS, useBrowser, watchPage } from "./harness";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let bodies: CommandBodies;

beforeEach(async () => {
  server = await startServer();
  page = await newPage();
});
afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

async function newPage(): Promise<Page> {
  const p = await browser().newPage({ viewport: { width: 1500, height: 900 } });
  pageErrors = watchPage(p);
  bodies = recordCommands(p);
  p.on("dialog", (d) => void d.accept());
  await p.addInitScript(() => {
    window.__tessaranTestHooks = true;
  });
  return p;
}

const logs = () => page.evaluate(() => window.__tessaranJob?.state.logs.map((l) => l.message) ?? []);
const cards = () => page.locator(".artwork-card");
const answerDialogs = (...answers: unknown[]) => page.evaluate((a) => void (window.__tessaranScriptedDialogs = a), answers);
const recentStored = () => page.evaluate(() => JSON.parse(window.localStorage.getItem("recentJobs") ?? "[]") as string[]);

/**
 * The price the status bar shows once it is the price of the layout on screen: the back end's
 * price for the page's own cost request of the nest the store holds.
 */
async function shownPriceOfLayout(): Promise<string> {
  let asked: Record<string, unknown> | undefined;
  await expect.poll(async () => {
    const nest = await page.evaluate(() => JSON.stringify(window.__tessaranJob?.state.nest ?? null));
    asked = bodies("compute_cost").reverse().find((b) => JSON.stringify(b.nest) === nest);
    return asked !== undefined;
  }).toBe(true);
  const cost = await command<CostBreakdown>(server, "compute_cost", asked!);
  const price = (cost.suggestedPrice / 100).toFixed(2);
  const shown = page.locator(".status-cost");
  await expect.poll(async () => ((await shown.count()) > 0 ? ((await shown.textContent()) ?? "") : "")).toContain(`→ ${price} `);
  return (await shown.textContent()) ?? "";
}

async function startWithSamples(settings: object = {}) {
  await command(server, "save_settings", { settings: { eulaAccepted: true, ...settings } });
  await page.goto(server.url);
  await page.getByText("🎨 Try with sample artwork").click();
  await cards().first().waitFor();
}

describe("job files", () => {
  it("save, then New, then Open brings the job back: items, quantities and job name", async () => {
    await startWithSamples();
    const count = await cards().count();
    const qty = page.getByLabel("Qty").first();
    await qty.fill("3");
    await qty.press("Enter");
    await page.getByRole("textbox", { name: "Job name" }).fill("shirts");
    const path = join(server.home, "shirts.tssjob");
    await answerDialogs(path);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(logs).toContain(`Saved ${path}`);
    await page.locator(".toast").filter({ hasText: `Saved ${path}` }).waitFor();
    expect(existsSync(path)).toBe(true);

    await page.getByRole("button", { name: "New", exact: true }).click();
    await expect.poll(() => cards().count()).toBe(0);
    expect(await page.getByRole("textbox", { name: "Job name" }).inputValue()).toBe("job");

    await answerDialogs([path]);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await expect.poll(logs).toContain(`Loaded ${path}`);
    await expect.poll(() => cards().count()).toBe(count);
    expect(await page.getByLabel("Qty").first().inputValue()).toBe("3");
    expect(await page.getByRole("textbox", { name: "Job name" }).inputValue()).toBe("shirts");
    await expect.poll(() => page.evaluate(() => window.__tessaranJob?.state.nest?.placements.length ?? 0)).toBeGreaterThanOrEqual(count + 2);
    expect(await recentStored()).toEqual([path]);
    await page.screenshot({ path: join(SHOTS, "job-reopened.png") });
  });

  it("the recent list keeps the newest 8 jobs", async () => {
    await startWithSamples();
    const paths = Array.from({ length: 9 }, (_, i) => join(server.home, `job-${i + 1}.tssjob`));
    for (const path of paths) {
      await answerDialogs(path);
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await expect.poll(logs).toContain(`Saved ${path}`);
    }
    expect(await recentStored()).toEqual(paths.slice(1).reverse());
    const options = await page.getByLabel("Recent jobs").locator("option").allTextContents();
    expect(options).toEqual(["Recent…", ...paths.slice(1).reverse().map((p) => p.slice(p.lastIndexOf("/") + 1))]);
    // choosing an entry opens it and moves it to the front
    await page.getByLabel("Recent jobs").selectOption(paths[3]);
    await expect.poll(logs).toContain(`Loaded ${paths[3]}`);
    expect((await recentStored())[0]).toBe(paths[3]);
    expect(await recentStored()).toHaveLength(8);
    expect(await page.getByLabel("Recent jobs").inputValue()).toBe("");
  });

  it("after a crash the recovery banner restores the last autosave", async () => {
    await page.clock.install();
    await startWithSamples();
    const count = await cards().count();
    const qty = page.getByLabel("Qty").first();
    await qty.fill("5");
    await qty.press("Enter");
    const autosave = join(server.dataDir, "autosave.tssjob");
    expect(existsSync(autosave)).toBe(false);
    await page.clock.fastForward(61_000);
    await expect.poll(() => existsSync(autosave)).toBe(true);

    const home = server.home;
    await server.crash();
    await page.close();
    server = await startServer(undefined, { home });
    page = await newPage();
    await page.goto(server.url);
    const banner = page.getByText("Unsaved job from the last session found.");
    await banner.waitFor();
    await page.screenshot({ path: join(SHOTS, "recovery-banner.png") });
    await page.getByRole("button", { name: "Restore" }).click();
    await expect.poll(logs).toContain("Autosave recovered");
    await expect.poll(() => cards().count()).toBe(count);
    expect(await page.getByLabel("Qty").first().inputValue()).toBe("5");
    expect(await banner.count()).toBe(0);
    // restoring neither lists the autosave among the recent jobs nor removes it
    expect(await recentStored()).toEqual([]);
    expect(existsSync(autosave)).toBe(true);
  }, 60_000);

  it("a reload and a restore bring back the output switches, and the job keeps its layout and its price", async () => {
    await page.clock.install();
    // film priced by the square metre: the price follows the roll's length
    await startWithSamples({ filmMinorPerSqm: 2500 });
    const sidebar = page.locator(".sidebar");
    const box = (name: string) => sidebar.getByRole("checkbox", { name, exact: true });
    const switches = ["On-sheet marks", "Cut contour (SVG)", "Cut path in the print PDF", "DXF"];
    for (const name of switches) await box(name).check();
    const qty = page.getByLabel("Qty").first();
    await qty.fill("6");
    await qty.press("Enter");
    // laid out inside the margins the marks need
    const clearance = await command<number>(server, "marks_clearance", { marks: true, style: "crosshair", qr: false, fotoba: false, barcode: false });
    const withMarks = () =>
      page.evaluate((c) => {
        const s = window.__tessaranJob!.state;
        const copies = s.items.reduce((n, it) => n + it.quantity, 0);
        return s.nest !== null && s.nest.placements.length === copies && s.nest.placements.every((p) => p.yUm >= c && p.xUm >= c);
      }, clearance);
    await expect.poll(withMarks).toBe(true);
    const layout = await page.evaluate(() => window.__tessaranJob!.state.nest!.placements);
    const price = await shownPriceOfLayout();

    const autosave = join(server.dataDir, "autosave.tssjob");
    await page.clock.fastForward(61_000);
    await expect.poll(() => existsSync(autosave)).toBe(true);
    await page.reload();
    await page.getByRole("button", { name: "Restore" }).click();
    await expect.poll(logs).toContain("Autosave recovered");
    for (const name of switches) expect([name, await box(name).isChecked()]).toEqual([name, true]);
    expect(await page.getByLabel("Qty").first().inputValue()).toBe("6");
    await expect.poll(() => page.evaluate(() => (window.__tessaranJob!.state.nest as NestResult | null)?.placements ?? [])).toEqual(layout);
    expect(await shownPriceOfLayout()).toBe(price);
  }, 60_000);

  it("an archived job is listed in the Stats tab and opens from there; the cards show the history", async () => {
    await startWithSamples();
    const count = await cards().count();
    await page.getByRole("textbox", { name: "Job name" }).fill("order-77");
    await page.getByRole("button", { name: "Archive", exact: true }).click();
    await expect.poll(async () => (await logs()).some((l) => l.startsWith("Archived → "))).toBe(true);
    // the operator sees it done where the action was, not only in the logs
    await page.locator(".toast").filter({ hasText: "Archived → " }).waitFor();

    const now = Math.floor(Date.now() / 1000);
    const record = (daysAgo: number, jobName: string, currency: string) => ({
      ts: now - daysAgo * 86_400, jobName, presetName: "DTF roll", sheets: 2, usedLengthUm: 1_250_000, usedAreaUm2: 725_000_000_000,
      wastePct: 0.25, materialCost: 1999, currency,
    });
    for (const r of [record(40, "old", "USD"), record(2, "tees", "EUR"), record(1, "caps", "EUR")]) await command(server, "add_history", { record: r });

    await page.getByRole("tab", { name: "Stats" }).click();
    const figure = (label: string) => page.locator(`[data-stat="${label}"] .stat-value`).textContent();
    await expect.poll(() => figure("Exports")).toBe("2");
    expect(await figure("Sheets")).toBe("4");
    expect(await figure("Roll meters")).toBe("2.5");
    expect(await figure("m²")).toBe("1.45");
    expect(await figure("Material")).toBe("39.98 EUR");
    expect(await figure("Avg waste")).toBe("25.0%");
    // the recent list shows all three, newest first, the 40-day-old one too
    expect(await page.locator(".history-row").count()).toBe(3);
    expect(await page.locator(".history-row").first().textContent()).toContain("caps");
    await page.screenshot({ path: join(SHOTS, "stats.png") });

    // listed by the job's name (and the date), not by the file's name with its seconds
    expect(await page.locator(".archive-row > span").first().textContent()).toBe("order-77");
    await page.locator(".archive-row").filter({ hasText: "order-77" }).getByRole("button", { name: "Open" }).click();
    await expect.poll(logs).toEqual(expect.arrayContaining([expect.stringMatching(/^Loaded .*order-77.*\.tssjob$/)]));
    expect(await page.locator('[data-tab="job"]').isVisible()).toBe(true);
    await expect.poll(() => cards().count()).toBe(count);

    await page.getByRole("tab", { name: "Stats" }).click();
    await page.locator(".archive-row").first().getByRole("button", { name: /^Delete / }).click();
    await page.getByText("No archived jobs yet.").waitFor();
  });
});
