import { afterEach, describe, expect, it } from "vitest";
import { initialJobState, jobReducer, type JobAction } from "../../src/job/reducer";
import { CARDS_AT_ONCE, FILES_A_REQUEST, ImportFlows, isImportable, normalPath, orderQuantity, type ImportDeps, type ImportProgress } from "../../src/import/importFlows";
import type { OpenedPdf } from "../../src/import/pdfImport";
import { checkRasterSize } from "../../src/import/pdfRaster";
import type { NeedsDpiFile } from "../../src/import/PhysicalSizeDialog";
import type { Artwork, ImportOutcome } from "../../src/types";
import { artwork } from "../job/fixtures";
import { installFakeBackend, type FakeBackend } from "../app/fakeBackend";

afterEach(() => {
  delete window.webkit;
});

/** A PDF of `pages` pages whose page `failing` cannot be drawn. */
function fakePdf(pages: number, failing = 0): OpenedPdf & { destroyed: boolean } {
  const doc = {
    pages,
    destroyed: false,
    renderPage: async (n: number, dpi = 300) => {
      if (n === failing) throw new Error("no 2d context");
      return { pngB64: `page${n}@${dpi}`, widthMm: 100, heightMm: 50 };
    },
    destroy: async () => {
      doc.destroyed = true;
    },
  };
  return doc;
}

interface Harness {
  flows: ImportFlows;
  be: FakeBackend;
  actions: JobAction[];
  lines: string[];
  /** What the operator was told in the toast, one entry per action. */
  notices: string[];
  waiting: NeedsDpiFile[];
  opened: string[];
  docs: ReturnType<typeof fakePdf>[];
  dialog: (string[] | null)[];
  uploaded: string[];
}

function setup(open: (path: string) => Promise<OpenedPdf> = async () => fakePdf(2)): Harness {
  const be = installFakeBackend();
  const h: Harness = { flows: null!, be, actions: [], lines: [], notices: [], waiting: [], opened: [], docs: [], dialog: [], uploaded: [] };
  const deps: ImportDeps = {
    dispatch: (a) => h.actions.push(a),
    log: (level, message) => h.lines.push(`${level} ${message}`),
    failedText: () => "Import failed",
    notify: (lines) => h.notices.push(`Import failed: ${lines.join(" · ")}`),
    pdfModule: async () => ({
      openPdf: async (path) => {
        h.opened.push(path);
        const doc = await open(path);
        h.docs.push(doc as ReturnType<typeof fakePdf>);
        return doc;
      },
    }),
    onNeedsDpi: (files) => h.waiting.push(...files),
    openDialog: async () => {
      const answer = h.dialog.shift() ?? null;
      if (answer?.[0] === "fails") throw new Error("the back end answered HTTP 413: file larger than 1073741824 bytes");
      return answer;
    },
    upload: async (file) => {
      if (file.name.includes("refused")) throw new Error("file larger than 64 bytes");
      h.uploaded.push(file.name);
      return `/run/uploads/${h.uploaded.length}/${file.name}`;
    },
    shownPath: (path) => (path.startsWith("/run/uploads/") ? `chosen ${path.split("/").pop()}` : path),
    currentEpoch: () => 0,
  };
  h.flows = new ImportFlows(deps);
  // import_files and import_rendered answer "ok" with an artwork named after the file or page
  be.handlers.import_files = (a) => (a.paths as string[]).map((p) => outcomeFor(p));
  be.handlers.import_rendered = (a) => ({ kind: "ok", artwork: artwork(String(a.name), { name: String(a.name) }), path: String(a.sourcePath) });
  return h;
}

function outcomeFor(path: string): ImportOutcome {
  if (path.includes("nodpi")) return { kind: "needsDpi", path, wPx: 400, hPx: 200 };
  if (path.includes("broken")) return { kind: "error", path, message: "not a PNG" };
  return { kind: "ok", artwork: artwork(path, { name: path }), path, unprintedText: false };
}

const names = (a: JobAction) =>
  a.type === "addArtworks" ? a.artworks.map((x: Artwork) => x.name) : a.type === "addOrder" ? a.lines.map((l) => `${l.artwork.name}×${l.quantity}/${l.customer}`) : [];

