// The application over the loopback transport in Chromium, each case with folders of its own.
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, command, startServer, type Server, SHOTS, useBrowser, watchPage } from "./harness";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];

beforeEach(async () => {
  server = await startServer();
  page = await browser().newPage({ viewport: { width: 1400, height: 900 } });
  pageErrors = watchPage(page);
});
afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

const settingsFile = () => join(server.dataDir, "settings.json");
const stored = () => JSON.parse(readFileSync(settingsFile(), "utf8")) as Record<string, unknown>;
const tabs = () => page.$$eval('[role="tab"]', (els) => els.map((e) => e.textContent));

async function startOnboarded(extra: object = {}) {
  await command(server, "save_settings", { settings: { eulaAccepted: true, onboarded: true, ...extra } });
  await page.goto(server.url);
  await page.waitForSelector('[role="tab"]');
}

describe("first start", () => {
  it("shows the terms alone, then the welcome; Accept and Start empty leave settings.json accepted and onboarded", async () => {
    expect(existsSync(settingsFile())).toBe(false);
    await page.goto(server.url);
    await page.getByText("Terms and Conditions of Use (EULA)").waitFor();
    expect(await page.$$('[role="tab"]')).toHaveLength(0);
    await page.screenshot({ path: join(SHOTS, "terms.png") });
    await page.getByRole("button", { name: "I Accept" }).click();
    await page.getByText("Welcome to Tessaran").waitFor();
    await page.screenshot({ path: join(SHOTS, "welcome.png") });
    await page.getByRole("button", { name: "Start empty" }).click();
    await expect.poll(() => existsSync(settingsFile()) && stored()).toMatchObject({ eulaAccepted: true, onboarded: true });
    expect(await page.getByText("Welcome to Tessaran").count()).toBe(0);
    // neither dialog comes back at the next start
    await page.reload();
    await page.waitForSelector('[role="tab"]');
    expect(await page.getByText("Terms and Conditions of Use (EULA)").count()).toBe(0);
    expect(await page.getByText("Welcome to Tessaran").count()).toBe(0);
  });
});

describe("main screen", () => {
  it("relabels the tabs in each of the five languages and opens in the last one", async () => {
    await startOnboarded();
    await page.getByRole("button", { name: "Settings" }).click();
    const want: Record<string, string[]> = {
      it: ["Lavoro", "Hotfolder", "Statistiche", "Log di sistema"],
      es: ["Trabajo", "Carpetas activas", "Estadísticas", "Registros"],
      de: ["Auftrag", "Hotfolder", "Statistiken", "Protokolle"],
      fr: ["Travail", "Dossiers actifs", "Statistiques", "Journaux"],
      en: ["Job", "Hotfolders", "Stats", "System Logs"],
    };
    for (const [code, labels] of Object.entries(want)) {
      await page.selectOption("#set-language", code);
      await expect.poll(tabs).toEqual(labels);
      await expect.poll(() => stored().language).toBe(code);
    }
    await page.selectOption("#set-language", "de");
    await expect.poll(() => stored().language).toBe("de");
    await page.reload();
    await expect.poll(tabs).toEqual(want.de);
  });

  it("refuses a port of 70000 with a message, saves 65535, and markup 12.5 as 1250 basis points once it reads whole", async () => {
    await startOnboarded();
    await page.getByRole("button", { name: "Settings" }).click();
    const before = stored().apiPort;
    await page.fill("#set-port", "70000");
    await page.press("#set-port", "Enter");
    await expect.poll(() => page.locator(".field-message").textContent()).toBe("At most 65,535");
    expect(stored().apiPort).toBe(before);
    await page.fill("#set-port", "65535");
    await page.press("#set-port", "Enter");
    await expect.poll(() => stored().apiPort).toBe(65535);
    await page.fill("#set-markup", "12.5");
    await page.press("#set-markup", "Enter");
    await expect.poll(() => stored().markupBp).toBe(1250);
    await page.keyboard.press("Escape");
    expect(await page.$(".settings-dropdown")).toBeNull();
    await page.getByRole("button", { name: "Settings" }).click();
    expect(await page.inputValue("#set-port")).toBe("65535");
    expect(await page.inputValue("#set-markup")).toBe("12.5");
  });

  it("a save the back end cannot write reaches the page's log with its rejection text", async () => {
    await startOnboarded();
    // settings.json turned into a folder with something in it: the store's rename over it fails
    rmSync(settingsFile());
    mkdirSync(join(settingsFile(), "keep"), { recursive: true });
    await page.getByRole("button", { name: "Settings" }).click();
    await page.selectOption("#set-units", "US");
    await page.getByRole("tab", { name: "System Logs" }).click();
    const line = page.locator(".log-error .log-message");
    await line.waitFor();
    expect(await line.textContent()).toMatch(/^Settings not saved: .+/);
    expect(await page.$(".settings-dropdown")).toBeNull();
  });

  it("shows each tab (screenshots) and writes the first log line", async () => {
    await startOnboarded();
    await page.screenshot({ path: join(SHOTS, "tab-job.png") });
    for (const [name, file] of [["Hotfolders", "tab-hotfolders"], ["Stats", "tab-stats"], ["System Logs", "tab-logs"]]) {
      await page.getByRole("tab", { name }).click();
      await page.screenshot({ path: join(SHOTS, `${file}.png`) });
    }
    // served to a browser there is no web view of the back end's to name: the line leaves it out
    const first = (await page.locator(".log-message").first().textContent()) ?? "";
    expect(first).toMatch(/^Tessaran v1\.0\.2 — linux .*\(x86_64\)$/);
    await page.getByRole("tab", { name: "Job" }).click();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.screenshot({ path: join(SHOTS, "settings.png") });
    await page.keyboard.press("Escape");
    await page.keyboard.press("?");
    await page.getByText("This panel").waitFor();
    await page.screenshot({ path: join(SHOTS, "shortcuts.png") });
  });
});
