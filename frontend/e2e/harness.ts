// Starts the tessaran executable over the loopback transport with folders of its own, and
// Chromium from Debian (no browser download); holds the set-up the browser test files share (one
// browser a file, a page's errors and the commands it posts, closing up after a test).
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";
import { fitView, type CanvasView, type ScreenBox } from "../src/canvas/view";
import type { Sheet } from "../src/types";

const here = resolve(import.meta.dirname, "..");
export const BIN = process.env.TESSARAN_BIN ?? resolve(here, "../build/app/tessaran");
export const DIST = process.env.TESSARAN_FRONTEND_DIR ?? resolve(here, "dist");
export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
/** Where the browser tests put their screenshots; made by `launchBrowser`. */
export const SHOTS = process.env.TESSARAN_SCREENSHOTS ?? resolve(here, "test-results");

export interface Server {
  url: string; // with ?token=
  origin: string;
  token: string;
  home: string;
  dataDir: string;
  cacheDir: string;
  stop: () => Promise<void>;
  /** Ends the process at once (SIGKILL) and keeps its folders, for a restart on them. */
  crash: () => Promise<void>;
}

/**
 * Starts the back end; `settings`, when given, is its settings.json from the start (read once at
 * start-up). `home` restarts it on the folders of an earlier server (after a crash).
 */