describe("importPaths", () => {
  it("imports the other files first, one request each, then each PDF page by page at 300 dpi, with the log lines in order", async () => {
    const h = setup();
    await h.flows.importPaths(["/in/x.pdf", "/in/a.png", "/in/nodpi.png", "/in/broken.png", "/in/one.PDF"], { dpi: 150 });
    h.docs.forEach((d) => expect(d.destroyed).toBe(true));
    const calls = h.be.calls.filter((c) => c.cmd.startsWith("import_"));
    expect(calls.slice(0, 3)).toEqual(["/in/a.png", "/in/nodpi.png", "/in/broken.png"].map((p) => ({ cmd: "import_files", args: { paths: [p], fallback: { dpi: 150 } } })));
    expect(calls.slice(3).map((c) => [(c.args as { name: string }).name, (c.args as { sourcePage: number }).sourcePage, (c.args as { pngB64: string }).pngB64])).toEqual([
      ["x.pdf p1/2", 1, "page1@300"],
      ["x.pdf p2/2", 2, "page2@300"],
      ["one.PDF p1/2", 1, "page1@300"],
      ["one.PDF p2/2", 2, "page2@300"],
    ]);
    expect(h.waiting).toEqual([{ path: "/in/nodpi.png", wPx: 400, hPx: 200 }]);
    expect(h.lines.slice(0, 3)).toEqual(["error Import failed: /in/broken.png — not a PNG", "info Imported 1 file(s)", "info Imported 1 file(s)"]);
    expect(h.lines).toContain("info x.pdf: imported 2/2 pages");
    expect(h.notices).toEqual(["Import failed: /in/broken.png — not a PNG"]);
  });

  it("every failed file of one action is a log line; the operator is told once, with each file and its reason", async () => {
    const h = setup(async () => fakePdf(2, 2));
    await h.flows.importPaths(["/in/a.png", "/in/broken.png", "/in/broken2.png", "/in/x.pdf"]);
    const failedLines = h.lines.filter((l) => l.startsWith("error "));
    expect(failedLines).toEqual(["error Import failed: /in/broken.png — not a PNG", "error Import failed: /in/broken2.png — not a PNG", "error Import failed: x.pdf p2 — no 2d context"]);
    expect(h.notices).toEqual(["Import failed: /in/broken.png — not a PNG · /in/broken2.png — not a PNG · x.pdf p2 — no 2d context"]);
    // a clean import tells nothing; a drop with a refused file and a broken one is one notice again
    await h.flows.importPaths(["/in/a.png"]);
    expect(h.notices).toHaveLength(1);
    const file = (name: string) => new File([new Uint8Array([1])], name);
    await h.flows.importDropped([], [file("refused.png"), file("broken.png")]);
    expect(h.notices.at(-1)).toBe("Import failed: refused.png — file larger than 64 bytes · chosen broken.png — not a PNG");
    // the rows of an order CSV whose files failed
    h.be.handlers.import_order_csv = () => [
      { path: "/in/a.png", quantity: 2, customer: null, outcome: outcomeFor("/in/a.png") },
      { path: "/gone/b.png", quantity: 1, customer: null, outcome: { kind: "error", path: "/gone/b.png", message: "corrupt file: file not found" } },
    ];
    h.dialog.push(["/in/order.csv"]);
    await h.flows.importOrderCsvFile();
    expect(h.notices.at(-1)).toBe("Import failed: /gone/b.png — corrupt file: file not found");
    expect(h.notices).toHaveLength(3);
  });

  it("images and PDFs of one import reach the job as they arrive (the first at once, then in batches), in the order given, all of one step", async () => {
    const h = setup();
    let seenBeforeLastPage = -1;
    const shown: (ImportProgress | null)[] = [];
    h.flows.subscribe(() => shown.push(h.flows.progress()));
    h.be.handlers.import_rendered = (a) => {
      if (a.name === "y.pdf p2/2") seenBeforeLastPage = h.actions.flatMap(names).length;
      return { kind: "ok", artwork: artwork(String(a.name), { name: String(a.name) }), path: String(a.sourcePath) };
    };
    // the second file answers last: its card still comes before the third one's
    const answers: (() => void)[] = [];
    h.be.handlers.import_files = (a) => {
      const [p] = a.paths as string[];
      if (!p.includes("slow")) return [outcomeFor(p)];
      return new Promise((resolve) => answers.push(() => resolve([outcomeFor(p)])));
    };
    const run = h.flows.importPaths(["/in/a.png", "/in/slow.png", "/in/x.pdf", "/in/b.png", "/in/y.pdf"]);
    await expect.poll(() => h.be.calls.filter((c) => c.cmd === "import_files").length).toBe(3);
    expect(h.actions.map(names)).toEqual([["/in/a.png"]]);
    expect(h.flows.progress()).toEqual({ done: 2, total: 5 });
    answers[0]();
    await run;
    expect(seenBeforeLastPage).toBeGreaterThan(0);
    expect(h.actions.flatMap(names)).toEqual(["/in/a.png", "/in/slow.png", "/in/b.png", "x.pdf p1/2", "x.pdf p2/2", "y.pdf p1/2", "y.pdf p2/2"]);
    expect(new Set(h.actions.map((a) => (a as { step?: number }).step))).toEqual(new Set([1]));
    // files, then pages as each PDF opens: done of the total so far, told at once when it starts
    // and ends, at most once a moment between; none once it ended
    expect(shown[0]).toEqual({ done: 0, total: 5 });
    expect(shown.at(-1)).toBeNull();
    // a second import is a step of its own
    await h.flows.importPaths(["/in/c.png"]);
    expect((h.actions.at(-1) as { step?: number }).step).toBe(2);
  });

  it("a PDF that does not open fails alone, named: the files after it still follow", async () => {
    const h = setup(async (path) => {
      if (path.includes("bad")) throw new Error("Invalid PDF structure.");
      return fakePdf(1);
    });
    await h.flows.importPaths(["/in/bad.pdf", "/in/good.pdf"]);
    expect(h.notices).toEqual(["Import failed: /in/bad.pdf — Invalid PDF structure."]);
    expect(h.actions.map(names)).toEqual([["good.pdf"]]);
  });

  it("a one-page PDF is named by its file name alone and logs no page count", async () => {
    const h = setup(async () => fakePdf(1));
    await h.flows.importPaths(["C:\\orders\\flyer.pdf"]);
    expect(h.be.calls.find((c) => c.cmd === "import_rendered")!.args).toMatchObject({ name: "flyer.pdf", sourcePath: "C:\\orders\\flyer.pdf", sourcePage: 1 });
    expect(h.lines).toEqual(["info Imported 1 file(s)"]);
  });

  it("a page that fails is logged and the next page follows; a rejected import_files ends the call before any PDF", async () => {
    const h = setup(async () => fakePdf(3, 2));
    await h.flows.importPaths(["/in/x.pdf"]);
    expect(h.lines).toContain("error Import failed: x.pdf p2 — no 2d context");
    expect(h.lines).toContain("info x.pdf: imported 2/3 pages");
    expect(h.docs[0].destroyed).toBe(true);

    const g = setup();
    g.be.handlers.import_files = () => {
      throw new Error("the back end is gone");
    };
    await g.flows.importPaths(["/in/a.png", "/in/x.pdf"]);
    expect(g.lines).toEqual(["error Import failed: the back end is gone"]);
    expect(g.opened).toEqual([]);
  });
});

