import { describe, expect, it } from "vitest";
import { PdfRenderQueue, renderHotfolderPdf, type OpenedPdf, type PdfModule } from "../../src/tabs/hotfolderPdf";
import { archivedJobName, recentExports, statCards, type HistoryRecord } from "../../src/tabs/stats";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the hot-folder render queue", () => {
  it("renders one PDF at a time in arrival order; a path waiting or being rendered is not queued again", async () => {
    const started: string[] = [];
    const gates = new Map<string, ReturnType<typeof deferred>>();
    const q = new PdfRenderQueue(async (ev) => {
      started.push(ev.path);
      const g = deferred();
      gates.set(ev.path, g);
      await g.promise;
    });
    expect(q.offer({ hfId: "h", path: "/in/a.pdf" })).toBe(true);
    expect(q.offer({ hfId: "h", path: "/in/a.pdf" })).toBe(false); // being rendered
    expect(q.offer({ hfId: "h", path: "/in/b.pdf" })).toBe(true);
    expect(q.offer({ hfId: "h", path: "/in/b.pdf" })).toBe(false); // waiting
    expect(q.offer({ hfId: "h", path: "/in/c.pdf" })).toBe(true);
    await tick();
    expect(started).toEqual(["/in/a.pdf"]);
    gates.get("/in/a.pdf")!.resolve();
    await tick();
    expect(started).toEqual(["/in/a.pdf", "/in/b.pdf"]);
    // once rendered, the same path may come again (the watcher offers a file that is still there)
    expect(q.offer({ hfId: "h", path: "/in/a.pdf" })).toBe(true);
    q.stop();
    gates.get("/in/b.pdf")!.resolve();
    await tick();
    expect(started).toEqual(["/in/a.pdf", "/in/b.pdf"]);
  });
});

describe("rendering one hot-folder PDF", () => {
  const pdf = (pages: number, failAt = 0) => {
    const doc: OpenedPdf & { destroyed: boolean } = {
      pages,
      destroyed: false,
      renderPage: async (n, dpi) => {
        if (n === failAt) throw new Error(`page ${n} broke`);
        return { pngB64: `png${n}@${dpi}`, widthMm: 210, heightMm: 297 };
      },
      destroy: () => void (doc.destroyed = true),
    };
    return doc;
  };

  it("answers with every page in order, or once with the failure's text and no pages", async () => {
    const cases: { name: string; open: () => Promise<OpenedPdf & { destroyed?: boolean }>; answerFails?: boolean; want: object[] }[] = [
      { name: "three pages", open: async () => pdf(3), want: [{ pages: ["png1@300", "png2@300", "png3@300"], error: null }] },
      { name: "a page fails", open: async () => pdf(3, 2), want: [{ pages: [], error: "page 2 broke" }] },
      { name: "the file does not open", open: () => Promise.reject(new Error("Invalid PDF structure.")), want: [{ pages: [], error: "Invalid PDF structure." }] },
      { name: "the answer is refused", open: async () => pdf(1), answerFails: true, want: [{ pages: ["png1@300"], error: null }, { pages: [], error: "hotfolder not found" }] },
    ];
    for (const c of cases) {
      const sent: { pages: string[]; error: string | null }[] = [];
      let doc: (OpenedPdf & { destroyed?: boolean }) | null = null;
      const mod: PdfModule = { openPdf: async () => (doc = await c.open()) };
      await renderHotfolderPdf({ hfId: "h1", path: "/in/x.pdf" }, async () => mod, async (cmd, args) => {
        const a = args as { hfId: string; path: string; pages: { pngB64: string }[]; error: string | null };
        expect([cmd, a.hfId, a.path]).toEqual(["hotfolder_process_pdf", "h1", "/in/x.pdf"]);
        sent.push({ pages: a.pages.map((p) => p.pngB64), error: a.error });
        if (c.answerFails && a.error === null) throw new Error("hotfolder not found");
        return null;
      });
      expect(sent, c.name).toEqual(c.want);
      if (doc) expect((doc as { destroyed?: boolean }).destroyed, c.name).toBe(true);
    }
  });
});

describe("stats", () => {
  const now = 1_800_000_000;
  const rec = (daysAgo: number, extra: Partial<HistoryRecord> = {}): HistoryRecord => ({
    ts: now - daysAgo * 86_400, jobName: `j${daysAgo}`, presetName: "Roll", sheets: 2, usedLengthUm: 500_000_000, usedAreaUm2: 290_000_000_000,
    wastePct: 0.2, materialCost: 1234, currency: "USD", ...extra,
  });
  const figures = (cards: { label: string; value: string }[]) => Object.fromEntries(cards.map((c) => [c.label, c.value]));

  it("the cards count the last 30 days only, in the display units", () => {
    const history = [rec(31, { currency: "EUR" }), rec(30), rec(1, { usedLengthUm: null, usedAreaUm2: null, wastePct: 0.1 })];
    expect(figures(statCards(history, now, { unitLabel: "mm" }))).toEqual({
      Exports: "2", Sheets: "4", "Roll meters": "500.0", "m²": "0.29", Material: "24.68 USD", "Avg waste": "15.0%",
    });
    const us = figures(statCards([rec(0, { usedLengthUm: 1_000_000_000 })], now, { unitLabel: "in" }));
    expect(us["Roll feet"]).toBe("3280.8");
    expect(us["ft²"]).toBe("3.12");
    expect(figures(statCards([], now, { unitLabel: "mm" }))).toMatchObject({ Exports: "0", Material: "0.00 EUR", "Avg waste": "0.0%" });
  });

  it("the recent exports are the last 30 entries newest first, old ones included", () => {
    const history = Array.from({ length: 32 }, (_, i) => rec(40 - i));
    const rows = recentExports(history);
    expect(rows).toHaveLength(30);
    expect(rows[0].jobName).toBe("j9");
    expect(rows.at(-1)!.jobName).toBe("j38");
  });
});

describe("the job archive's list", () => {
  it.each([
    ["1797457861_job", "job"],
    ["1797457861_order-77-2", "order-77-2"], // the second archived in the same second
    ["1797457861_2024_09", "2024_09"], // a name of digits keeps them
    ["notes", "notes"], // a file put there by hand shows as it is named
    ["_x", "_x"],
  ])("names %s by the job: %s", (file, name) => expect(archivedJobName(file)).toBe(name));
});
