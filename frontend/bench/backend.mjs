// The tessaran executable for the page's benchmarks: serving over the loopback transport on
// 127.0.0.1, in folders of its own that go with it.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export const BIN = process.env.TESSARAN_BIN ?? resolve(import.meta.dirname, "../../build/app/tessaran");

/**
 * Starts the back end; `frontendDir`: the page's files from that folder (else the built-in ones);
 * `settings`: its settings.json from the start. The page's address (with its token), the cache
 * folder, and a stop that also removes the folders.
 */
export async function startBackend({ frontendDir, settings } = {}) {
  const home = mkdtempSync(join(tmpdir(), "tq-bench-"));
  if (settings) {
    mkdirSync(join(home, "data", "tessaran"), { recursive: true });
    writeFileSync(join(home, "data", "tessaran", "settings.json"), JSON.stringify(settings));
  }
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: "", TESSARAN_HTTP_TOKEN: "" };
  const dir = frontendDir ? ["--frontend-dir", frontendDir] : [];
  const child = spawn(BIN, ["--serve-http", "127.0.0.1:0", ...dir], { env, stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("no start line from tessaran")), 20_000);
    child.once("exit", (code) => fail(new Error(`tessaran ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (l) => { clearTimeout(timer); ok(l); });
  });
  const m = /^tessaran: serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/.exec(line);
  if (!m) throw new Error(`unexpected start line: ${line}`);
  return {
    url: m[1],
    cacheDir: join(home, "cache", "tessaran"),
    stop: async () => {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
      rmSync(home, { recursive: true, force: true });
    },
  };
}
