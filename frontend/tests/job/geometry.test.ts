import { describe, expect, it } from "vitest";
import { findInvalidPlacements, presetGutters, presetMargins, sheetMetrics, withMargins, type SheetParams } from "../../src/job/geometry";
import { unitsFor } from "../../src/job/units";
import type { MaterialPreset } from "../../src/types";
import { MM, pl, roll } from "./fixtures";

describe("sheetMetrics", () => {
  const piece = (bottomMm: number) => [pl("a", 0, [5, bottomMm - 30, 100, 30])];
  it.each<[string, SheetParams, number, number]>([
    ["trimmed segment never shorter than 100 mm", roll, 35, 100_000],
    ["trimmed segment follows the content", roll, 950, 955_000],
    ["trimmed segment stops at the segment length", roll, 998, 1_000_000],
    ["untrimmed segment keeps its length", { ...roll, trimSegments: false }, 35, 1_000_000],
    ["open roll: content plus bottom margin", { ...roll, heightUm: null }, 35, 40_000],
    ["sheet with a height keeps it", { ...roll, roll: false, heightUm: 500 * MM }, 35, 500_000],
    ["sheet without a height: content plus bottom margin", { ...roll, roll: false, heightUm: null }, 35, 40_000],
  ])("%s", (_, params, bottomMm, height) => {
    const { sheets, wastePct } = sheetMetrics(piece(bottomMm), params);
    expect(sheets).toEqual([{ index: 0, widthUm: 300_000, heightUm: height, usedAreaUm2: 100_000 * 30_000 }]);
    expect(wastePct).toBeCloseTo(1 - (100_000 * 30_000) / (300_000 * height), 12);
  });

  it("counts a sheet without placements and gives no sheets for no placements", () => {
    const { sheets } = sheetMetrics([pl("a", 0, [5, 5, 10, 10], { sheetIndex: 2 })], roll);
    expect(sheets.map((s) => [s.index, s.heightUm, s.usedAreaUm2])).toEqual([
      [0, 100_000, 0],
      [1, 100_000, 0],
      [2, 100_000, 100_000_000],
    ]);
    expect(sheetMetrics([], roll)).toEqual({ sheets: [], wastePct: 0 });
  });

  it("keeps the waste at 0 when the boxes of turned pieces overlap past the sheet's area", () => {
    // Four 290 x 95 mm boxes of free-angle pieces that interlock on a 300 x 100 mm segment.
    const boxes = [0, 1, 2, 3].map((i) => pl("a", i, [5, 2 + i, 290, 95], { rotationDeg: 15 }));
    const { sheets, wastePct } = sheetMetrics(boxes, roll);
    expect(sheets[0].usedAreaUm2).toBeGreaterThan(sheets[0].widthUm * sheets[0].heightUm);
    expect(wastePct).toBe(0);
  });
});

