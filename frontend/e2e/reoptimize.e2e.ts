// Re-optimize over the loopback transport with the real back end: while its full search runs the
// button is disabled and reads "Optimizing…" and the status bar says so, a second press starts no
// second search, and once the answer is in the button is back and a new press searches again. The
// job is one small piece, so the search (Balanced's, up to 30 s) ends in moments instead of running
// out its budget.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { ElementHandle, Page, Request } from "playwright-core";
import { closeAll, openWorkspace, type Server, useBrowser } from "./harness";
import { png } from "./png";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];

afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

/** What the operator sees of Re-optimize: its button and the busy line of the status bar. */
interface Seen {
  disabled: boolean;
  button: string;
  status: string | null;
}

const IDLE: Seen = { disabled: false, button: "Re-optimize", status: null };
const BUSY: Seen = { disabled: true, button: "Optimizing…", status: "⏳ Optimizing…" };
// Safety net only: the search's budget is 30 s, the one piece here takes far less.
const SEARCH = { timeout: 60_000 };

type Watched = Window & { __reoptimizeNow: () => Seen; __reoptimizeStates: Seen[] };

/**
 * Records every state of the button and the busy line the page goes through from now on, however
 * short (a fast machine may answer before a poll could see the busy state); `now` reads the
 * current one.
 */
async function watch(button: ElementHandle<HTMLButtonElement>) {
  await button.evaluate((b) => {
    const w = window as unknown as Watched;
    w.__reoptimizeNow = () => ({
      disabled: b.disabled,
      button: b.textContent ?? "",
      status: document.querySelector(".status-bar [role=status]")?.textContent ?? null,
    });
    w.__reoptimizeStates = [];
    const note = () => {
      const s = w.__reoptimizeNow();
      const last = w.__reoptimizeStates.at(-1);
      if (!last || last.disabled !== s.disabled || last.button !== s.button || last.status !== s.status) w.__reoptimizeStates.push(s);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  return {
    now: () => page.evaluate(() => (window as unknown as Watched).__reoptimizeNow()),
    states: () => page.evaluate(() => (window as unknown as Watched).__reoptimizeStates),
  };
}

describe("Re-optimize", () => {
  it("shows that its search runs, starts it once for two presses, and can run again when it is done", async () => {
    ({ server, page, pageErrors } = await openWorkspace(browser()));
    // Balanced: the strategy whose Re-optimize is the long search (with Fast it is one quick run)
    await page.getByLabel("Strategy").selectOption("balanced");
    const path = join(server.home, "files", "a.png");
    writeFileSync(path, png(300, 300, () => [200, 30, 30, 255], 300));
    await page.evaluate((p) => {
      window.__tessaranScriptedDialogs = [[p]];
    }, path);
    await page.getByRole("button", { name: "Import files" }).click();
    await expect.poll(() => page.evaluate(() => {
      const s = window.__tessaranJob!.state;
      return s.items.length === 1 && (s.nest?.placements.length ?? 0) === 1 && s.laidOut;
    }), SEARCH).toBe(true);

    const button = (await page.getByRole("button", { name: "Re-optimize", exact: true }).elementHandle()) as ElementHandle<HTMLButtonElement>;
    const { now, states } = await watch(button);
    expect(await now()).toEqual(IDLE);
    const searches: Request[] = [];
    page.on("request", (r) => {
      if (/\/ipc\/optimize[a-z_]*$/.test(r.url())) searches.push(r);
    });
    await page.evaluate(() => {
      (window as unknown as { __nestSeen: unknown }).__nestSeen = window.__tessaranJob!.state.nest;
    });

    // Two presses in one go, the second before the page has drawn the first's busy state: only
    // the workspace's own guard can keep it from starting a second search.
    await button.evaluate((b) => {
      b.click();
      b.click();
    });
    await expect.poll(() => states(), SEARCH).toEqual([IDLE, BUSY, IDLE]);
    expect(searches.map((r) => new URL(r.url()).pathname)).toEqual(["/ipc/optimize_best"]);
    expect((JSON.parse(searches[0].postData()!) as { input: { timeBudgetMs: number } }).input.timeBudgetMs).toBe(30_000);
    expect(await page.evaluate(() => window.__tessaranJob!.state.nest !== (window as unknown as { __nestSeen: unknown }).__nestSeen)).toBe(true);

    // Done, the button starts a search again.
    await page.getByRole("button", { name: "Re-optimize", exact: true }).click();
    await expect.poll(() => states(), SEARCH).toEqual([IDLE, BUSY, IDLE, BUSY, IDLE]);
    expect(searches.map((r) => new URL(r.url()).pathname)).toEqual(["/ipc/optimize_best", "/ipc/optimize_best"]);
    expect(await now()).toEqual(IDLE);
  });
});
