import { describe, expect, it } from "vitest";
import type { MaterialPreset, NestResult } from "../../src/types";
import {
  buildInstances, fillCandidates, fillGain, itemSize, keptInstances, nestCall, nestInput, relocked, type SheetFrame,
} from "../../src/workspace/nesting";
import { setupI18n } from "../../src/i18n";
import { effectiveMargins } from "../../src/job/geometry";
import { suggestionLabel } from "../../src/workspace/JobSidebar";
import { parseTeamLines, renderTeamPiece, TEAM_FALLBACK_FONTS, teamPieceName } from "../../src/workspace/teamNumbering";
import { artwork, item, MM, pl } from "../job/fixtures";

const preset = (extra: Partial<MaterialPreset> = {}): MaterialPreset => ({
  id: "p", name: "DTF 56", printMode: "dtf", widthUm: 560 * MM, heightUm: null, maxSegmentLengthUm: null, autoTrimSegments: false,
  marginUm: 5 * MM, gutterUm: 3 * MM, bleedUm: 0, exportDpi: 300, costModel: "perMeter", costValue: 1200, currency: "EUR", rollLengthStepUm: 0, ...extra,
});
const NO_BARS = { on: false, widthMm: 5, offsetMm: 0 };
const frame = (p = preset()): SheetFrame => ({ preset: p, margins: effectiveMargins(p, 0, NO_BARS), gutters: { x: p.gutterUm, y: p.gutterYUm ?? p.gutterUm } });
const nest = (placements: NestResult["placements"]): NestResult => ({ placements, sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] });

