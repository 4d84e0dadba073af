import { describe, expect, it } from "vitest";
import {
  CONTROL_GAP_PX, customerColors, fitView, MAX_SCALE, MIN_SCALE, REAL_SIZE_SCALE, rulerLabel, rulerStep, sheetOffsets, wheelZoom, zoomText,
} from "../../src/canvas/view";
import type { ScreenBox } from "../../src/canvas/view";
import type { Sheet } from "../../src/types";
import { item, MM } from "../job/fixtures";

const sheet = (index: number, w: number, h: number): Sheet => ({ index, widthUm: w * MM, heightUm: h * MM, usedAreaUm2: 0 });

describe("ruler step", () => {
  it.each([
    [0.002, "SI", 50 * MM], // 50 mm = 100 px, 20 mm only 40 px
    [0.01, "SI", 10 * MM],
    [0.0005, "SI", 200 * MM],
    [0.0001, "SI", 1000 * MM],
    [0.00001, "SI", 1000 * MM], // not even 1000 mm reaches 60 px
    [0.1, "SI", 1 * MM],
    [0.0001, "US", 50 * 25_400], // 20 in = 50.8 px, 50 in = 127 px
    [REAL_SIZE_SCALE, "US", 1 * 25_400], // an inch is exactly 96 px
  ])("scale %f %s: %i µm", (scale, units, step) => {
    expect(rulerStep(scale, units)).toBe(step);
  });

  it.each([
    [12_345, "SI", "12.35"],
    [1_500, "SI", "1.5"],
    [-50_000, "SI", "-50"],
    [0, "SI", "0"],
    [-1, "SI", "0"],
    [25_400, "US", "1"],
    [12_700, "US", "0.5"],
  ])("label of %i µm (%s) is %s", (um, units, text) => {
    expect(rulerLabel(um, units)).toBe(text);
  });
});

describe("zoom", () => {
  it.each([
    [REAL_SIZE_SCALE, "100%"],
    [0.1, "2646%"],
    [MIN_SCALE, "0%"],
    [2 * REAL_SIZE_SCALE, "200%"],
  ])("scale %f shows %s", (scale, text) => {
    expect(zoomText(scale)).toBe(text);
  });

  it("zooms about the pointer and stops at 0.1 and 0.000001 px/µm", () => {
    const cx = 300;
    const cy = 200;
    const under = (v: { scale: number; ox: number; oy: number }) => [(cx - v.ox) / v.scale, (cy - v.oy) / v.scale];
    let v = { scale: 0.09, ox: 10, oy: 40 };
    const point = under(v);
    v = wheelZoom(v, -100, cx, cy);
    expect(v.scale).toBeCloseTo(0.1, 12); // 0.09 × 1.12 would be 0.1008
    expect(under(v)[0]).toBeCloseTo(point[0], 6);
    expect(under(v)[1]).toBeCloseTo(point[1], 6);
    expect(wheelZoom(v, -1, cx, cy)).toEqual(v);
    let w = { scale: 0.0000011, ox: 0, oy: 0 };
    w = wheelZoom(w, 100, cx, cy);
    expect(w.scale).toBe(MIN_SCALE);
    expect(wheelZoom(w, 3, cx, cy).scale).toBe(MIN_SCALE);
    expect(wheelZoom({ scale: 0.01, ox: 0, oy: 0 }, 5, 0, 0).scale).toBeCloseTo(0.01 / 1.12, 12);
    expect(MAX_SCALE).toBe(0.1);
  });
});

describe("layout", () => {
  it("stacks the sheets 20 mm apart and fits the whole drawing at 90%, centred", () => {
    const sheets = [sheet(0, 300, 500), sheet(1, 600, 100)];
    expect(sheetOffsets(sheets)).toEqual([0, 520 * MM]);
    // extent 600 × 620 mm in 1000 × 500 px: the height decides
    const v = fitView(1000, 500, sheets);
    expect(v.scale).toBeCloseTo(450 / (620 * MM), 12);
    expect(v.ox).toBeCloseTo((1000 - 600 * MM * v.scale) / 2, 9);
    expect(v.oy).toBeCloseTo(25, 9);
    // no sheets: a 1 µm drawing
    expect(fitView(100, 100, []).scale).toBe(90);
  });

  // the canvas of a 1024 × 700 window: the zoom toolbar at the top right, the export buttons at the bottom right
  const CONTROLS: ScreenBox[] = [
    { left: 330, top: 28, right: 512, bottom: 62 },
    { left: 300, top: 466, right: 506, bottom: 502 },
  ];
  const drawnBox = (v: { scale: number; ox: number; oy: number }, wMm: number, hMm: number): ScreenBox => ({
    left: v.ox, top: v.oy, right: v.ox + wMm * MM * v.scale, bottom: v.oy + hMm * MM * v.scale,
  });
  const gapTo = (r: ScreenBox, b: ScreenBox) => Math.max(b.left - r.right, r.left - b.right, b.top - r.bottom, r.top - b.bottom);

  it.each([
    // beside the controls, 268 px wide: 96% of the centred fit, where between them it would be 84%
    ["a tall roll steps aside", 600, 1000, (r: ScreenBox) => r.right <= 300 - CONTROL_GAP_PX + 1e-9],
    ["two stacked sheets step aside", 600, 2020, (r: ScreenBox) => r.right <= 300 - CONTROL_GAP_PX + 1e-9],
    // between the controls: 392 px high
    ["a wide sheet steps between them", 1000, 400, (r: ScreenBox) => r.top >= 62 + CONTROL_GAP_PX - 1e-9 && r.bottom <= 466 - CONTROL_GAP_PX + 1e-9],
  ])("keeps the fitted drawing clear of the floating controls: %s", (_what, wMm, hMm, where) => {
    const sheets = hMm > 1000 ? [sheet(0, wMm, (hMm - 20) / 2), sheet(1, wMm, (hMm - 20) / 2)] : [sheet(0, wMm, hMm)];
    const v = fitView(522, 518, sheets, CONTROLS);
    const r = drawnBox(v, wMm, hMm);
    for (const b of CONTROLS) expect(gapTo(r, b), JSON.stringify({ r, b })).toBeGreaterThanOrEqual(CONTROL_GAP_PX - 1e-9);
    expect(where(r), JSON.stringify(r)).toBe(true);
    expect(r.left).toBeGreaterThanOrEqual(0.05 * 522 - 1e-9);
    expect(r.bottom).toBeLessThanOrEqual(0.95 * 518 + 1e-9);
    expect(v.scale).toBeLessThanOrEqual(fitView(522, 518, sheets).scale);
  });

  it("leaves the centred fit alone when no control is in its way", () => {
    const sheets = [sheet(0, 150, 1000)];
    expect(fitView(522, 518, sheets, CONTROLS)).toEqual(fitView(522, 518, sheets));
  });
});

describe("customer colours", () => {
  it("colours items only when at least two customers are named, in item order", () => {
    expect(customerColors([item("a", { customer: "Ann" }), item("b"), item("c", { customer: "Ann" })]).size).toBe(0);
    const colors = customerColors([item("a"), item("b", { customer: "Bob" }), item("c", { customer: "Ann" }), item("d", { customer: "Bob" })]);
    expect([...colors]).toEqual([
      ["item-b", "hsl(0, 70%, 60%)"],
      ["item-c", "hsl(137.508, 70%, 60%)"],
      ["item-d", "hsl(0, 70%, 60%)"],
    ]);
  });
});
