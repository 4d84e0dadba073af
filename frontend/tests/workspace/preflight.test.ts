import { describe, expect, it } from "vitest";
import { lowResolutionArtworks, preflightChecks, unplacedCount, type PreflightInput } from "../../src/workspace/preflight";
import { enhanceFactor } from "../../src/workspace/requests";
import type { Sheet } from "../../src/types";
import { artwork, item, MM, nestOf, pl } from "../job/fixtures";

const t = (k: string) => k;
const sheet = (widthMm: number, heightMm: number): Sheet => ({ index: 0, widthUm: widthMm * MM, heightUm: heightMm * MM, usedAreaUm2: 0 });

/** One placed piece of artwork "a" on a 560 × 1000 mm sheet, nothing to report. */
function input(extra: Partial<PreflightInput> = {}): PreflightInput {
  return {
    nest: { ...nestOf([pl("a", 0, [10, 10, 50, 50])]), sheets: [sheet(560, 1000)] },
    items: [item("a")],
    artworks: [artwork("a")],
    exportDpi: 300,
    vectorSourceMap: {},
    flagged: [],
    strategy: "fast",
    ...extra,
  };
}

describe("preflightChecks", () => {
  it("an empty job gives only \"Nothing placed on the sheet yet\"", () => {
    const nothing = [{ level: "error", text: "Nothing placed on the sheet yet" }];
    expect(preflightChecks(input({ nest: null, items: [], artworks: [] }), t)).toEqual(nothing);
    // no placements: the other rules are not looked at, however much they would say
    expect(preflightChecks(input({ nest: { ...nestOf([]), sheets: [sheet(560, 10_000)] }, flagged: ["x"], strategy: "balanced" }), t)).toEqual(nothing);
    expect(preflightChecks(input(), t)).toEqual([]);
  });

  it("translates its texts", () => {
    const de = (k: string) => `«${k}»`;
    expect(preflightChecks(input({ nest: null }), de)[0].text).toBe("«Nothing placed on the sheet yet»");
    const low = input({ artworks: [artwork("a", { dpiX: 100 })] });
    expect(preflightChecks(low, de)[0].text).toBe("a.png: ~100 DPI «at print size» («target» 300)");
  });

  it.each<[string, Partial<PreflightInput>, { level: string; text: string }[]]>([
    [
      "unplaced pieces",
      { nest: { ...nestOf([pl("a", 0, [10, 10, 50, 50])]), sheets: [sheet(560, 1000)], unplacedItems: [{ itemId: "item-a", instanceIndex: 1, reason: "pieceLargerThanSheet" }, { itemId: "item-a", instanceIndex: 2, reason: "pieceLargerThanSheet" }] } },
      [{ level: "error", text: "Pieces that don’t fit the material: 2" }],
    ],
    ["flagged placements", { flagged: ["pl-item-a-0"] }, [{ level: "error", text: "overlapping/out of margin: 1" }]],
    ["149 DPI at its own size for 300", { artworks: [artwork("a", { dpiX: 149 })] }, [{ level: "warn", text: "a.png: ~149 DPI at print size (target 300)" }]],
    ["150 DPI at its own size for 300 (not below half)", { artworks: [artwork("a", { dpiX: 150 })] }, []],
    [
      "300 DPI printed at 2.5 × its width",
      { items: [item("a", { scaleMode: "explicit", targetWUm: 21_168, targetHUm: 21_168 })] },
      [{ level: "warn", text: "a.png: ~120 DPI at print size (target 300)" }],
    ],
    ["a low-resolution artwork with a vector source", { artworks: [artwork("a", { dpiX: 72 })], vectorSourceMap: { a: "embedded" } }, []],
    ["an artwork without a resolution", { artworks: [artwork("a", { dpiX: null })] }, []],
    ["no transparency under balanced", { artworks: [artwork("a", { hasAlpha: false })], strategy: "balanced" }, [{ level: "warn", text: "a.png: no transparency — true-shape treats it as a rectangle" }]],
    ["no transparency under fast", { artworks: [artwork("a", { hasAlpha: false })], strategy: "fast" }, []],
    [
      "a 560 mm × 10 m sheet at 300 DPI",
      { nest: { ...nestOf([pl("a", 0, [10, 10, 50, 50])]), sheets: [sheet(560, 1000), sheet(560, 10_000)] } },
      [{ level: "error", text: "Sheet too large at this export DPI — lower the DPI or split the job" }],
    ],
    ["a 560 mm × 10 m sheet at 150 DPI", { nest: { ...nestOf([pl("a", 0, [10, 10, 50, 50])]), sheets: [sheet(560, 10_000)] }, exportDpi: 150 }, []],
    ["a 560 mm × 5 m sheet at 300 DPI", { nest: { ...nestOf([pl("a", 0, [10, 10, 50, 50])]), sheets: [sheet(560, 5000)] } }, [{ level: "warn", text: "Very large sheet raster — export may be slow" }]],
  ])("%s", (_, extra, want) => {
    expect(preflightChecks(input(extra), t)).toEqual(want);
  });

  it("lists its entries in rule order, an artwork of two items twice", () => {
    const a = artwork("a", { dpiX: 100, hasAlpha: false });
    const got = preflightChecks(
      input({ artworks: [a], items: [item("a"), item("a", { id: "item-a2" })], flagged: ["p"], strategy: "trueshape", nest: { ...nestOf([pl("a", 0, [0, 0, 1, 1]), pl("a2", 0, [2, 0, 1, 1])]), sheets: [sheet(560, 10_000)], unplacedItems: [{ itemId: "item-a", instanceIndex: 1, reason: "r" }] } }),
      t,
    );
    expect(got.map((e) => e.text)).toEqual([
      "Pieces that don’t fit the material: 1",
      "overlapping/out of margin: 1",
      "a.png: ~100 DPI at print size (target 300)",
      "a.png: ~100 DPI at print size (target 300)",
      "a.png: no transparency — true-shape treats it as a rectangle",
      "a.png: no transparency — true-shape treats it as a rectangle",
      "Sheet too large at this export DPI — lower the DPI or split the job",
    ]);
  });
});