describe("nesting request", () => {
  it("margins rise to the marks' clearance and widen by the density bars", () => {
    const p = preset({ marginTopUm: 20 * MM });
    expect(effectiveMargins(p, 13 * MM, NO_BARS)).toEqual({ top: 20 * MM, right: 13 * MM, bottom: 13 * MM, left: 13 * MM });
    expect(effectiveMargins(p, 13 * MM, { on: true, widthMm: 5, offsetMm: 0 })).toEqual({ top: 25 * MM, right: 18 * MM, bottom: 18 * MM, left: 18 * MM });
    // a bar narrower than 1 mm counts as 1 mm, a negative offset as 0
    expect(effectiveMargins(p, 0, { on: true, widthMm: 0.2, offsetMm: -3 }).left).toBe(6 * MM);
  });

  it("sizes: explicit targets, else the opaque box, else the physical size; a missing artwork has none", () => {
    const arts = [artwork("a", { transparentBoundsUm: { x: 0, y: 0, w: 40 * MM, h: 20 * MM } }), artwork("b")];
    expect(itemSize(item("a"), arts)).toEqual({ wUm: 40 * MM, hUm: 20 * MM });
    expect(itemSize(item("a", { scaleMode: "explicit", targetWUm: 80 * MM, targetHUm: 40 * MM }), arts)).toEqual({ wUm: 80 * MM, hUm: 40 * MM });
    expect(itemSize(item("a", { scaleMode: "explicit", targetWUm: 80 * MM, targetHUm: 0 }), arts)).toEqual({ wUm: 40 * MM, hUm: 20 * MM });
    expect(itemSize(item("b"), arts)).toEqual({ wUm: 8467, hUm: 8467 });
    expect(itemSize(item("gone"), arts)).toBeNull();
  });

  it("locked pieces count up to the quantity and keep size and rotation; the rest are free instances", () => {
    const items = [item("a", { quantity: 1 }), item("b", { quantity: 3 })];
    const arts = [artwork("a"), artwork("b")];
    const n = nest([
      pl("a", 0, [0, 0, 10, 20], { locked: true, rotationDeg: 90 }),
      pl("a", 1, [30, 0, 10, 20], { locked: true }),
      pl("b", 0, [60, 0, 5, 5], { locked: true }),
      pl("b", 1, [70, 0, 5, 5]),
      pl("gone", 0, [80, 0, 5, 5], { locked: true }),
    ]);
    const { instances, kept } = keptInstances(n, items);
    expect(instances).toEqual([
      { itemId: "item-a", instanceIndex: 0, wUm: 10 * MM, hUm: 20 * MM, allowRotate: false, rotationDeg: 90 },
      { itemId: "item-b", instanceIndex: 0, wUm: 5 * MM, hUm: 5 * MM, allowRotate: false, rotationDeg: 0 },
    ]);
    const free = buildInstances(items, arts, kept);
    expect(free.map((i) => `${i.itemId}#${i.instanceIndex}`)).toEqual(["item-b#1", "item-b#2"]);
    expect(free[0]).not.toHaveProperty("rotationDeg");
    const answer = relocked(nest([pl("a", 0, [1, 1, 10, 20]), pl("b", 1, [2, 2, 5, 5])]), instances);
    expect(answer.placements.map((p) => p.locked)).toEqual([true, false]);
  });

  it("carries sixteen keys on an open roll", () => {
    const input = nestInput(frame(), [], "trueshape", true, "center");
    expect(Object.keys(input).sort()).toEqual([
      "align", "freeAngleStepDeg", "gutterUm", "gutterYUm", "instances", "locked", "marginBottomUm", "marginLeftUm", "marginRightUm",
      "marginTopUm", "marginUm", "sheetHeightUm", "sheetWidthUm", "strategy", "timeBudgetMs", "trimSegments",
    ]);
    expect(input).toMatchObject({ sheetHeightUm: null, strategy: "balanced", timeBudgetMs: 30_000, align: "center", trimSegments: false, freeAngleStepDeg: 0, locked: [] });
  });

  it.each([
    ["fast", false, "optimize", "fast", null],
    ["fast", true, "optimize", "fast", null],
    ["balanced", false, "optimize", "balanced", null],
    ["balanced", true, "optimize_best", "balanced", 30_000],
    ["trueshape", false, "optimize_trueshape", "balanced", null],
    ["trueshape", true, "optimize_trueshape", "balanced", 30_000],
  ] as const)("strategy %s, full %s: %s with %s and budget %s", (strategy, full, cmd, sent, budget) => {
    const items = [item("a", { customer: "X" }), item("b", { customer: "X" })];
    const call = nestCall(nestInput(frame(), [], strategy, full, "left"), items, strategy, full, true);
    expect(call.cmd).toBe(cmd);
    expect(call.args.input).toMatchObject({ strategy: sent, timeBudgetMs: budget });
  });

  it("separate orders with two customers group the instances in order of first appearance", () => {
    const items = [item("a", { customer: "Y" }), item("b", { customer: null }), item("c", { customer: "Y" })];
    const instances = buildInstances(items, [artwork("a"), artwork("b"), artwork("c")]);
    const call = nestCall(nestInput(frame(), instances, "trueshape", false, "left"), items, "trueshape", false, true);
    expect(call.cmd).toBe("optimize_by_group");
    if (call.cmd !== "optimize_by_group") return;
    expect(call.args.groups.map((g) => [g.label, g.instances.map((i) => i.itemId)])).toEqual([["Y", ["item-a", "item-c"]], ["", ["item-b"]]]);
  });
});

describe("fill", () => {
  it.each([
    ["a tiny piece", 1, 500],
    ["a piece larger than the usable area", 2_000_000, 3],
    ["a 100 mm square on an open roll 560 mm wide", 100 * MM, Math.ceil((550 * 990) / (100 * 100)) + 2],
  ])("%s gives its candidates", (_, side, n) => {
    expect(fillCandidates(frame(), { wUm: side, hUm: side })).toBe(n);
  });

  it("counts only the free copies of the item on the first sheet", () => {
    const answer = nest([
      pl("a", 0, [0, 0, 5, 5], { locked: true }),
      pl("a", 10000, [10, 0, 5, 5]),
      pl("a", 10001, [20, 0, 5, 5], { sheetIndex: 1 }),
      pl("b", 10002, [30, 0, 5, 5]),
    ]);
    expect(fillGain(answer, "item-a")).toBe(1);
    expect(fillGain(nest([pl("a", 10000, [0, 0, 5, 5], { sheetIndex: 1 })]), "item-a")).toBe(0);
  });
});

