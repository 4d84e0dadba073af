// The steps an operator takes, against the real back end in Chromium at 1024 × 700: undo and redo
// across a change of material, a quantity and an applied Best suggestion, each showing a layout
// made for the material in the list, and one step per order and per edit while orders arrive;
// Open and Restore over work that would be lost ask first, and the opened job names its own
// preset, and an import still running when the job is replaced adds nothing to the new one;
// quotes and export say why they are off while a piece fits no sheet or nothing is placed, and an
// empty job has no price and draws its empty sheet; every failed import tells the operator once,
// naming the files and the reasons.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import type { MaterialPreset } from "../src/types";
import { closeAll, command, type CommandBodies, fittedView, freePort, openWorkspace, scriptDialogs, type Server, SHEET_CANVAS, useBrowser, writeIn } from "./harness";
import { png } from "./png";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let bodies: CommandBodies;
let dir: string;
let presets: MaterialPreset[];

afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

const DTF = "DTF roll 560 mm";
const UV = "UV A3";
const SLOW = { timeout: 60_000 };

async function open() {
  ({ server, page, pageErrors, bodies, dir } = await openWorkspace(browser()));
  await page.setViewportSize({ width: 1024, height: 700 });
  presets = await command<MaterialPreset[]>(server, "list_presets");
}

const file = (name: string, bytes: Buffer | string) => writeIn(dir, name, bytes);
const red = () => [200, 30, 30, 255] as [number, number, number, number];
const answerDialogs = (...answers: unknown[]) => scriptDialogs(page, ...answers);

const presetList = () => page.getByLabel("PRESET", { exact: true });
const selectedPreset = () => presetList().evaluate((el) => (el as HTMLSelectElement).selectedOptions[0]?.textContent ?? "");
const logs = () => page.evaluate(() => window.__tessaranJob!.state.logs.map((l) => l.message));

/** The job as the page holds it, with the material the list names. */
async function shown() {
  const s = await page.evaluate(() => {
    const j = window.__tessaranJob!.state;
    return {
      quantities: j.items.map((it) => it.quantity),
      widths: [...new Set(j.nest?.sheets.map((sh) => sh.widthUm) ?? [])],
      placements: j.nest?.placements ?? [],
      flagged: j.invalid.length + j.overlapInvalid.length,
      settled: j.laidOut,
      past: j.past.length,
    };
  });
  return { ...s, preset: await selectedPreset() };
}

/** Waits until the list names `preset`, the items have these quantities and the sheets are that preset's, nothing flagged. */
async function showing(preset: string, quantities: number[]) {
  const width = presets.find((p) => p.name === preset)!.widthUm;
  await expect.poll(async () => {
    const s = await shown();
    return { preset: s.preset, quantities: s.quantities, widths: s.widths, flagged: s.flagged, settled: s.settled };
  }, SLOW).toEqual({ preset, quantities, widths: quantities.length > 0 ? [width] : [], flagged: 0, settled: true });
  return shown();
}

async function importFiles(paths: string[]) {
  await answerDialogs(paths);
  await page.getByRole("button", { name: "Import files" }).click();
}

/** Moves the focus off the fields onto the canvas (a click on its corner), where the shortcuts act. */
async function onCanvas() {
  await page.locator(SHEET_CANVAS).click({ position: { x: 4, y: 4 } });
}

describe("undo and redo across the material", { timeout: 180_000 }, () => {
  it("a quantity, a material and an applied Best are one step each, undone and redone with the layout of the material shown", async () => {
    await open();
    // 120 × 80 mm and 60 × 60 mm (at 254 dpi a pixel is 0.1 mm)
    await importFiles([file("rocket.png", png(1200, 800, red, 254)), file("moon.png", png(600, 600, red, 254))]);
    const imported = await showing(DTF, [1, 1]);
    const qty = page.getByLabel("Qty").first();
    await qty.fill("3");
    await qty.press("Enter");
    const three = await showing(DTF, [3, 1]);
    expect(three.past).toBe(imported.past + 1);
    await presetList().selectOption({ label: UV });
    const onUv = await showing(UV, [3, 1]);
    expect(onUv.past).toBe(three.past + 1);

    await onCanvas();
    await page.keyboard.press("Control+z");
    expect((await showing(DTF, [3, 1])).placements).toEqual(three.placements);
    await page.keyboard.press("Control+z");
    expect((await showing(DTF, [1, 1])).placements).toEqual(imported.placements);
    await page.keyboard.press("Control+Shift+z");
    expect((await showing(DTF, [3, 1])).placements).toEqual(three.placements);
    await page.keyboard.press("Control+Shift+z");
    expect((await showing(UV, [3, 1])).placements).toEqual(onUv.placements);

    // back on DTF, then Best applied: one step, undone to the DTF layout and redone
    await presetList().selectOption({ label: DTF });
    const before = await showing(DTF, [3, 1]);
    await page.getByRole("button", { name: "Best" }).click();
    const row = page.locator(".suggestion").filter({ hasText: /^UV A3 — / });
    await row.waitFor(SLOW);
    await row.click();
    const applied = await showing(UV, [3, 1]);
    expect(applied.past).toBe(before.past + 1);
    await onCanvas();
    await page.keyboard.press("Control+z");
    expect((await showing(DTF, [3, 1])).placements).toEqual(before.placements);
    await page.keyboard.press("Control+Shift+z");
    expect((await showing(UV, [3, 1])).placements).toEqual(applied.placements);
  });
});

