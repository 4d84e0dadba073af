// The Job tab's layout at the window sizes an operator meets, from 1024 × 700 to 1920 × 1080, with
// a job that fills the status bar: the sample artworks nested and costed, a RIP export's message,
// three overlapping pieces and two selected. Judged by the boxes the page reports (nothing outside
// the window, nothing over anything else, no text cut, the sheet at least half the width), not by
// pixels; the screenshots are kept for a person to look at.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { es as esTexts } from "../src/i18n/texts/es";
import { it as itTexts } from "../src/i18n/texts/it";
import { closeAll, openWorkspace, scriptDialogs, startServer, type Server, SHOTS, useBrowser, watchPage, writeIn } from "./harness";
import { MM_PT, rawPdf } from "./pdf";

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

/** The texts of a language, the English text being the key. */
const TEXTS: Record<string, Record<string, string>> = { en: {}, es: esTexts, it: itTexts };

/**
 * The page boxes of the characters `text` where they stand in `el`'s text, and the box they must
 * lie in to be seen: the nearest box up from them that cuts what runs past it (else `el`'s own).
 */
async function seen(el: Locator, text: string) {
  return el.evaluate((root, wanted) => {
    const whole = root.textContent ?? "";
    const start = whole.indexOf(wanted);
    if (start < 0) return null;
    const range = document.createRange();
    let at = 0;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const len = n.textContent?.length ?? 0;
      if (at <= start && start < at + len) range.setStart(n, start - at);
      if (at < start + wanted.length && start + wanted.length <= at + len) range.setEnd(n, start + wanted.length - at);
      at += len;
    }
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    let clip: Element = root;
    for (let p: Element | null = range.startContainer.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflowX !== "visible") {
        clip = p;
        break;
      }
    }
    const c = clip.getBoundingClientRect();
    const lines = new Set(rects.map((r) => Math.round(r.top)));
    const inside = rects.every((r) => r.left >= c.left - 0.5 && r.right <= c.right + 0.5);
    return { lines: lines.size, inside };
  }, text);
}

