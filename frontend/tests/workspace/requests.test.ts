import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { DEFAULT_OPTIONS } from "../../src/job/options";
import {
  buildBatchOptions, buildExportRequest, buildHistoryRecord, buildPreviewRequest, buildQuoteRequest, previewDpi, proposeExportName, reportPath,
  type CostBreakdown,
} from "../../src/workspace/requests";
import type { MaterialPreset, NestResult } from "../../src/types";
import { artwork, item, MM, nestOf, pl } from "../job/fixtures";

const preset: MaterialPreset = {
  id: "p", name: "DTF 560", printMode: "dtf", widthUm: 560 * MM, marginUm: 5 * MM, gutterUm: 3 * MM, bleedUm: 0, exportDpi: 300,
  costModel: "perMeter", costValue: 1200, currency: "EUR", rollLengthStepUm: 0,
};
const nest: NestResult = {
  ...nestOf([pl("a", 0, [10, 10, 50, 50]), pl("b", 0, [70, 10, 50, 50])]),
  sheets: [{ index: 0, widthUm: 560 * MM, heightUm: 1000 * MM, usedAreaUm2: 0 }, { index: 1, widthUm: 560 * MM, heightUm: 250 * MM, usedAreaUm2: 0 }],
  wastePct: 0.25,
};
const cost: CostBreakdown = {
  totalSheets: 2, usedLengthUm: null, usedAreaUm2: null, wastePct: 0.25, materialCost: 1500, inkCost: 120, filmCost: 30, glueCost: 5,
  inkMl: [1, 2, 3, 4, 5], glueG: 2, suggestedPrice: 4200, perItem: [{ itemId: "item-b", cost: 800, count: 1 }],
};

describe("the export name", () => {
  const at = new Date(2026, 2, 7, 9, 5);
  it.each([
    ["", "job", [item("a")], "job_20260307-0905"],
    ["  ", "job", [item("a")], "job_20260307-0905"],
    [" {customer}-{job}-{preset}-{customer} ", "Order", [item("a"), item("b", { customer: "ACME" }), item("c", { customer: "Other" })], "ACME-Order-DTF 560-ACME"],
    ["{customer}{time}", "x", [item("a")], "0905"],
  ])("pattern %j and job %j", (pattern, job, items, want) => {
    expect(proposeExportName(pattern, job, preset.name, items, at)).toBe(want);
  });

  // The table the back end's tests read too: the pattern, the customer rule and the report's name.
  const cases = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../tests/fixtures/naming_cases.json"), "utf8")) as {
    now: { year: number; month: number; day: number; hour: number; minute: number };
    exportNames: { pattern: string; job: string; preset: string; customers: (string | null)[]; name: string }[];
    reports: { name: string; preset: string; sent: string }[];
  };
  const { year, month, day, hour, minute } = cases.now;
  it.each(cases.exportNames)("shared case: pattern $pattern, job $job, customers $customers", (c) => {
    const items = c.customers.map((customer, i) => item(`i${i}`, { customer }));
    expect(proposeExportName(c.pattern, c.job, c.preset, items, new Date(year, month - 1, day, hour, minute))).toBe(c.name);
  });
  it.each(cases.reports)("shared case: the report of $name on $preset", (c) => {
    expect(reportPath("/out", c.name, c.preset)).toBe(`/out/${c.sent}`);
  });

  it("the report path makes each run of other characters one _", () => {
    expect(reportPath("/out", "Order 12/B", "DTF 560")).toBe("/out/Order_12_B_DTF_560_report.csv");
    expect(reportPath("/out", "Café  №7", "x")).toBe("/out/Caf_7_x_report.csv");
  });
});

