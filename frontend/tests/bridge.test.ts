import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The bridge keeps per-page state (token, listeners): each case loads a fresh copy.
async function freshBridge() {
  vi.resetModules();
  return import("../src/bridge");
}

function answer(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status, headers: { "Content-Type": "application/json" } }));
}

describe("bridge over the loopback transport", () => {
  beforeEach(() => {
    window.history.replaceState(null, "", "/?token=abc123");
    sessionStorage.clear();
    delete window.webkit;
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [200, '{"language":"it"}', { ok: { language: "it" } }],
    [200, "null", { ok: null }],
    [422, '"Command nope not found"', { err: "Command nope not found" }],
    [422, "not json", { err: "not json" }],
    [401, "", { err: "the back end refused the page's token" }],
  ])("status %i with body %s", async (status, body, want) => {
    const fetchMock = answer(status, body);
    vi.stubGlobal("fetch", fetchMock);
    const b = await freshBridge();
    const result = b.invoke("get_settings", { x: 1 });
    if ("ok" in want) await expect(result).resolves.toEqual(want.ok);
    else await expect(result).rejects.toMatchObject({ name: "CommandError", message: want.err });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${window.location.origin}/ipc/get_settings`);
    expect((init.headers as Record<string, string>)["X-Tessaran-Token"]).toBe("abc123");
    expect(init.body).toBe('{"x":1}');
  });

  it("keeps the token for a later load without it and builds asset URLs with it", async () => {
    let b = await freshBridge();
    expect(b.httpToken()).toBe("abc123");
    window.history.replaceState(null, "", "/");
    b = await freshBridge();
    expect(b.httpToken()).toBe("abc123");
    expect(b.assetUrl("/tmp/thumbs/a b.png")).toBe(`${window.location.origin}/asset?path=%2Ftmp%2Fthumbs%2Fa%20b.png&token=abc123`);
  });

  it("answers open/save dialogs from the scripted queue in order, then cancels", async () => {
    const b = await freshBridge();
    window.__tessaranScriptedDialogs = [["/a.png", "/b.png"], "/out/job.tssjob", null];
    await expect(b.dialogs.open({ multiple: true })).resolves.toEqual(["/a.png", "/b.png"]);
    await expect(b.dialogs.save()).resolves.toBe("/out/job.tssjob");
    await expect(b.dialogs.open()).resolves.toBeNull();
  });

  it("asks for a folder or a path to save by what is asked, starting from the folder last given", async () => {
    localStorage.clear();
    const b = await freshBridge();
    const asked: [string, string][] = [];
    const replies = ["/srv/rip", "/srv/jobs/shirts.tssjob", "", "/srv/quotes/q.pdf"];
    vi.stubGlobal("prompt", vi.fn((message: string, value: string) => {
      asked.push([message, value]);
      return replies.shift() ?? null;
    }));
    await expect(b.dialogs.open({ directory: true, title: "Choose RIP folder" })).resolves.toEqual(["/srv/rip"]);
    await expect(b.dialogs.save({ title: "Save job as", defaultPath: "shirts.tssjob" })).resolves.toBe("/srv/jobs/shirts.tssjob");
    // an empty answer is no path, and changes nothing
    await expect(b.dialogs.save({ title: "Save quote PDF as" })).resolves.toBeNull();
    await expect(b.dialogs.save({ filters: [{ name: "PDF", extensions: ["pdf"] }] })).resolves.toBe("/srv/quotes/q.pdf");
    expect(asked).toEqual([
      ["Choose RIP folder", ""],
      ["Save job as", "/srv/rip/shirts.tssjob"],
      ["Save quote PDF as", "/srv/jobs"],
      ["Save PDF as (path)", "/srv/jobs"],
    ]);
    // a path of its own is proposed as given; the last folder outlives the page
    const again = await freshBridge();
    vi.stubGlobal("prompt", vi.fn((message: string, value: string) => {
      asked.push([message, value]);
      return null;
    }));
    await again.dialogs.open({ directory: true, title: "Choose RIP folder", defaultPath: "/mnt/rip" });
    await again.dialogs.open({ directory: true, title: "Choose watch folder" });
    expect(asked.slice(4)).toEqual([["Choose RIP folder", "/mnt/rip"], ["Choose watch folder", "/srv/quotes"]]);
  });
});

describe("bridge in the window", () => {
  afterEach(() => delete window.webkit);

  it("posts commands to the handler and turns a rejection into its text", async () => {
    const postMessage = vi.fn(async (m: { cmd?: string }) => {
      if (m.cmd === "bad") throw new Error("invalid args `x` for command `bad`: missing field");
      return { ok: true };
    });
    window.webkit = { messageHandlers: { tessaran: { postMessage } } };
    const b = await freshBridge();
    expect(b.transportMode()).toBe("window");
    await expect(b.invoke("good")).resolves.toEqual({ ok: true });
    expect(postMessage).toHaveBeenCalledWith({ cmd: "good", args: {} });
    await expect(b.invoke("bad")).rejects.toThrow("invalid args `x` for command `bad`: missing field");
    expect(b.assetUrl("/c/thumbs/x.png")).toBe("tessaran://app/asset?path=%2Fc%2Fthumbs%2Fx.png");
  });

  it("delivers events the shell sends until unlistened", async () => {
    window.webkit = { messageHandlers: { tessaran: { postMessage: vi.fn() } } };
    const b = await freshBridge();
    const got: unknown[] = [];
    const off = b.listen("hotfolder-log", (p) => got.push(p));
    window.__tessaranEvent!("hotfolder-log", "[hf] a → 2 file(s)");
    off();
    window.__tessaranEvent!("hotfolder-log", "after");
    expect(got).toEqual(["[hf] a → 2 file(s)"]);
  });

  it("refuses to open anything but web, mail and phone addresses", async () => {
    const postMessage = vi.fn(async () => null);
    window.webkit = { messageHandlers: { tessaran: { postMessage } } };
    const b = await freshBridge();
    await b.openExternal("https://example.org/x");
    await expect(b.openExternal("file:///etc/passwd")).rejects.toThrow("not an external address");
    expect(postMessage).toHaveBeenCalledTimes(1);
  });
});