// Orders arriving through the order API and the operator's edits on a machine too busy to nest
// between them: the nesting commands are held until every change is made, as a busy machine holds
// them, so that each change lands while the one before still waits for its layout; still every
// order and every edit is one step, undone and redone one key press at a time.
const NESTING = /\/ipc\/optimize(_[a-z_]+)?$/;

/** The job's lines as [file name, quantity, customer], in order. */
const lines = () =>
  page.evaluate(() => {
    const s = window.__tessaranJob!.state;
    const name = new Map(s.artworks.map((a) => [a.id, a.name]));
    return s.items.map((it) => [name.get(it.artworkId) ?? "?", it.quantity, it.customer ?? null]);
  });

/** Whether the nest on screen holds every copy the items ask for. */
const laidOut = () =>
  page.evaluate(() => {
    const s = window.__tessaranJob!.state;
    return s.nest !== null && s.nest.placements.length === s.items.reduce((n, it) => n + it.quantity, 0);
  });

describe("undo while orders arrive", { timeout: 180_000 }, () => {
  it("each order and each edit is its own step: one Ctrl+Z undoes one, one Ctrl+Shift+Z redoes one", async () => {
    const port = await freePort();
    ({ server, page, pageErrors, bodies, dir } = await openWorkspace(browser(), { apiPort: port }, { eventStream: true }));
    // a colour of its own per file: files of one content would be one artwork
    let files = 0;
    const shaded = (name: string) => {
      const shade = 40 * ++files;
      return file(name, png(40, 30, () => [shade, 30, 30, 255], 300));
    };
    const order = async (body: object) => {
      const r = await fetch(`http://127.0.0.1:${port}/order`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      expect(r.status).toBe(200);
    };

    await importFiles([shaded("base.png")]);
    await expect.poll(laidOut, SLOW).toBe(true);
    const steps: unknown[][] = [await lines()];

    // from here on no layout comes back until every change is made
    const held: Route[] = [];
    let holding = true;
    await page.route(NESTING, (route) => void (holding ? held.push(route) : route.continue()));

    await order({ lines: [{ path: shaded("a.png"), quantity: 2, customer: "Ann" }] });
    await expect.poll(lines, SLOW).toHaveLength(2);
    steps.push(await lines());

    const qty = page.getByLabel("Qty").first();
    await qty.fill("7");
    await qty.press("Enter");
    await expect.poll(async () => (await lines())[0][1]).toBe(7);
    steps.push(await lines());

    await order({ lines: [{ path: shaded("b.png"), quantity: 3, customer: "Bea" }] });
    await expect.poll(lines, SLOW).toHaveLength(3);
    steps.push(await lines());

    await order({ lines: [{ path: shaded("c.png"), quantity: 1, customer: "Cid" }, { path: shaded("d.png"), quantity: 4, customer: "Cid" }] });
    await expect.poll(lines, SLOW).toHaveLength(5);
    steps.push(await lines());
    expect(steps.at(-1)).toEqual([["base.png", 7, null], ["a.png", 2, "Ann"], ["b.png", 3, "Bea"], ["c.png", 1, "Cid"], ["d.png", 4, "Cid"]]);

    holding = false;
    for (const r of held.splice(0)) await r.continue();
    await expect.poll(laidOut, SLOW).toBe(true);

    await onCanvas();
    for (let i = steps.length - 2; i >= 0; i--) {
      await page.keyboard.press("Control+z");
      await expect.poll(lines).toEqual(steps[i]);
    }
    for (let i = 1; i < steps.length; i++) {
      await page.keyboard.press("Control+Shift+z");
      await expect.poll(lines).toEqual(steps[i]);
    }
    await expect.poll(laidOut, SLOW).toBe(true);
  });
});

describe("replacing the job", { timeout: 180_000 }, () => {
  /** Native confirmations, answered `answer.ok`; their texts in `asked`. */
  function confirmations() {
    const state = { ok: false, asked: [] as string[] };
    page.on("dialog", (d) => {
      state.asked.push(d.message());
      void (state.ok ? d.accept() : d.dismiss());
    });
    return state;
  }
  const ASK = "Start a new job? Unsaved changes will be lost.";

  it("Open over unsaved work asks as New does; Cancel keeps the job, OK opens it on its own preset", async () => {
    await open();
    const answer = confirmations();
    await importFiles([file("rocket.png", png(1200, 800, red, 254))]);
    await showing(DTF, [1]);
    await presetList().selectOption({ label: UV });
    await showing(UV, [1]);
    const path = join(dir, "on-a3.tssjob");
    await answerDialogs(path);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(logs).toContain(`Saved ${path}`);

    await presetList().selectOption({ label: DTF });
    await showing(DTF, [1]);
    const qty = page.getByLabel("Qty").first();
    await qty.fill("2");
    await qty.press("Enter");
    const unsaved = await showing(DTF, [2]);

    await answerDialogs([path]);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await expect.poll(() => answer.asked).toEqual([ASK]);
    expect(bodies("load_job")).toEqual([]);
    expect((await showing(DTF, [2])).placements).toEqual(unsaved.placements);
    await onCanvas();
    await page.keyboard.press("Control+z"); // its history is still there too
    await showing(DTF, [1]);

    answer.ok = true;
    await answerDialogs([path]);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await expect.poll(logs).toContain(`Loaded ${path}`);
    expect(answer.asked).toEqual([ASK, ASK]);
    // the list names the job's own preset, and the layout is made for it
    await showing(UV, [1]);
  });

  it("Restore over a job emptied by undo asks first; OK restores the autosave on its own preset", async () => {
    await open();
    const answer = confirmations();
    // an autosave on UV A3 left by an earlier session
    await importFiles([file("moon.png", png(600, 600, red, 254)), file("rocket.png", png(1200, 800, red, 254))]);
    await showing(DTF, [1, 1]);
    await presetList().selectOption({ label: UV });
    await showing(UV, [1, 1]);
    const saved = join(dir, "earlier.tssjob");
    await answerDialogs(saved);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(logs).toContain(`Saved ${saved}`);
    await command(server, "save_autosave", { manifest: await command(server, "load_job", { path: saved }) });

    await page.reload();
    await page.waitForFunction(() => window.__tessaranJob !== undefined);
    const banner = page.getByText("Unsaved job from the last session found.");
    await banner.waitFor();
    await importFiles([file("star.png", png(500, 500, red, 254))]);
    await showing(DTF, [1]);
    await onCanvas();
    await page.keyboard.press("Control+z");
    await showing(DTF, []);
    await banner.waitFor();

    await page.getByRole("button", { name: "Restore" }).click();
    await expect.poll(() => answer.asked).toEqual([ASK]);
    expect(bodies("load_job")).toEqual([]);
    expect(await banner.count()).toBe(1);
    await onCanvas();
    await page.keyboard.press("Control+Shift+z"); // the undone import is still there to redo
    await showing(DTF, [1]);
    await page.keyboard.press("Control+z");
    await showing(DTF, []);

    answer.ok = true;
    await page.getByRole("button", { name: "Restore" }).click();
    await expect.poll(logs).toContain("Autosave recovered");
    await showing(UV, [1, 1]);
  });

  it("an import still running when New is confirmed adds nothing to the new job; the next import does", async () => {
    await open();
    const answer = confirmations();
    answer.ok = true;
    await importFiles([file("moon.png", png(600, 600, red, 254))]);
    await showing(DTF, [1]);
    // the back end's answer to the next import is held until the job has been replaced
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    let heldOnce = false;
    await page.route("**/ipc/import_files", async (route) => {
      if (!heldOnce) {
        heldOnce = true;
        await held;
      }
      await route.continue();
    });
    await importFiles([file("rocket.png", png(1200, 800, red, 254))]);
    await expect.poll(() => bodies("import_files").length).toBe(2);
    await page.getByRole("button", { name: "New", exact: true }).click();
    await expect.poll(() => answer.asked).toEqual([ASK]);
    await showing(DTF, []);
    release();
    await expect.poll(async () => (await logs()).filter((l) => l === "Imported 1 file(s)").length, SLOW).toBe(2);
    expect(await shown()).toMatchObject({ quantities: [], past: 0 });

    await importFiles([file("star.png", png(500, 500, red, 254))]);
    await showing(DTF, [1]);
  });
});

describe("quotes of what is on the sheets", { timeout: 180_000 }, () => {
  it("a piece that fits no sheet turns the quote and export off with the reason; an empty job has no price and draws its empty sheet", async () => {
    await open();
    const viewQuote = page.getByRole("button", { name: "View quote" });
    const saveQuote = page.getByRole("button", { name: "Save quote" });
    const exportButton = page.locator(".export-overlay").getByRole("button", { name: "Export", exact: true });
    // 400 × 300 mm (a pixel a millimetre): on the 560 mm roll, not on A3 either way round
    await importFiles([file("banner.png", png(400, 300, red, 25.4)), file("moon.png", png(600, 600, red, 254))]);
    await showing(DTF, [1, 1]);
    await expect.poll(() => viewQuote.isEnabled(), SLOW).toBe(true);
    expect(await page.locator(".status-cost").count()).toBe(1);

    await presetList().selectOption({ label: UV });
    await expect.poll(() => page.evaluate(() => window.__tessaranJob!.state.nest?.unplacedItems.length ?? 0), SLOW).toBe(1);
    const why = "Fix the preflight errors first: Pieces that don’t fit the material: 1";
    for (const b of [viewQuote, saveQuote, exportButton]) {
      await expect.poll(() => b.isEnabled()).toBe(false);
      expect(await b.getAttribute("title")).toBe(why);
    }

    // undo the material and the import: an empty job again
    await onCanvas();
    await page.keyboard.press("Control+z");
    await showing(DTF, [1, 1]);
    await page.keyboard.press("Control+z");
    await showing(DTF, []);
    await expect.poll(() => page.locator(".status-cost").count()).toBe(0);
    for (const b of [viewQuote, saveQuote, exportButton]) {
      await expect.poll(() => b.isEnabled()).toBe(false);
      expect(await b.getAttribute("title")).toBe("Fix the preflight errors first: Nothing placed on the sheet yet");
    }
    const dtf = presets.find((p) => p.name === DTF)!;
    await fittedView(page, [{ index: 0, widthUm: dtf.widthUm, heightUm: dtf.heightUm ?? 400_000, usedAreaUm2: 0 }]);
    expect(await page.locator(".canvas-zoom").textContent()).toMatch(/^\d{1,3}%$/);
  });
});

describe("failed imports in sight", { timeout: 180_000 }, () => {
  /** The lines of the list of failed files, once it shows. */
  const failureList = async () => {
    const list = page.getByRole("alert", { name: "Import failed" });
    await list.waitFor(SLOW);
    return list.locator("li").allTextContents();
  };
  const closeList = async () => {
    await page.getByRole("alert", { name: "Import failed" }).getByRole("button", { name: "Close" }).click();
    await expect.poll(() => page.locator(".import-failures").count()).toBe(0);
  };

  it("bad files chosen in the picker or dropped, and an order row naming a missing file: each file with its reason on a line of its own", async () => {
    await open();
    const whole = png(300, 200, red, 300);
    const cut = file("cut.png", whole.subarray(0, Math.floor(whole.length / 2)));
    const text = file("notes.png", Buffer.from("this is no image\n"));

    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Import files" }).click();
    await (await chooser).setFiles([cut, text]);
    const picked = await failureList();
    expect(picked).toEqual([expect.stringMatching(/^cut\.png — corrupt file: .+$/), expect.stringMatching(/^notes\.png — .+$/)]);
    const failedLines = (await logs()).filter((l) => l.startsWith("Import failed: "));
    expect(failedLines).toHaveLength(2);
    expect(picked).toEqual(failedLines.map((l) => l.slice("Import failed: ".length)));
    await closeList();

    const dataTransfer = await page.evaluateHandle(([name, b64]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name, { type: "image/png" }));
      return dt;
    }, ["dropped.png", readFileSync(cut).toString("base64")] as const);
    await page.dispatchEvent(SHEET_CANVAS, "dragenter", { dataTransfer });
    await page.dispatchEvent(SHEET_CANVAS, "drop", { dataTransfer });
    expect(await failureList()).toEqual([expect.stringMatching(/^dropped\.png — corrupt file: /)]);
    await closeList();

    const gone = join(dir, "gone.png");
    const order = file("order.csv", `file,quantity\n${gone},2\n`);
    await answerDialogs([order]);
    await page.getByRole("button", { name: "CSV", exact: true }).click();
    expect(await failureList()).toEqual([`${gone} — corrupt file: file not found`]);
    expect(await page.evaluate(() => window.__tessaranJob!.state.items.length)).toBe(0);
  });
});

describe("documentation in a browser", { timeout: 120_000 }, () => {
  it("Order API documentation opens in a tab of its own, served by the back end", async () => {
    await open();
    await page.getByRole("button", { name: "Settings" }).click();
    const tab = page.context().waitForEvent("page");
    await page.getByRole("button", { name: "Order API documentation" }).click();
    const docs = await tab;
    await expect.poll(() => docs.url(), SLOW).toMatch(new RegExp(`^${server.origin}/viewed\\?token=${server.token}&`));
    await expect.poll(() => docs.title(), SLOW).toMatch(/^Tessaran order API/);
    await docs.close();
    expect(await page.locator(".toast").count()).toBe(0);
  });
});