describe("orders", () => {
  it("an order line for a PDF waits until the PDF opens, then gives every page the line's quantity and customer", async () => {
    let attempt = 0;
    const h = setup(async () => {
      if (++attempt === 1) throw new Error("Invalid PDF structure.");
      return fakePdf(3);
    });
    await h.flows.apiOrder([{ path: "/in/x.pdf", quantity: 5, customer: "Ann" }]);
    expect(h.lines).toEqual(["info API order: 1 line(s)", "error Import failed: /in/x.pdf — Invalid PDF structure."]);
    expect(h.flows.pending.get("/in/x.pdf")).toEqual([{ quantity: 5, customer: "Ann" }]);
    await h.flows.importPaths(["/in/x.pdf"]); // the same file again, now readable
    expect(h.actions.flatMap(names)).toEqual(["x.pdf p1/3×5/Ann", "x.pdf p2/3×5/Ann", "x.pdf p3/3×5/Ann"]);
    expect(h.flows.pending.size).toBe(0);
  });

  it.each([[0, 1], [20_000, 10_000], [3.4, 3], [Number.NaN, 1], [undefined, 1]])("api-order quantity %s is remembered as %s", (q, want) => {
    expect(orderQuantity(q)).toBe(want);
  });

  it("an order CSV row without resolution waits for its size and then becomes an order line with the row's quantity and customer", async () => {
    const h = setup();
    h.dialog.push(["/in/order.csv"]);
    h.be.handlers.import_order_csv = () => [
      { path: "/in/a.png", quantity: 4, customer: "Ann", outcome: outcomeFor("/in/a.png") },
      { path: "/in/b.png", quantity: 2, customer: null, outcome: outcomeFor("/in/b.png") },
      { path: "/in/nodpi.png", quantity: 7, customer: "Cy", outcome: outcomeFor("/in/nodpi.png") },
    ];
    await h.flows.importOrderCsvFile();
    expect(h.lines).toEqual(["info Order CSV: 2 line(s), 6 piece(s)"]);
    expect(h.waiting.map((w) => w.path)).toEqual(["/in/nodpi.png"]);
    h.be.handlers.import_files = (a) => (a.paths as string[]).map((p) => ({ kind: "ok", artwork: artwork("late", { name: "late.png" }), path: p }));
    await h.flows.importPaths(["/in/nodpi.png"], { widthMm: 50 });
    expect(h.actions.map(names)).toEqual([["/in/a.png×4/Ann", "/in/b.png×2/null"], ["late.png×7/Cy"]]);
    expect(h.be.calls.at(-1)).toEqual({ cmd: "import_files", args: { paths: ["/in/nodpi.png"], fallback: { widthMm: 50 } } });
  });

  it("nothing chosen in the dialog does nothing; a failed order CSV is one log line", async () => {
    const h = setup();
    await h.flows.importOrderCsvFile();
    await h.flows.importFromDialog();
    expect(h.be.calls).toEqual([]);
    h.dialog.push(["/in/order.csv"]);
    await h.flows.importOrderCsvFile();
    expect(h.lines).toEqual(["error Import failed: /in/order.csv — Command import_order_csv not found"]);
    h.dialog.push(["fails"]);
    await h.flows.importFromDialog();
    expect(h.lines.at(-1)).toBe("error Import failed: the back end answered HTTP 413: file larger than 1073741824 bytes");
  });
});