describe("findInvalidPlacements", () => {
  const b = pl("b", 0, [50, 5, 20, 20]);
  it.each<[string, ReturnType<typeof pl>[], SheetParams | null, boolean, string[]]>([
    ["common edge is valid", [pl("a", 0, [30, 5, 20, 20]), b], roll, false, []],
    ["common corner is valid", [pl("a", 0, [30, 25, 20, 20]), b], roll, false, []],
    ["1 µm overlap marks both", [pl("a", 0, [30.001, 5, 20, 20]), b], roll, false, ["pl-item-a-0", "pl-item-b-0"]],
    ["overlap on different sheets is valid", [pl("a", 0, [55, 5, 20, 20], { sheetIndex: 1 }), b], roll, false, []],
    ["overlap ignored with true-shape checking", [pl("a", 0, [55, 5, 20, 20]), b], roll, true, []],
    ["a piece inside another", [pl("a", 0, [5, 5, 100, 100]), pl("b", 0, [20, 20, 5, 5])], roll, false, ["pl-item-a-0", "pl-item-b-0"]],
    ["left margin crossed", [pl("a", 0, [4.999, 5, 10, 10])], roll, false, ["pl-item-a-0"]],
    ["top margin crossed", [pl("a", 0, [5, 4, 10, 10])], roll, true, ["pl-item-a-0"]],
    ["right margin crossed", [pl("a", 0, [286, 5, 10, 10])], roll, false, ["pl-item-a-0"]],
    ["segment end crossed", [pl("a", 0, [5, 986, 10, 10])], roll, false, ["pl-item-a-0"]],
    ["open roll has no lower limit", [pl("a", 0, [5, 90_000, 10, 10])], { ...roll, heightUm: null }, false, []],
    ["no sheet parameters: only overlaps", [pl("a", 0, [-5, -5, 10, 10])], null, false, []],
  ])("%s", (_, placements, params, trueShape, want) => {
    expect(findInvalidPlacements(placements, params, trueShape).sort()).toEqual(want);
  });

  it("finds the same pairs as testing every pair, on a dense random layout", () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0), (seed >>> 8) % n);
    const ps = Array.from({ length: 400 }, (_, i) =>
      pl(`p${i}`, 0, [rnd(300), rnd(300) - 20, 1 + rnd(25), rnd(4) === 0 ? 0 : 1 + rnd(25)], { sheetIndex: rnd(3) }),
    );
    // a few pieces far larger than the rest
    ps.push(pl("big1", 0, [40, 40, 200, 150]), pl("big2", 0, [500, 500, 120, 300], { sheetIndex: 1 }), pl("big3", 0, [900, 0, 60, 60]));
    const brute = new Set<string>();
    for (let i = 0; i < ps.length; i++)
      for (let j = i + 1; j < ps.length; j++) {
        const [p, q] = [ps[i], ps[j]];
        const overlap = p.sheetIndex === q.sheetIndex && p.xUm < q.xUm + q.wUm && q.xUm < p.xUm + p.wUm && p.yUm < q.yUm + q.hUm && q.yUm < p.yUm + p.hUm;
        if (overlap && p.wUm > 0 && p.hUm > 0 && q.wUm > 0 && q.hUm > 0) brute.add(p.id).add(q.id);
      }
    expect(brute.size).toBeGreaterThan(50);
    expect(brute.has("pl-item-big1-0")).toBe(true);
    expect(new Set(findInvalidPlacements(ps, null, false))).toEqual(brute);
  });
});

describe("preset margins and gutters", () => {
  const preset = { marginUm: 3000, marginTopUm: 8000, marginRightUm: null, gutterUm: 2000, gutterYUm: null } as MaterialPreset;
  it("falls back to the common margin and gutter", () => {
    expect(presetMargins(preset)).toEqual({ top: 8000, right: 3000, bottom: 3000, left: 3000 });
    expect(presetGutters(preset)).toEqual({ x: 2000, y: 2000 });
  });
  it("sets all four sides and the smallest as the common margin", () => {
    const p = withMargins(preset, { top: 9000, right: 4000, bottom: 6000, left: 7000 });
    expect([p.marginTopUm, p.marginRightUm, p.marginBottomUm, p.marginLeftUm, p.marginUm]).toEqual([9000, 4000, 6000, 7000, 4000]);
  });
});

describe("length units", () => {
  const metric = unitsFor("SI");
  const us = unitsFor("US");
  it.each([
    [metric, 12_500, "12.50"],
    [metric, 1125, "1.13"],
    [metric, -1125, "-1.13"],
    [us, 25_400, "1.000"],
    [unitsFor("us"), 25_400, "25.40"],
  ])("format %#", (u, um, text) => expect(u.format(um)).toBe(text));
  it.each([
    [us, 1, 25_400],
    [us, 22.047, 559_994],
    [metric, 12.5, 12_500],
    [metric, 0.0005, 1],
    [metric, -0.0005, 0],
    [metric, -0.0015, -1],
  ])("parseToUm %#", (u, v, um) => expect(u.parseToUm(v)).toBe(um));
});