describe("unplacedCount", () => {
  const u = (art: string, instanceIndex: number) => ({ itemId: `item-${art}`, instanceIndex, reason: "pieceLargerThanSheet" });
  const three = [pl("a", 0, [10, 10, 50, 50]), pl("a", 1, [70, 10, 50, 50]), pl("a", 2, [130, 10, 50, 50])];
  it.each<[string, Parameters<typeof unplacedCount>, number]>([
    ["every copy placed", [nestOf(three), [item("a", { quantity: 3 })], [artwork("a")]], 0],
    ["one of three copies deleted from the sheet", [nestOf(three.slice(1)), [item("a", { quantity: 3 })], [artwork("a")]], 1],
    ["a piece that fits no sheet", [{ ...nestOf(three.slice(0, 2)), unplacedItems: [u("a", 2)] }, [item("a", { quantity: 3 })], [artwork("a")]], 1],
    ["one unplaced and one deleted", [{ ...nestOf(three.slice(1, 2)), unplacedItems: [u("a", 2)] }, [item("a", { quantity: 3 })], [artwork("a")]], 2],
    ["quantity raised, not nested yet", [nestOf(three), [item("a", { quantity: 5 })], [artwork("a")]], 2],
    ["more copies on the sheet than asked", [nestOf(three), [item("a", { quantity: 1 })], [artwork("a")]], 0],
    ["an item without its artwork is not nested", [nestOf(three), [item("a", { quantity: 3 }), item("b")], [artwork("a")]], 0],
    ["an item of another artwork with no copy on the sheet", [nestOf(three), [item("a", { quantity: 3 }), item("b", { quantity: 2 })], [artwork("a"), artwork("b")]], 2],
    ["no nest", [null, [item("a", { quantity: 3 })], [artwork("a")]], 0],
  ])("%s", (_, args, want) => {
    expect(unplacedCount(...args)).toBe(want);
  });

  it("a deleted copy makes the preflight an error", () => {
    const got = preflightChecks(input({ nest: { ...nestOf(three.slice(1)), sheets: [sheet(560, 1000)] }, items: [item("a", { quantity: 3 })] }), t);
    expect(got).toEqual([{ level: "error", text: "Pieces that don’t fit the material: 1" }]);
  });
});

describe("lowResolutionArtworks", () => {
  it("lists each low raster artwork once, in item order, without vector or CMYK ones", () => {
    const arts = [
      artwork("v", { dpiX: 72, isVector: true }),
      artwork("b", { dpiX: 120 }),
      artwork("k", { dpiX: 72, colorMode: "cmyk" }),
      artwork("a", { dpiX: 100 }),
      artwork("ok", { dpiX: 300 }),
    ];
    const items = [item("v"), item("b"), item("k"), item("a"), item("b", { id: "item-b2" }), item("ok")];
    const got = lowResolutionArtworks({ items, artworks: arts, exportDpi: 300, vectorSourceMap: {} });
    expect(got.map((x) => [x.artwork.id, x.dpi])).toEqual([["b", 120], ["a", 100]]);
    expect(lowResolutionArtworks({ items, artworks: arts, exportDpi: 300, vectorSourceMap: { b: "/x.pdf" } }).map((x) => x.artwork.id)).toEqual(["a"]);
  });

  it.each([[200, 2], [150, 2], [149, 4], [120, 4]])("an artwork at %i DPI for an export at 300 is enhanced by %i", (dpi, factor) => {
    expect(enhanceFactor(dpi, 300)).toBe(factor);
  });
});
