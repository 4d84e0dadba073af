// The export road over the loopback transport: the sample job with cut on exported into a
// temporary folder (print PDFs, cut files, report CSV, a history entry), and a quote PDF saved and
// rendered. The files are checked with qpdf and pdftoppm, which must be installed.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, command, qpdfCheck, startServer, type Server, SHOTS, useBrowser } from "./harness";

const browser = useBrowser();
let server: Server;
let page: Page;
let out: string;
beforeEach(async () => {
  server = await startServer();
  page = await browser().newPage({ viewport: { width: 1500, height: 900 } });
  out = mkdtempSync(join(tmpdir(), "tq-export-"));
});
afterEach(async () => {
  await closeAll(page, server);
  rmSync(out, { recursive: true, force: true });
});

/** The next open/save dialogs of the page answer these, in order. */
async function scriptDialogs(...answers: unknown[]) {
  await page.evaluate((a) => {
    window.__tessaranScriptedDialogs = a;
  }, answers);
}

async function startWithSamples() {
  await command(server, "save_settings", { settings: { eulaAccepted: true } });
  await page.addInitScript(() => {
    window.__tessaranTestHooks = true;
  });
  await page.goto(server.url);
  await page.getByText("🎨 Try with sample artwork").click();
  await page.locator(".artwork-card").first().waitFor();
}

const exportButton = () => page.locator(".export-overlay").getByRole("button", { name: "Export", exact: true });

describe("export", () => {
  it("the sample job with cut on writes its PDFs, cut files and report CSV, and gains a history record", async () => {
    await startWithSamples();
    await page.getByLabel("Cut contour (SVG)").check();
    await page.getByLabel("DXF", { exact: true }).check();
    await page.getByLabel("HPGL", { exact: true }).check();
    await expect.poll(() => exportButton().isEnabled(), { timeout: 10_000 }).toBe(true);
    await exportButton().click();
    const dialog = page.getByRole("dialog", { name: "Export" });
    await dialog.getByText("✓ All checks passed").waitFor();
    await scriptDialogs([out]);
    await dialog.getByRole("button", { name: "Browse" }).click();
    await expect.poll(() => dialog.getByPlaceholder("No folder selected").inputValue()).toBe(out);
    await page.screenshot({ path: join(SHOTS, "export-dialog.png") });
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    const naming = page.getByRole("dialog", { name: "Export name" });
    await naming.getByLabel("Export name").fill("Order 12");
    await naming.getByRole("button", { name: "Export", exact: true }).click();
    await page.locator(".toast").filter({ hasText: "Exported " }).waitFor({ timeout: 20_000 });
    const toast = await page.locator(".toast").textContent();
    expect(toast).toMatch(new RegExp(`^Exported \\d+ file\\(s\\) \\+ CSV → ${out.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`));

    const files = readdirSync(out);
    const pdfs = files.filter((f) => f.endsWith(".pdf"));
    expect(pdfs.length).toBeGreaterThan(0);
    for (const ext of ["_cut.svg", "_cut.dxf", "_cut.plt"]) expect(files.filter((f) => f.endsWith(ext)), ext).toHaveLength(pdfs.length);
    expect(files.filter((f) => f.endsWith("_preview.png"))).toHaveLength(1);
    expect(files.every((f) => f.startsWith("Order_12_"))).toBe(true);
    const report = files.filter((f) => f.endsWith("_report.csv"));
    expect(report).toHaveLength(1);
    expect(readFileSync(join(out, report[0]), "utf8").split("\n")[0].trim()).toBe("key,value,unit");
    for (const f of pdfs) qpdfCheck(join(out, f));

    const historyFile = join(server.dataDir, "history.json");
    await expect.poll(() => existsSync(historyFile)).toBe(true);
    const history = JSON.parse(readFileSync(historyFile, "utf8")) as { jobName: string; sheets: number; presetName: string }[];
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ jobName: "Order 12", sheets: pdfs.length });
    // the progress and the exporting flag are gone
    await expect.poll(() => page.locator(".export-progress").count()).toBe(0);
    expect(await exportButton().isEnabled()).toBe(true);
  });

  it("Save quote writes a quote PDF that renders", async () => {
    await startWithSamples();
    const save = page.getByRole("button", { name: "Save quote" });
    await expect.poll(() => save.isEnabled(), { timeout: 10_000 }).toBe(true);
    const path = join(out, "quote.pdf");
    await scriptDialogs(path);
    await save.click();
    await expect.poll(() => existsSync(path) && statSync(path).size > 0).toBe(true);
    await page.locator(".toast").filter({ hasText: `Quote PDF → ${path}` }).waitFor();
    qpdfCheck(path);
    execFileSync("pdftoppm", ["-png", "-r", "30", "-singlefile", path, join(out, "quote")], { stdio: "pipe" });
    const png = readFileSync(join(out, "quote.png"));
    expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect(png.length).toBeGreaterThan(500);
  });

  it("a batch of two saved jobs and one broken file exports the two and reports the third", async () => {
    await startWithSamples();
    await expect.poll(() => exportButton().isEnabled(), { timeout: 10_000 }).toBe(true);
    // two job files of the job on screen, saved by the back end, and one that is no job file
    const job = await page.evaluate(() => {
      const s = window.__tessaranJob!.state;
      return { items: s.items, artworks: s.artworks, nest: s.nest };
    });
    const [preset] = await command<Record<string, unknown>[]>(server, "list_presets");
    const jobs = join(out, "jobs");
    mkdirSync(jobs);
    for (const name of ["first", "second"])
      await command(server, "save_job", { path: join(jobs, `${name}.tssjob`), manifest: { schemaVersion: 1, jobName: name, preset, ...job, strategy: "fast", align: "left" } });
    writeFileSync(join(jobs, "broken.tssjob"), "not a zip archive");
    const target = join(out, "batch");
    mkdirSync(target);
    await scriptDialogs([join(jobs, "first.tssjob"), join(jobs, "broken.tssjob"), join(jobs, "second.tssjob")], [target]);
    await page.getByRole("button", { name: "Batch export…" }).click();
    await page.locator(".toast").filter({ hasText: "Batch export: " }).waitFor({ timeout: 20_000 });
    expect(await page.locator(".toast").textContent()).toBe(`Batch export: 2/3 job(s) → ${target}`);
    const logs = await page.evaluate(() => window.__tessaranJob!.state.logs.filter((l) => l.message.startsWith("Batch")).map((l) => [l.level, l.message]));
    expect(logs[0][1]).toMatch(/^Batch: first\.tssjob → \d+ file\(s\)$/);
    expect(logs[1][0]).toBe("error");
    expect(logs[1][1]).toMatch(/^Batch: broken\.tssjob — corrupt job file: /);
    expect(logs[3]).toEqual(["error", `Batch export: 2/3 job(s) → ${target}`]);
    const pdfs = readdirSync(target).filter((f) => f.endsWith(".pdf"));
    expect(pdfs.some((f) => f.startsWith("first_")) && pdfs.some((f) => f.startsWith("second_"))).toBe(true);
    for (const f of pdfs) qpdfCheck(join(target, f));
    expect(existsSync(join(server.dataDir, "history.json"))).toBe(false);
  });
});