describe("order lists chosen or dropped with their files", () => {
  /** The rows of `order.csv` found beside it: a.png ×3 for Ann, b.png ×2, x.pdf ×4 for Bo, gone.png. */
  function rowsBeside(h: Harness) {
    h.be.handlers.import_order_csv = (a) => {
      const folder = String(a.path).replace(/[^/]*$/, "");
      return [
        { path: `${folder}a.png`, quantity: 3, customer: "Ann", outcome: outcomeFor(`${folder}a.png`) },
        { path: `${folder}./b.png`, quantity: 2, customer: null, outcome: outcomeFor(`${folder}./b.png`) },
        { path: `${folder}x.pdf`, quantity: 4, customer: "Bo", outcome: { kind: "error", path: `${folder}x.pdf`, message: "unsupported feature: PDF not supported in order CSV — import it directly" } },
        { path: `${folder}gone.png`, quantity: 1, customer: null, outcome: { kind: "error", path: `${folder}gone.png`, message: "corrupt file: file not found" } },
      ];
    };
  }

  it("a list among chosen files: its rows with their quantities, a PDF it names page by page with its order, the rest as plain files, one step", async () => {
    const h = setup(async () => fakePdf(2));
    rowsBeside(h);
    h.dialog.push(["/in/a.png", "/in/order.csv", "/in/b.png", "/in/x.pdf", "/in/extra.png"]);
    await h.flows.importFromDialog();
    expect(h.be.calls.filter((c) => c.cmd === "import_order_csv").map((c) => c.args)).toEqual([{ path: "/in/order.csv" }]);
    expect(h.be.calls.filter((c) => c.cmd === "import_files").map((c) => c.args)).toEqual([{ paths: ["/in/extra.png"] }]);
    expect(h.actions.flatMap(names)).toEqual(["/in/a.png×3/Ann", "/in/./b.png×2/null", "/in/extra.png", "x.pdf p1/2×4/Bo", "x.pdf p2/2×4/Bo"]);
    expect(new Set(h.actions.map((a) => (a as { step?: number }).step)).size).toBe(1);
    expect(h.lines).toContain("info Order CSV: 2 line(s), 5 piece(s)");
    expect(h.notices).toEqual(["Import failed: /in/gone.png — corrupt file: file not found"]);
  });

  it("a browser's dropped list goes first and its files beside it; the order CSV dialog takes several files too", async () => {
    const h = setup(async () => fakePdf(1));
    rowsBeside(h);
    const sent: [string, string | undefined][] = [];
    const file = (name: string) => new File([new Uint8Array([1])], name);
    (h.flows as unknown as { deps: ImportDeps }).deps.upload = async (f, beside) => {
      sent.push([f.name, beside]);
      return `${beside ? beside.replace(/[^/]*$/, "") : "/run/uploads/7/"}${f.name}`;
    };
    await h.flows.importDropped([], [file("a.png"), file("notes.txt"), file("order.csv"), file("b.png")]);
    expect(sent).toEqual([["order.csv", undefined], ["a.png", "/run/uploads/7/order.csv"], ["b.png", "/run/uploads/7/order.csv"]]);
    expect(h.be.calls.filter((c) => c.cmd === "import_files")).toEqual([]);
    expect(h.actions.map(names)).toEqual([["/run/uploads/7/a.png×3/Ann", "/run/uploads/7/./b.png×2/null"]]);

    h.dialog.push(["/in/list.txt", "/in/x.pdf"]);
    await h.flows.importOrderCsvFile();
    expect(h.actions.map(names).at(-1)).toEqual(["x.pdf×4/Bo"]);
  });

  it.each([
    ["/a/./b.png", "/a/b.png"],
    ["/a//b/../c.png", "/a/c.png"],
    ["../x.png", "../x.png"],
    ["C:\\in\\.\\a.png", "C:/in/a.png"],
  ])("%s is the same file as %s", (path, want) => expect(normalPath(path)).toBe(want));
});