describe("the artworks panel and the number fields at 1024 × 700", () => {
  it.each(["en", "es", "it"])("%s: PDF pages told apart, sizes on one line, SVG text flagged, choices and hints whole, messages beside their field", async (language) => {
    const tr = (key: string) => TEXTS[language][key] ?? key;
    let dir: string;
    ({ server, page, pageErrors, dir } = await openWorkspace(browser()));
    const p = page;
    await p.setViewportSize({ width: 1024, height: 700 });
    if (language !== "en") {
      await p.getByRole("button", { name: "Settings" }).click();
      await p.selectOption("#set-language", language);
      await p.keyboard.press("Escape");
    }
    const importButton = p.getByRole("button", { name: tr("Import files") });
    await importButton.waitFor();
    // three pages of one PDF (each of its own content), an SVG with a line of text and one without
    const pdfPath = writeIn(dir, "folleto-primavera-3p.pdf", rawPdf([0, 1, 2].map((i) => ({ widthPt: 80 * MM_PT, heightPt: 50 * MM_PT, content: `0.${i + 2} 0.5 0.2 rg 10 10 200 100 re f\n` }))));
    const rect = "<rect width='60' height='40' fill='#c33'/>";
    const svgOpen = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'>";
    const withText = writeIn(dir, "rotulo.svg", `${svgOpen}${rect}<text x='5' y='30' font-size='20'>Rossi SRL</text></svg>`);
    const plain = writeIn(dir, "logo.svg", `${svgOpen}${rect}</svg>`);
    await scriptDialogs(p, [withText, plain, pdfPath]);
    await importButton.click();
    const cards = p.locator(".artwork-card");
    await expect.poll(() => cards.count(), { timeout: 60_000 }).toBe(5);
    await p.screenshot({ path: join(SHOTS, `cards-1024x700-${language}.png`) });

    // each page's card names its page where it can be read, the file's name cut short before it
    await cards.filter({ hasText: "p1/3" }).screenshot({ path: join(SHOTS, `card-pdf-page-1024x700-${language}.png`) });
    for (const n of [1, 2, 3]) {
      const name = cards.filter({ hasText: `p${n}/3` }).locator(".card-name");
      expect(await seen(name, `p${n}/3`), `page ${n}`).toMatchObject({ lines: 1, inside: true });
    }
    // a size reads on one line
    const dec = language === "en" ? "." : ",";
    const size = cards.filter({ hasText: "p1/3" }).locator(".card-size");
    expect(await seen(size, `80${dec}00 × 50${dec}00 mm`)).toMatchObject({ lines: 1, inside: true });

    // the SVG whose text will not print says so on its card, the other one does not
    const warning = tr("Text will not print");
    await expect.poll(() => cards.filter({ hasText: "rotulo.svg" }).textContent()).toContain(warning);
    expect(await cards.filter({ hasText: "logo.svg" }).textContent()).not.toContain(warning);
    expect(await cards.filter({ hasText: "p1/3" }).textContent()).not.toContain(warning);

    // the cut shapes, both read whole
    await p.getByLabel(tr("Cut contour (SVG)")).check();
    for (const choice of ["Rectangle (bounding box)", "Artwork outline (die-cut)"]) {
      // in view together, each as a text of its own (not an entry of a list that shows one)
      const label = p.locator(".sidebar").getByText(tr(choice), { exact: true });
      expect(await label.isVisible(), choice).toBe(true);
      await label.scrollIntoViewIfNeeded();
      expect(await seen(label, tr(choice)), choice).toMatchObject({ inside: true });
      expect(await label.evaluate((el) => el.scrollWidth <= el.clientWidth && el.getBoundingClientRect().right <= el.closest(".sidebar")!.getBoundingClientRect().right)).toBe(true);
    }
    const withCut = await check(p, `cut-shape-1024x700-${language}.png`);
    expect(withCut.problems).toEqual([]);

    // a refused quantity: its message lies over no other field and shows only while the field holds
    // what was refused; mended, it goes at once
    const qty = cards.filter({ hasText: "rotulo.svg" }).locator(".card-int").first();
    await qty.click();
    await qty.press("ControlOrMeta+a");
    await p.keyboard.type("abc");
    await p.keyboard.press("Tab");
    const message = p.locator(".field-message").filter({ visible: true });
    await message.waitFor();
    const refused = await check(p, `message-1024x700-${language}.png`);
    expect(refused.problems).toEqual([]);
    expect([await qty.inputValue(), await qty.getAttribute("aria-invalid")]).toEqual(["abc", "true"]);
    await qty.click();
    await qty.press("ControlOrMeta+a");
    await p.keyboard.type("3");
    await expect.poll(() => message.count()).toBe(0);
    await p.keyboard.press("Tab");
    await expect.poll(() => p.evaluate(() => window.__tessaranJob!.state.items.map((i) => i.quantity))).toContain(3);
    // a size of 0 in the sidebar: the message beside the width, not over the fields below it
    const width = p.getByLabel(`${tr("Width")} (mm)`, { exact: true });
    await width.scrollIntoViewIfNeeded();
    await width.click();
    await width.press("ControlOrMeta+a");
    await p.keyboard.type("0");
    await p.keyboard.press("Tab");
    await message.waitFor();
    expect((await check(p, `message-width-1024x700-${language}.png`)).problems).toEqual([]);

    // the export name's hint, a long name and all
    const out = join(dir, "out");
    mkdirSync(out);
    await p.locator(".export-overlay button").last().click();
    const exportDialog = p.getByRole("dialog", { name: tr("Export") });
    await scriptDialogs(p, out);
    await exportDialog.getByRole("button", { name: tr("Browse") }).click();
    await expect.poll(() => exportDialog.locator("#export-folder").inputValue()).toBe(out);
    await exportDialog.getByRole("button", { name: tr("Export"), exact: true }).click();
    const naming = p.getByRole("dialog", { name: tr("Export name") });
    // (written into the file names with "_" for its spaces: one long word)
    const name = "Pedido Rossi SRL 2231 camisetas club deportivo primavera";
    await naming.getByLabel(tr("Export name")).fill(name);
    const hint = naming.locator(".hint", { hasText: tr("Files will be written as") });
    const written = name.replaceAll(" ", "_");
    await expect.poll(() => hint.textContent()).toContain(written);
    expect(await seen(hint, (await hint.textContent())!)).toMatchObject({ inside: true });
    const named = await check(p, `export-name-1024x700-${language}.png`);
    expect(named.problems).toEqual([]);
  }, 120_000);
});
