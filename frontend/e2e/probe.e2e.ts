// The page over the loopback transport: replies and events reach it, the content-security policy
// refuses inline scripts, and only thumbnails below the cache's "thumbs" folder are shown.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startServer, type Server, useBrowser } from "./harness";

// A 2 × 2 opaque PNG.
const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d494844520000000200000002080600000072b60d240000001149444154789c63f8cfc0f01f8419600c0047ca07f967596eb70000000049454e44ae426082",
  "hex",
);

const browser = useBrowser();
let server: Server;
beforeAll(async () => {
  server = await startServer();
});
afterAll(async () => server?.stop());

describe("probe page over HTTP", () => {
  it("shows the back end's replies, refuses an inline script and evaluated text, compiles WebAssembly and serves the policy header", async () => {
    const page = await browser().newPage();
    const response = await page.goto(server.url.replace("/?", "/?probe&"));
    const policy = response!.headers()["content-security-policy"];
    expect(policy).toContain("script-src 'self' 'wasm-unsafe-eval';");
    expect(policy).not.toContain("'unsafe-eval'");
    await expect.poll(() => page.textContent("#probe-system")).toContain('"appVersion":"1.0.2"');
    await expect.poll(() => page.textContent("#probe-settings")).not.toBe("…");
    expect(await page.textContent("#probe-csp")).toBe("inline script refused");
    expect(await page.textContent("#probe-eval")).toBe("eval refused");
    expect(await page.textContent("#probe-wasm")).toBe("wasm compiles");
    // an inline script added afterwards is refused too, while an inline style applies
    const ran = await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__late = 1";
      document.body.appendChild(s);
      const d = document.createElement("div");
      d.setAttribute("style", "width: 123px");
      document.body.appendChild(d);
      return [(window as unknown as { __late?: number }).__late ?? 0, d.getBoundingClientRect().width];
    });
    expect(ran).toEqual([0, 123]);
    await page.close();
  });

  it("shows a thumbnail at any depth below thumbs and refuses a picture elsewhere", async () => {
    const inside = join(server.cacheDir, "thumbs", "a", "b", "x.png");
    const outside = join(server.home, "elsewhere.png");
    const sneaky = join(server.cacheDir, "thumbs", "..", "escape.png");
    mkdirSync(join(server.cacheDir, "thumbs", "a", "b"), { recursive: true });
    for (const p of [inside, outside, sneaky]) writeFileSync(p, PNG);
    const page = await browser().newPage();
    const q = [inside, outside, sneaky].map((p) => `thumb=${encodeURIComponent(p)}`).join("&");
    await page.goto(server.url.replace("/?", `/?probe&${q}&`));
    const states = () => page.$$eval(".thumb-state", (els) => els.map((e) => e.textContent!.split(" ")[0]));
    await expect.poll(states).toEqual(["loaded", "refused", "refused"]);
    await page.close();
  });
});