export async function startServer(settings?: object, options: { home?: string } = {}): Promise<Server> {
  for (const [what, path] of [["tessaran executable", BIN], ["built front end", join(DIST, "index.html")]]) {
    if (!existsSync(path)) throw new Error(`${what} missing: ${path} (build it first)`);
  }
  const home = options.home ?? mkdtempSync(join(tmpdir(), "tq-e2e-"));
  if (settings) {
    mkdirSync(join(home, "data", "tessaran"), { recursive: true });
    writeFileSync(join(home, "data", "tessaran", "settings.json"), JSON.stringify(settings));
  }
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: "",
    TESSARAN_HTTP_TOKEN: "",
  };
  const child: ChildProcess = spawn(BIN, ["--serve-http", "127.0.0.1:0", "--frontend-dir", DIST], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += d));
  const line = await new Promise<string>((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line from tessaran; stderr: ${stderr}`)), 60_000);
    child.once("exit", (code) => reject(new Error(`tessaran ended with ${code}; stderr: ${stderr}`)));
    createInterface({ input: child.stdout! }).once("line", (l) => {
      clearTimeout(timer);
      resolveLine(l);
    });
  });
  const m = /^tessaran: serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{32})$/.exec(line);
  if (!m) throw new Error(`unexpected start line: ${line}`);
  return {
    url: `${m[1]}/?token=${m[2]}`,
    origin: m[1],
    token: m[2],
    home,
    dataDir: join(home, "data", "tessaran"),
    cacheDir: join(home, "cache", "tessaran"),
    stop: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(home, { recursive: true, force: true });
    },
    crash: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGKILL");
        await ended;
      }
    },
  };
}

/** `scrollBars`: the page's scroll bars drawn as in a window (headless hides them otherwise). */
export async function launchBrowser(options: { scrollBars?: boolean } = {}): Promise<Browser> {
  mkdirSync(SHOTS, { recursive: true });
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args, ignoreDefaultArgs: options.scrollBars ? ["--hide-scrollbars"] : [] });
}

/**
 * One browser for the whole test file: launched before its first test, closed after its last. The
 * returned function gives it from the file's first hook on.
 */
export function useBrowser(options: { scrollBars?: boolean } = {}): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchBrowser(options);
  });
  afterAll(async () => browser?.close());
  return () => {
    if (!browser) throw new Error("the browser is not launched yet");
    return browser;
  };
}

/** The page's uncaught errors, as they happen; a test that watches them ends with none. */
export function watchPage(page: Page): string[] {
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  return errors;
}

/** Closes a test's page and stops its server, each if it was opened. */
export async function closeAll(page: Page | undefined, server: Server | undefined) {
  await page?.close();
  await server?.stop();
}

/** The bodies of one command the page has posted so far, oldest first. */
export type CommandBodies = (cmd: string) => Record<string, unknown>[];

/** A back end with the workspace open on it in a page of its own, from `openWorkspace`. */
export interface Workspace {
  server: Server;
  page: Page;
  /** The page's uncaught errors (`watchPage`). */
  pageErrors: string[];
  /** The commands the page has posted (`recordCommands`). */
  bodies: CommandBodies;
  /** A folder of the server's home for the test's files. */
  dir: string;
}

/**
 * Starts a back end past the terms and the welcome (with `settings` besides), opens the workspace
 * on it with the test hooks on, and waits until it can import. `eventStream`: waits for the page's
 * event stream too, for a test that has the back end send events. When a step fails, what was
 * started is closed before the failure goes on; otherwise the caller closes it (`closeAll`).
 */
export async function openWorkspace(browser: Browser, settings: object = {}, options: { eventStream?: boolean } = {}): Promise<Workspace> {
  const server = await startServer({ eulaAccepted: true, onboarded: true, ...settings });
  let page: Page | undefined;
  try {
    const dir = join(server.home, "files");
    mkdirSync(dir, { recursive: true });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    const pageErrors = watchPage(page);
    const bodies = recordCommands(page);
    await page.addInitScript(() => {
      window.__tessaranTestHooks = true;
    });
    const stream = options.eventStream ? page.waitForResponse((r) => r.url().includes("/events?"), { timeout: 40_000 }) : undefined;
    await page.goto(server.url);
    await stream;
    await page.waitForFunction(() => window.__tessaranJob !== undefined);
    await page.getByRole("button", { name: "Import files" }).waitFor();
    return { server, page, pageErrors, bodies, dir };
  } catch (e) {
    await closeAll(page, server);
    throw e;
  }
}

/** The next open/save dialogs of the page answer these, in order. */
export async function scriptDialogs(page: Page, ...answers: unknown[]): Promise<void> {
  await page.evaluate((a) => {
    window.__tessaranScriptedDialogs = a;
  }, answers);
}

/** Writes a test's file into `dir`; its path. */
export function writeIn(dir: string, name: string, bytes: Buffer | string): string {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}

/** Records the body of every command the page posts (POST /ipc/<command>). */
export function recordCommands(page: Page): CommandBodies {
  const sent: { cmd: string; body: Record<string, unknown> }[] = [];
  page.on("request", (r) => {
    const m = /\/ipc\/([a-z_0-9]+)$/.exec(r.url());
    if (m && r.method() === "POST") sent.push({ cmd: m[1], body: JSON.parse(r.postData() || "{}") as Record<string, unknown> });
  });
  return (cmd) => sent.filter((s) => s.cmd === cmd).map((s) => s.body);
}

/** Calls a command the way the page does. */
export async function command<T>(s: Server, cmd: string, args: object = {}): Promise<T> {
  const r = await fetch(`${s.origin}/ipc/${cmd}`, {
    method: "POST",
    headers: { "X-Tessaran-Token": s.token, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await r.text();
  if (r.status !== 200) throw new Error(`${cmd}: ${r.status} ${body}`);
  return JSON.parse(body) as T;
}

/** A loopback port free at this moment (for a listener the back end opens from its settings). */
export async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const address = srv.address();
      const port = typeof address === "object" && address ? address.port : 0;
      srv.close(() => resolvePort(port));
    });
  });
}

/** `qpdf --check` on a written PDF; it exits 0 for a clean file and 3 for warnings only, both a readable PDF. */
export function qpdfCheck(path: string) {
  try {
    execFileSync("qpdf", ["--check", path], { stdio: "pipe" });
  } catch (e) {
    const status = (e as { status?: number }).status;
    if (status !== 3) throw new Error(`qpdf --check ${path} failed (${status}): ${String((e as { stdout?: Buffer }).stdout ?? "")}`);
  }
}

/**
 * Exports the job on screen through the export dialog into `folder` under `name`, waiting for the
 * toast. `answerBrowse` readies the answer to the dialog's Browse before it is pressed.
 */
export async function exportThroughDialog(page: Page, folder: string, name: string, answerBrowse: () => Promise<void>, timeout: number) {
  const exportButton = page.locator(".export-overlay").getByRole("button", { name: "Export", exact: true });
  await expect.poll(() => exportButton.isEnabled(), { timeout }).toBe(true);
  await exportButton.click();
  const dialog = page.getByRole("dialog", { name: "Export" });
  await answerBrowse();
  await dialog.getByRole("button", { name: "Browse" }).click();
  await expect.poll(() => dialog.getByPlaceholder("No folder selected").inputValue()).toBe(folder);
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  const naming = page.getByRole("dialog", { name: "Export name" });
  await naming.getByLabel("Export name").fill(name);
  await naming.getByRole("button", { name: "Export", exact: true }).click();
  await page.locator(".toast").filter({ hasText: "Exported " }).waitFor({ timeout });
}

export const SHEET_CANVAS = "canvas.sheet-canvas-surface";

/** The sheet canvas's page box, and the boxes of the controls floating over it in its pixels. */
export async function canvasBoxes(page: Page): Promise<{ b: { x: number; y: number; width: number; height: number }; clear: ScreenBox[] }> {
  return page.$eval(SHEET_CANVAS, (c) => {
    const o = c.getBoundingClientRect();
    const area = c.parentElement!.parentElement!;
    const clear = [...area.querySelectorAll("[data-over-canvas]")]
      .map((e) => e.getBoundingClientRect())
      .filter((r) => r.width > 0 && r.height > 0)
      .map((r) => ({ left: r.left - o.left, top: r.top - o.top, right: r.right - o.left, bottom: r.bottom - o.top }));
    return { b: { x: o.x, y: o.y, width: o.width, height: o.height }, clear };
  });
}

/** The view the canvas drew last (scale, origin), none before its first drawing. */
export async function drawnView(page: Page): Promise<CanvasView | null> {
  const text = await page.$eval(SHEET_CANVAS, (c) => (c as HTMLCanvasElement).dataset.view ?? "");
  if (text === "") return null;
  const [scale, ox, oy] = text.split(" ").map(Number);
  return { scale, ox, oy };
}

/**
 * The fitted view of these sheets in the canvas as it lies (clear of its floating controls), once
 * the canvas has drawn at it, with the canvas's page box.
 */
export async function fittedView(page: Page, sheets: Sheet[]) {
  const { b, clear } = await canvasBoxes(page);
  const view = fitView(b.width, b.height, sheets, clear);
  const near = (a: number, e: number) => Math.abs(a - e) <= 1e-6 * Math.max(1, Math.abs(e));
  await expect.poll(async () => {
    const v = await drawnView(page);
    return v !== null && near(v.scale, view.scale) && near(v.ox, view.ox) && near(v.oy, view.oy);
  }).toBe(true);
  return { b, view };
}
