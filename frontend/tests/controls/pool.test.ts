import { describe, expect, it } from "vitest";
import { lazyModule } from "../../src/controls/lazy";
import { poolSize, runPool } from "../../src/controls/pool";

describe("poolSize", () => {
  it.each([
    [1, 1], [3, 1], [4, 2], [null, 2], [0, 2], [8, 4], [64, 4],
  ])("%s logical processors -> %i workers", (n, want) => expect(poolSize(n)).toBe(want));
});

describe("runPool", () => {
  it("keeps input order whatever the completion order, reports progress after each item, and records rejections in place", async () => {
    const delays = [30, 5, 20, 1, 10];
    let running = 0;
    let most = 0;
    const progress: number[] = [];
    const results = await runPool(
      delays,
      2,
      async (ms, i) => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, ms));
        running--;
        if (i === 2) throw new Error("item 2 failed");
        return ms * 10;
      },
      (n) => progress.push(n),
    );
    expect(most).toBe(2);
    expect(progress).toEqual([1, 2, 3, 4, 5]);
    expect(results).toEqual([
      { status: "fulfilled", value: 300 },
      { status: "fulfilled", value: 50 },
      { status: "rejected", reason: new Error("item 2 failed") },
      { status: "fulfilled", value: 10 },
      { status: "fulfilled", value: 100 },
    ]);
  });

  it("gives an empty result for no items and starts no more workers than items", async () => {
    expect(await runPool([], 4, async () => 1)).toEqual([]);
    let calls = 0;
    await runPool([1], 4, async () => ++calls);
    expect(calls).toBe(1);
  });
});

describe("lazyModule", () => {
  it("loads once, reuses the module, and lets a later use retry a failed load", async () => {
    let loads = 0;
    const get = lazyModule(async () => {
      loads++;
      if (loads === 1) throw new Error("network down");
      return { openPdf: () => "ok" };
    });
    await expect(get()).rejects.toThrow("network down");
    const [a, b] = await Promise.all([get(), get()]);
    expect(a).toBe(b);
    expect(loads).toBe(2);
  });
});