describe("texts of the sidebar and the numbering", () => {
  it("a suggestion row", () => {
    const s = { presetId: "x", presetName: "DTF 60", materialCost: 12345, currency: "EUR", sheets: 2, wastePct: 0.12, unplaced: 1 };
    const t = setupI18n().getFixedT("en");
    expect(suggestionLabel(s, t)).toBe("⛔ DTF 60 — 123.45 EUR · 2 sheets · 12%");
    expect(suggestionLabel({ ...s, sheets: 1, unplaced: 0, wastePct: 0.005 }, t)).toBe("DTF 60 — 123.45 EUR · 1 sheet · 1%");
  });

  it.each([
    ["  ,  \n\n", []],
    ["Smith;7", [{ name: "Smith", number: "7" }]],
    ["Smith\t7", [{ name: "Smith", number: "7" }]],
    [" Smith , 7 ,XL", [{ name: "Smith", number: "7" }]],
    ["12", [{ name: "", number: "12" }]],
    ["Smith", [{ name: "Smith", number: "" }]],
    [",12", [{ name: "", number: "12" }]],
    ["Rossi,10\r\n\r\nBianchi", [{ name: "Rossi", number: "10" }, { name: "Bianchi", number: "" }]],
  ])("team lines %j", (text, want) => {
    expect(parseTeamLines(text)).toEqual(want);
  });

  it("a number alone is imported as num_<number>.png", () => {
    expect(parseTeamLines("12").map(teamPieceName)).toEqual(["num_12.png"]);
    expect(parseTeamLines("Rossi,10").map(teamPieceName)).toEqual(["Rossi_10.png"]);
  });

  // A canvas whose fonts are those of a machine with only these families: a text is as wide as
  // its first known family makes it, the generic families each their own width.
  const fakeCanvas = (families: Record<string, number>) => {
    const drawn: string[] = [];
    const ctx = {
      font: "",
      measureText(text: string) {
        const names = this.font.replace(/^(bold )?\d+(\.\d+)?px /, "").split(/,\s*/).map((f) => f.replace(/"/g, ""));
        const known = names.find((f) => f in families) ?? "sans-serif";
        return { width: text.length * families[known] };
      },
      clearRect() {},
      fillText() {
        drawn.push(this.font);
      },
      fillStyle: "",
      textAlign: "",
      textBaseline: "",
    };
    const canvas = { width: 0, height: 0, getContext: () => ctx } as unknown as HTMLCanvasElement;
    return { canvas, drawn };
  };
  const generics = { monospace: 10, serif: 7, "sans-serif": 8 };

  it.each([
    ["a font the machine has is drawn as chosen", "Impact", { Impact: 9 }, "Impact"],
    ["the missing default falls back to the bold sans", "Arial Black", {}, "bold"],
    ["a font as wide as monospace but not as serif still counts as there", "Mono Like", { "Mono Like": 10 }, "Mono Like"],
    ["quotes in the name do not break out of the font text", 'Im"pact', { Impact: 9 }, "Impact"],
  ] as const)("team pieces: %s", (_, font, families, want) => {
    const { canvas, drawn } = fakeCanvas({ ...generics, ...families });
    renderTeamPiece({ name: "Rossi", number: "10" }, { font, numberHeightMm: 200, nameHeightMm: 60, color: "#111" }, canvas, 0.12);
    expect(drawn).toHaveLength(2);
    for (const f of drawn) {
      expect(f.endsWith(TEAM_FALLBACK_FONTS)).toBe(true);
      if (want === "bold") expect(f).toMatch(/^bold \d/);
      else expect(f).toContain(`"${want}"`);
    }
  });
});
