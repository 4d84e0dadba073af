// Orders and big choices with the real back end: two orders naming one file posted at the same
// moment add up to the sum of their quantities, and files chosen in the browser's picker are
// counted on screen while they are still being sent.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { closeAll, freePort, openWorkspace, type Server, useBrowser } from "./harness";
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

/** A PNG of a colour of its own (files of one content would be one artwork). */
function shaded(name: string, n: number): string {
  const path = join(dir, name);
  writeFileSync(path, png(30 + (n % 7), 20 + (n % 5), () => [(n * 37) % 256, (n * 11) % 256, 90, 255], 300));
  return path;
}

/** The job's lines as [file name, quantity, customer]. */
const lines = () =>
  page.evaluate(() => {
    const s = window.__tessaranJob!.state;
    const name = new Map(s.artworks.map((a) => [a.id, a.name]));
    return s.items.map((it) => [name.get(it.artworkId) ?? "?", it.quantity, it.customer ?? null] as [string, number, string | null]);
  });

describe("orders and big choices", { timeout: 240_000 }, () => {
  it("two orders naming one file posted at the same moment give the sum of their quantities, 10 runs of 10", async () => {
    const port = await freePort();
    ({ server, page, pageErrors, dir } = await openWorkspace(browser(), { apiPort: port }, { eventStream: true }));
    const order = (body: object) =>
      fetch(`http://127.0.0.1:${port}/order`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    // each import waits until both orders' imports have been asked for: the second order always
    // arrives before the first one's import ends
    let held: Route[] = [];
    await page.route(/\/ipc\/import_files$/, (route) => {
      held.push(route);
      if (held.length === 2) {
        for (const r of held) void r.continue();
        held = [];
      }
    });
    for (let run = 1; run <= 10; run++) {
      const path = shaded(`shared-${run}.png`, run);
      const answers = await Promise.all([
        order({ lines: [{ path, quantity: 2, customer: "Shared A" }] }),
        order({ lines: [{ path, quantity: 3, customer: "Shared B" }] }),
      ]);
      expect(answers.map((r) => r.status)).toEqual([200, 200]);
      await expect.poll(async () => (await lines()).length, SLOW).toBe(run);
      await expect.poll(() => page.locator(".import-progress").count(), SLOW).toBe(0);
      const line = (await lines()).find(([name]) => name === `shared-${run}.png`);
      expect(line?.[1], `run ${run}`).toBe(5);
    }
  });

  it("files chosen with an order list are counted on screen while they are being sent, and the count rises before the end", async () => {
    ({ server, page, pageErrors, dir } = await openWorkspace(browser()));
    const files = Array.from({ length: 12 }, (_, i) => shaded(`piece-${i}.png`, i + 20));
    const list = join(dir, "order.csv");
    writeFileSync(list, "file;quantity;customer\n" + files.map((f, i) => `${f.split("/").pop()};${1 + (i % 3)};K\n`).join(""));
    // the files stay on their way until the count has been seen
    const sending: Route[] = [];
    let holding = true;
    await page.route(/\/upload\?/, (route) => void (holding ? sending.push(route) : route.continue()));
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "CSV", exact: true }).click();
    await (await chooser).setFiles([list, ...files]);
    const progress = page.locator(".import-progress");
    await expect.poll(() => progress.textContent(), SLOW).toBe("Importing… 0/13");
    // the list goes first, alone; then the files a few at a time, each counted as it arrives
    const release = async () => {
      await expect.poll(() => sending.length, SLOW).toBeGreaterThan(0);
      await sending.shift()!.continue();
    };
    await release();
    await expect.poll(() => progress.textContent(), SLOW).toBe("Importing… 1/13");
    await release();
    await expect.poll(() => progress.textContent(), SLOW).toBe("Importing… 2/13");
    holding = false;
    for (const r of sending.splice(0)) await r.continue();
    await expect.poll(async () => (await lines()).length, SLOW).toBe(files.length);
    expect((await lines()).map(([, q]) => q)).toEqual(files.map((_, i) => 1 + (i % 3)));
  });
});