describe("dropped files and page sizes", () => {
  it.each([["a.PNG", true], ["b.jpeg", true], ["c.Tiff", true], ["d.svg", true], ["e.pdf", true], ["notes.txt", false], ["png", false], ["x.png.zip", false]])(
    "%s importable: %s",
    (name, want) => expect(isImportable(`/drop/${name}`)).toBe(want),
  );

  it("only the accepted dropped files are imported; none accepted sends nothing", async () => {
    const h = setup();
    await h.flows.importDropped(["/d/notes.txt"]);
    expect(h.be.calls).toEqual([]);
    await h.flows.importDropped(["/d/notes.txt", "/d/logo.svg"]);
    expect(h.be.calls.map((c) => c.args)).toEqual([{ paths: ["/d/logo.svg"] }]);
  });

  it("a browser's dropped files are sent first, only the importable ones, and imported from where the back end keeps them", async () => {
    const h = setup();
    const file = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name);
    await h.flows.importDropped([], [file("notes.txt"), file("logo.png"), file("refused.png"), file("b.svg")]);
    expect(h.uploaded).toEqual(["logo.png", "b.svg"]);
    expect(h.lines[0]).toBe("error Import failed: refused.png — file larger than 64 bytes");
    expect(h.be.calls.map((c) => c.args)).toEqual([{ paths: ["/run/uploads/1/logo.png"] }, { paths: ["/run/uploads/2/b.svg"] }]);
    await h.flows.importDropped([], [file("notes.txt")]);
    expect(h.be.calls).toHaveLength(2);
    // A sent file that fails to import is named as the operator chose it, not by where it is kept.
    await h.flows.importDropped([], [file("broken.png")]);
    expect(h.lines.at(-1)).toBe("error Import failed: chosen broken.png — not a PNG");
  });

  it.each<[number, number, boolean]>([
    [6614, 118_110, false], // a 560 mm × 10 m banner at 300 dpi
    [32_767, 8192, true],
    [32_768, 100, false],
    [16_384, 16_384, true],
    [16_385, 16_384, false],
  ])("a raster of %i × %i px fits a canvas: %s", (w, h, fits) => {
    if (fits) expect(() => checkRasterSize(w, h, 300)).not.toThrow();
    else expect(() => checkRasterSize(w, h, 300)).toThrow(new RegExp(`^page too large to render at 300 dpi: ${w} × ${h} px`));
  });
});