describe("export and batch requests", () => {
  const items = [item("a", { customer: "ACME", bleedUm: 2000 }), item("b")];

  it("the export request has its 27 keys; cut switches follow the cut, the conversion its choice", () => {
    const o = { ...DEFAULT_OPTIONS, cut: { enabled: false, spot: "CutContour", dxf: true, plt: true }, cutInPdf: true, densityBars: true, densityBarsMm: 2.5, densityBarsOffsetMm: 1 };
    const req = buildExportRequest({ name: "n", outDir: "/out", preview: false, colorConvert: "none" }, preset, nest, items, o);
    expect(Object.keys(req)).toHaveLength(27);
    expect(req).toMatchObject({
      jobName: "n", presetName: "DTF 560", exportDpi: 300, outDir: "/out", cutSpot: null, cutShape: "bbox", cutDxf: false, cutPlt: false, cutInPdf: false,
      itemArtwork: { "item-a": "a", "item-b": "b" }, itemBleedUm: { "item-a": 2000, "item-b": 0 }, labels: { "item-a": "ACME" },
      densityBarsUm: 2500, densityBarsOffsetUm: 1000, preview: false, colorConvert: null, unplaced: [], groupBoundariesUm: [],
    });
    const on = buildExportRequest({ name: "n", outDir: "/out", preview: true, colorConvert: "cmyk" }, preset, nest, items, { ...o, cut: { ...o.cut, enabled: true }, densityBars: false });
    expect(on).toMatchObject({ cutSpot: "CutContour", cutDxf: true, cutPlt: true, cutInPdf: true, colorConvert: "cmyk", densityBarsUm: null, densityBarsOffsetUm: 0 });
  });

  it("batch options carry 11 keys and no QR, bars, labels or preview", () => {
    const o = { ...DEFAULT_OPTIONS, qr: true, pieceQr: true, densityBars: true, marks: true, marksStyle: "summa" as const, cut: { enabled: true, spot: "Cut", dxf: true, plt: false } };
    const b = buildBatchOptions(o, "rgb");
    expect(Object.keys(b).sort()).toEqual(["barcode", "colorConvert", "cutDxf", "cutHoles", "cutInPdf", "cutPlt", "cutShape", "cutSpot", "fotoba", "marks", "marksStyle"]);
    expect(b).toMatchObject({ colorConvert: "rgb", cutSpot: "Cut", cutDxf: true, cutPlt: false, marks: true, marksStyle: "summa" });
  });

  it("the preview request renders sheet 0 with 13 keys at the zoom's resolution", () => {
    const req = buildPreviewRequest("job", nest, items, { ...DEFAULT_OPTIONS, marksStyle: "roland", fotoba: true }, previewDpi(1));
    expect(Object.keys(req)).toHaveLength(13);
    expect(req).toMatchObject({ sheetIndex: 0, dpi: 40, labels: { "item-a": "ACME" } });
    expect([1, 1.2, 1.21, 2.99, 3, 8].map(previewDpi)).toEqual([40, 40, 80, 80, 120, 120]);
  });
});

describe("history and quote", () => {
  it("the history record sums the sheets and prices the consumables", () => {
    const r = buildHistoryRecord("n", preset, nest, cost, 1_700_000_000_999);
    expect(r).toEqual({
      ts: 1_700_000_000, jobName: "n", presetName: "DTF 560", sheets: 2, usedLengthUm: 1_250_000, usedAreaUm2: 560 * MM * 1_250_000,
      wastePct: 0.25, materialCost: 1655, currency: "EUR",
    });
    expect(buildHistoryRecord("n", preset, nest, null).materialCost).toBe(0);
  });

  it("the quote lists every item; an empty shop name is Tessaran; none without a cost", () => {
    const items = [item("a", { quantity: 3, customer: "ACME" }), item("b"), item("gone")];
    const q = buildQuoteRequest(cost, " ", "job", preset, items, [artwork("a"), artwork("b")]);
    expect(q).toEqual({
      shopName: "Tessaran", jobName: "job", materialMinor: 1655, totalMinor: 4200, currency: "EUR",
      lines: [["a.png (ACME)", 3, 0], ["b.png", 1, 800], ["item-gone", 1, 0]],
    });
    expect(buildQuoteRequest(cost, "Print Shop", "job", preset, items, [])?.shopName).toBe("Print Shop");
    expect(buildQuoteRequest(null, "Print Shop", "job", preset, items, [])).toBeNull();
  });
});
