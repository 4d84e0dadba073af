// What an operator sees of an import at 1024 × 700 over the loopback transport with the real back
// end: every failed file named with its reason on a line of its own until the list is closed, a
// long PDF that shows its progress at once with its cards coming one by one (one undo step), and
// an order list chosen in the browser's own picker together with the files its rows name.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, openWorkspace, type Server, useBrowser } from "./harness";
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

async function open() {
  ({ server, page, pageErrors, dir } = await openWorkspace(browser()));
  await page.setViewportSize({ width: 1024, height: 700 });
}

/** The renderer's worker may take seconds to start on a busy machine. */
const SLOW = { timeout: 90_000 };

function file(name: string, bytes: Buffer | string): string {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}
const red = () => [200, 30, 30, 255] as [number, number, number, number];
const blue = () => [30, 30, 200, 255] as [number, number, number, number];

const cardNames = () => page.locator(".card-name").allTextContents();
const job = () =>
  page.evaluate(() => {
    const s = window.__tessaranJob!.state;
    const names = Object.fromEntries(s.artworks.map((a) => [a.id, a.name]));
    return { past: s.past.length, items: s.items.map((it) => [names[it.artworkId], it.quantity, it.customer ?? null]) };
  });

/** Each line of the failure list with whether it shows whole: inside the window and not cut. */
const failureLines = () =>
  page.$$eval(".import-failures li", (lis) =>
    lis.map((li) => {
      const r = li.getBoundingClientRect();
      const inWindow = r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
      return { text: li.textContent ?? "", whole: inWindow && li.scrollWidth <= li.clientWidth + 1 && r.height > 0 };
    }),
  );

describe("import feedback at 1024 × 700", { timeout: 240_000 }, () => {
  it("three failed files are each named with their reason on a line of their own, whole on screen, until closed", async () => {
    await open();
    const missing = join(dir, "verlorene-sterne-aus-dem-archiv-des-kunden-fruehjahr.png");
    const broken = file("kaputtes-dokument-vom-kunden-bestellung-4711.pdf", "%PDF-1.4\nthis is no PDF at all\n");
    const gif = file("animiertes-banner-fuer-die-startseite.gif", Buffer.from("GIF89a\x01\x00\x01\x00\x00\x00\x00;", "latin1"));
    const good = file("gut.png", png(40, 40, red, 300));
    await page.evaluate((p) => {
      window.__tessaranScriptedDialogs = [p];
    }, [missing, good, broken, gif]);
    await page.getByRole("button", { name: "Import files" }).click();
    const list = page.getByRole("alert", { name: "Import failed" });
    await list.waitFor(SLOW);
    await expect.poll(async () => (await failureLines()).length, SLOW).toBe(3);
    const lines = await failureLines();
    expect(lines.map((l) => l.text)).toEqual([
      expect.stringMatching(new RegExp(`^${missing.replace(/[.]/g, "\\.")} — .*not found`)),
      expect.stringMatching(new RegExp(`^${gif.replace(/[.]/g, "\\.")} — unsupported`)),
      expect.stringMatching(new RegExp(`^${broken.replace(/[.]/g, "\\.")} — .+`)),
    ]);
    expect(lines.filter((l) => !l.whole)).toEqual([]);
    expect(await cardNames()).toEqual(["gut.png"]);
    await page.screenshot({ path: join(process.env.TESSARAN_SCREENSHOTS ?? "test-results", "import-failures-1024.png") });
    // it stays while the operator works on, and goes with its close button
    await page.getByRole("button", { name: "Import files" }).waitFor();
    expect(await list.isVisible()).toBe(true);
    await list.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => list.count()).toBe(0);
  });

  it("a 29-page PDF shows its progress at once, keeps the import buttons busy, and brings its cards one by one as one undo step", async () => {
    await open();
    // each page of its own size: pages alike would be one artwork
    const pages = Array.from({ length: 29 }, (_, i) => ({ widthPt: (15 + i) * MM_PT, heightPt: 20 * MM_PT }));
    const long = file("katalog.pdf", pdf(pages));
    const before = (await job()).past;
    await page.evaluate((p) => {
      window.__tessaranScriptedDialogs = [p];
    }, [long]);
    const importButton = page.getByRole("button", { name: "Import files" });
    await importButton.click();
    // a bound, not a measurement: the progress is on screen before the first page has rendered
    const progress = page.locator(".import-progress");
    await progress.waitFor({ timeout: 2_000 });
    expect(await importButton.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "CSV", exact: true }).isDisabled()).toBe(true);
    await expect.poll(() => progress.textContent(), SLOW).toMatch(/^Importing… \d+\/29$/);
    // cards arrive while the import still runs
    await expect.poll(async () => (await cardNames()).length > 0 && (await progress.count()) === 1, SLOW).toBe(true);
    expect((await cardNames()).length).toBeLessThan(29);
    await expect.poll(async () => (await cardNames()).length, { timeout: 180_000 }).toBe(29);
    await expect.poll(() => progress.count(), SLOW).toBe(0);
    expect(await importButton.isEnabled()).toBe(true);
    expect((await cardNames())[28]).toBe("katalog.pdf p29/29");
    const after = await job();
    expect(after.past - before).toBe(1);
    await page.evaluate(() => window.__tessaranJob!.dispatch({ type: "undo" }));
    await expect.poll(async () => (await job()).items.length).toBe(0);
  });

  it("an order CSV chosen in the browser's picker with its PNGs imports its rows with their quantities and customers", async () => {
    await open();
    const star = file("etoile-rouge.png", png(50, 50, red, 300));
    const moon = file("lune-bleue.png", png(30, 60, blue, 300));
    const list = file("commande.csv", "file;quantity;customer\netoile-rouge.png;3;Ann\n./lune-bleue.png;2;Bo\nabsente.png;4;Cy\n");

    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "CSV", exact: true }).click();
    const picker = await chooser;
    expect(picker.isMultiple()).toBe(true);
    await picker.setFiles([list, star, moon]);
    await expect.poll(async () => (await job()).items, SLOW).toEqual([
      ["etoile-rouge.png", 3, "Ann"],
      ["lune-bleue.png", 2, "Bo"],
    ]);
    // the row that finds nothing is named as the list writes it, never by the private folder
    const failures = page.getByRole("alert", { name: "Import failed" });
    await failures.waitFor(SLOW);
    expect(await failures.locator("li").allTextContents()).toEqual([expect.stringMatching(/^absente\.png — .*not found$/)]);
    expect(await page.locator("body").textContent()).not.toContain("tessaran-uploads");
    await failures.getByRole("button", { name: "Close" }).click();

    // the same list among the files of "Import files": an order list again, not a file to import
    const again = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Import files" }).click();
    await (await again).setFiles([star, list, moon]);
    await expect.poll(async () => (await job()).items, SLOW).toEqual([
      ["etoile-rouge.png", 6, "Ann"],
      ["lune-bleue.png", 4, "Bo"],
    ]);
    await failures.waitFor(SLOW);
    expect(await failures.locator("li").allTextContents()).toEqual([expect.stringMatching(/^absente\.png — .*not found$/)]);
  });
});