describe("big imports", () => {
  it("many files go a small group a request; the rows of a big order list go into the job a few cards at a time, in order, one step", async () => {
    const h = setup();
    const files = Array.from({ length: 300 }, (_, i) => `/in/f${i}.png`);
    await h.flows.importPaths(files);
    const requests = h.be.calls.filter((c) => c.cmd === "import_files").map((c) => (c.args as { paths: string[] }).paths);
    expect(requests.flat()).toEqual(files);
    expect(Math.max(...requests.map((r) => r.length))).toBeLessThanOrEqual(FILES_A_REQUEST);
    expect(requests.length).toBeGreaterThanOrEqual(16);
    expect(h.actions.flatMap(names)).toEqual(files);

    const g = setup();
    const rows = Array.from({ length: 3 * CARDS_AT_ONCE + 7 }, (_, i) => `/in/r${i}.png`);
    g.be.handlers.import_order_csv = () => rows.map((p, i) => ({ path: p, quantity: 1 + (i % 3), customer: "K", outcome: outcomeFor(p) }));
    g.dialog.push(["/in/order.csv"]);
    await g.flows.importOrderCsvFile();
    expect(g.actions.map((a) => names(a).length)).toEqual([CARDS_AT_ONCE, CARDS_AT_ONCE, CARDS_AT_ONCE, 7]);
    expect(g.actions.flatMap(names)).toEqual(rows.map((p, i) => `${p}×${1 + (i % 3)}/K`));
    expect(new Set(g.actions.map((a) => (a as { step?: number }).step)).size).toBe(1);
  });
});

describe("order lines arriving at the same moment", () => {
  // The file's import answers when the test says: each import_files request waits for its turn.
  type Event = "orderA" | "orderB" | "operator" | "answer1st" | "answer2nd" | "answerAll";
  const A = [{ path: "/in/shared.png", quantity: 2, customer: "Shared A" }];
  const B = [{ path: "/in/shared.png", quantity: 3, customer: "Shared B" }];
  const cases: { what: string; before?: Event[]; events: Event[]; quantity: number; customer: string | null }[] = [
    { what: "two orders for one file before the first import ends, answered in order", events: ["orderA", "orderB", "answer1st", "answer2nd"], quantity: 5, customer: "Shared B" },
    { what: "two orders for one file before the first import ends, the second answered first", events: ["orderA", "orderB", "answer2nd", "answer1st"], quantity: 5, customer: "Shared A" },
    { what: "an order for an artwork the job already has", before: ["operator", "answerAll"], events: ["orderB", "answerAll"], quantity: 4, customer: "Shared B" },
    { what: "an order while the operator imports the same file, the operator's answered first", events: ["operator", "orderB", "answer1st", "answer2nd"], quantity: 4, customer: "Shared B" },
    { what: "an order while the operator imports the same file, the order answered first", events: ["operator", "orderB", "answer2nd", "answer1st"], quantity: 4, customer: "Shared B" },
    { what: "two orders one after the other", events: ["orderA", "answerAll", "orderB", "answerAll"], quantity: 5, customer: "Shared B" },
  ];
  it.each(cases)("$what: every line counted once", async ({ before = [], events, quantity, customer }) => {
    const h = setup();
    const held: (() => void)[] = [];
    // the one artwork of the file, as the back end answers for one content
    const shared = artwork("shared", { name: "shared.png" });
    h.be.handlers.import_files = (a) =>
      new Promise((resolve) => held.push(() => resolve((a.paths as string[]).map((p) => ({ kind: "ok", artwork: shared, path: p, unprintedText: false })))));
    const runs: Promise<void>[] = [];
    const requests = () => h.be.calls.filter((c) => c.cmd === "import_files").length;
    let asked = 0;
    let answered = 0; // the requests before this one are all answered
    const released = new Set<number>();
    const play = async (e: Event) => {
      if (e === "orderA" || e === "orderB" || e === "operator") {
        runs.push(e === "operator" ? h.flows.importPaths(["/in/shared.png"]) : h.flows.apiOrder(e === "orderA" ? A : B));
        await expect.poll(requests).toBe(++asked);
        return;
      }
      const which = e === "answerAll" ? held.map((_, i) => i).slice(answered) : [answered + (e === "answer1st" ? 0 : 1)];
      for (const i of which) {
        released.add(i);
        held[i]();
      }
      if (held.every((_, i) => released.has(i))) {
        answered = held.length;
        await Promise.all(runs);
      }
    };
    for (const e of [...before, ...events]) await play(e);
    await Promise.all(runs);
    const job = h.actions.reduce(jobReducer, initialJobState);
    expect(job.items.map((it) => [it.quantity, it.customer ?? null])).toEqual([[quantity, customer]]);
    // every order is its own undo step, apart from the operator's
    const steps = h.actions.filter((a) => a.type === "addOrder" || a.type === "addArtworks").map((a) => (a as { step?: number }).step);
    expect(new Set(steps).size).toBe(steps.length);
    expect(h.flows.pending.size).toBe(0);
  });
});
