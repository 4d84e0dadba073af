// A whole job in Chromium over the loopback transport with the browser's own ways of giving files:
// one artwork dropped on the page (a drop event holding a real PNG file), one chosen in the
// browser's file picker; both sent to the back end, nested, one piece turned with R and the turn
// taken back with one Ctrl+Z (the layout before it, nothing overlapping), then exported into a
// folder named in the page's prompt. The PNGs are icons of Debian's adwaita-icon-theme.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Placement } from "../src/types";
import { closeAll, type CommandBodies, exportThroughDialog, fittedView, recordCommands, startServer, type Server, useBrowser, watchPage } from "./harness";

const ICONS = "/usr/share/icons/Adwaita/512x512/places";
const DROPPED = join(ICONS, "folder-pictures.png");
const PICKED = join(ICONS, "folder-open.png");
const CANVAS = "canvas.sheet-canvas-surface";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let bodies: CommandBodies;
let out: string;

afterEach(async () => {
  await closeAll(page, server);
  rmSync(out, { recursive: true, force: true });
  expect(pageErrors).toEqual([]);
});

const job = () =>
  page.evaluate(() => {
    const s = window.__tessaranJob!.state;
    return { placements: s.nest?.placements ?? [], sheets: s.nest?.sheets ?? [], invalid: [...s.invalid, ...s.overlapInvalid], past: s.past.length, laidOut: s.laidOut };
  });

/** Pairs of pieces on one sheet whose boxes overlap with positive area. */
function overlaps(ps: Placement[]): string[] {
  const found: string[] = [];
  for (let i = 0; i < ps.length; i++)
    for (let j = i + 1; j < ps.length; j++) {
      const [a, b] = [ps[i], ps[j]];
      if (a.sheetIndex === b.sheetIndex && a.xUm < b.xUm + b.wUm && b.xUm < a.xUm + a.wUm && a.yUm < b.yUm + b.hUm && b.yUm < a.yUm + a.hUm) found.push(`${a.id}/${b.id}`);
    }
  return found;
}

/** A laid-out job: the given number of pieces, no re-nest pending, nothing flagged. */
async function settled(count: number) {
  await expect.poll(async () => {
    const j = await job();
    return j.placements.length === count && j.laidOut && j.invalid.length === 0;
  }, { timeout: 20_000 }).toBe(true);
  return job();
}

/** Drags a real file over the page and drops it on the canvas, as a file manager would. */
async function dropFile(path: string) {
  const dataTransfer = await page.evaluateHandle(
    ([name, b64]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], name, { type: "image/png" }));
      return dt;
    },
    [path.split("/").pop()!, readFileSync(path).toString("base64")] as const,
  );
  await page.dispatchEvent(CANVAS, "dragenter", { dataTransfer });
  await page.dispatchEvent(CANVAS, "dragover", { dataTransfer });
  await page.getByText("⤓ Drop files to import").waitFor();
  await page.dispatchEvent(CANVAS, "drop", { dataTransfer });
}

describe("files in the browser", { timeout: 120_000 }, () => {
  it("a job from a dropped PNG and a picked one: nested, turned with R, one Ctrl+Z back to the layout before, exported", async () => {
    for (const icon of [DROPPED, PICKED]) if (!existsSync(icon)) throw new Error(`${icon} missing: install adwaita-icon-theme (scripts/setup.sh)`);
    server = await startServer({ eulaAccepted: true, onboarded: true });
    out = mkdtempSync(join(tmpdir(), "tq-browser-export-"));
    page = await browser().newPage({ viewport: { width: 1400, height: 900 } });
    pageErrors = watchPage(page);
    bodies = recordCommands(page);
    await page.addInitScript(() => {
      window.__tessaranTestHooks = true;
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__tessaranJob !== undefined);
    await page.getByRole("button", { name: "Import files" }).waitFor();

    await dropFile(DROPPED);
    await expect.poll(() => page.locator(".card-name").allTextContents(), { timeout: 20_000 }).toEqual(["folder-pictures.png"]);
    expect(await page.getByText("⤓ Drop files to import").count()).toBe(0);
    await settled(1);

    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Import files" }).click();
    const picker = await chooser;
    expect(picker.isMultiple()).toBe(true);
    await picker.setFiles(PICKED);
    await expect.poll(() => page.locator(".card-name").allTextContents(), { timeout: 20_000 }).toEqual(["folder-pictures.png", "folder-open.png"]);
    // both imported from the back end's own copies in its private folder of this run
    const imported = bodies("import_files").map((b) => (b.paths as string[])[0]);
    expect(imported).toHaveLength(2);
    imported.forEach((p, i) => expect(p).toMatch(new RegExp(`/tessaran-uploads-[^/]+/\\d+/${["folder-pictures", "folder-open"][i]}\\.png$`)));

    const before = await settled(2);
    expect(overlaps(before.placements)).toEqual([]);
    // select the second piece with a click on it, then R
    const { b: box, view } = await fittedView(page, before.sheets);
    const piece = before.placements[1];
    await page.mouse.click(box.x + view.ox + (piece.xUm + piece.wUm / 2) * view.scale, box.y + view.oy + (piece.yUm + piece.hUm / 2) * view.scale);
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.selection)).toEqual([piece.id]);
    await page.keyboard.press("r");
    await expect.poll(async () => (await job()).placements.find((p) => p.id === piece.id)?.rotationDeg, { timeout: 20_000 }).toBe(90);
    const turned = await settled(2);
    expect(turned.past).toBe(before.past + 1); // the turn and its re-nest: one step
    expect(overlaps(turned.placements)).toEqual([]);

    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await job()).placements).toEqual(before.placements);
    const back = await job();
    expect(back.invalid).toEqual([]);
    expect(overlaps(back.placements)).toEqual([]);
    expect(back.past).toBe(before.past);

    // export: the folder is one of the back end's, named in the page's prompt
    const promptAnswersOut = async () => {
      page.once("dialog", (d) => void d.accept(out));
    };
    await exportThroughDialog(page, out, "Dropped and picked", promptAnswersOut, 30_000);
    expect(readdirSync(out).filter((f) => f.endsWith(".pdf")).length).toBeGreaterThan(0);
  });
});
