import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { initialJobState, jobReducer, type JobAction, type JobLayout, type JobState } from "../../src/job/reducer";
import { useJob } from "../../src/job/JobContext";
import { itemsKey, type NestKey } from "../../src/job/nestKey";
import type { SheetParams } from "../../src/job/geometry";
import type { NestResult } from "../../src/types";
import { artwork, item, MM, nestOf, pl, roll, stateWith } from "./fixtures";

const run = (s: JobState, ...actions: JobAction[]) => actions.reduce(jobReducer, s);
const pos = (s: JobState) => s.nest!.placements.map((p) => [p.id, p.xUm / MM, p.yUm / MM, p.wUm / MM, p.hUm / MM, p.rotationDeg, p.locked]);

const a = pl("a", 0, [10, 10, 40, 20]);
const b = pl("b", 0, [100, 50, 20, 40]);
const c = pl("c", 0, [60, 30, 10, 10]);
const two = stateWith([a, b], { selection: [a.id, b.id] });

// Each case: a state, one action, and what of the next state must hold (undo and itemsRev included).
describe("jobReducer (state, action) -> state", () => {
  it.each<[string, JobState, JobAction, (s: JobState) => unknown, unknown, { undo: boolean; rev: boolean }]>([
    ["addArtworks appends a new line per new artwork", initialJobState, { type: "addArtworks", artworks: [artwork("x", { pdfBleedUm: 1500 }), artwork("y")] },
      (s) => s.items.map((i) => [i.id, i.quantity, i.bleedUm, i.scaleMode, i.allowRotate]), [["item-x", 1, 1500, "fitPhysical", true], ["item-y", 1, 0, "fitPhysical", true]], { undo: true, rev: true }],
    ["addArtworks of a known artwork raises its quantity", stateWith([a]), { type: "addArtworks", artworks: [artwork("a"), artwork("a")] },
      (s) => [s.artworks.length, s.items[0].quantity], [1, 3], { undo: true, rev: true }],
    ["addOrder: quantity 0 adds 1, the line's customer is taken", stateWith([a]), { type: "addOrder", lines: [{ artwork: artwork("a"), quantity: 0, customer: "Rossi" }, { artwork: artwork("n"), quantity: 4, customer: null }] },
      (s) => s.items.map((i) => [i.id, i.quantity, i.customer]), [["item-a", 2, "Rossi"], ["item-n", 4, null]], { undo: true, rev: true }],
    ["removeItem drops the line and its artwork, not the placements", stateWith([a, b]), { type: "removeItem", itemId: "item-a" },
      (s) => [s.items.map((i) => i.id), s.artworks.map((x) => x.id), s.nest!.placements.length], [["item-b"], ["b"], 2], { undo: true, rev: true }],
    ["setQuantity below 1 stores 1", stateWith([a]), { type: "setQuantity", itemId: "item-a", quantity: -3 },
      (s) => s.items[0].quantity, 1, { undo: true, rev: true }],
    ["setAllowRotate", stateWith([a]), { type: "setAllowRotate", itemId: "item-a", allowRotate: false },
      (s) => s.items[0].allowRotate, false, { undo: false, rev: true }],
    ["setItemSize with a width is explicit", stateWith([a]), { type: "setItemSize", itemId: "item-a", wUm: 50_000, hUm: null },
      (s) => [s.items[0].scaleMode, s.items[0].targetWUm, s.items[0].targetHUm], ["explicit", 50_000, null], { undo: true, rev: true }],
    ["setItemSize with width 0 fits the physical size", stateWith([a]), { type: "setItemSize", itemId: "item-a", wUm: 0, hUm: 20_000 },
      (s) => [s.items[0].scaleMode, s.items[0].targetWUm, s.items[0].targetHUm], ["fitPhysical", 0, 20_000], { undo: true, rev: true }],
    ["setCustomer with empty text stores none", { ...stateWith([a]), items: [item("a", { customer: "X" })] }, { type: "setCustomer", itemId: "item-a", customer: "" },
      (s) => s.items[0].customer, null, { undo: false, rev: true }],
    ["setBleed", stateWith([a]), { type: "setBleed", itemId: "item-a", bleedUm: -500 },
      (s) => s.items[0].bleedUm, -500, { undo: false, rev: false }],
    ["setNest without an earlier nest records nothing", initialJobState, { type: "setNest", nest: nestOf([a, { ...c, xUm: 20 * MM, yUm: 20 * MM }]) },
      (s) => s.invalid.sort(), ["pl-item-a-0", "pl-item-c-0"], { undo: false, rev: false }],
    ["setNest over a nest records a snapshot", stateWith([a], { overlapInvalid: ["x"] }), { type: "setNest", nest: null },
      (s) => [s.nest, s.invalid, s.overlapInvalid], [null, [], []], { undo: true, rev: false }],
    ["setNest for the items' revision of the moment is taken", stateWith([a], { itemsRev: 4 }), { type: "setNest", nest: null, itemsRev: 4 },
      (s) => s.nest, null, { undo: true, rev: false }],
    ["setNest for items that changed since is dropped", stateWith([a], { itemsRev: 5 }), { type: "setNest", nest: null, itemsRev: 4 },
      (s) => s.nest!.placements.map((p) => p.id), [a.id], { undo: false, rev: false }],
    ["movePlacement with recordUndo moves and rechecks", stateWith([a, b], { sheetParams: roll }), { type: "movePlacement", id: a.id, xUm: 95 * MM, yUm: 45 * MM, recordUndo: true },
      (s) => [s.invalid.length, s.nest!.sheets.length, s.nest!.placements[0].xUm], [2, 1, 95_000], { undo: true, rev: false }],
    ["movePlacement to another sheet", stateWith([a, b]), { type: "movePlacement", id: a.id, xUm: 1, yUm: 2, sheetIndex: 3 },
      (s) => s.nest!.placements[0].sheetIndex, 3, { undo: false, rev: false }],
    ["movePlacement without nest changes nothing", initialJobState, { type: "movePlacement", id: "x", xUm: 1, yUm: 1, recordUndo: true },
      (s) => s, initialJobState, { undo: false, rev: false }],
    ["rotatePlacement: quarter turn about the centre, clamped to the margins, locked", stateWith([pl("a", 0, [5, 5, 40, 10])], { sheetParams: roll }), { type: "rotatePlacement", id: "pl-item-a-0" },
      pos, [["pl-item-a-0", 20, 5, 10, 40, 90, true]], { undo: true, rev: false }],
    ["rotatePlacement turns a locked piece of an item that forbids rotation", { ...stateWith([pl("a", 0, [100, 100, 10, 30], { rotationDeg: 270, locked: true })]), items: [item("a", { allowRotate: false })] }, { type: "rotatePlacement", id: "pl-item-a-0" },
      pos, [["pl-item-a-0", 90, 110, 30, 10, 0, true]], { undo: true, rev: false }],
    ["rotatePlacement keeps the turned box inside the segment end and the right margin", stateWith([pl("a", 0, [290, 985, 10, 10.001])], { sheetParams: roll }), { type: "rotatePlacement", id: "pl-item-a-0" },
      pos, [["pl-item-a-0", 284.999, 985, 10.001, 10, 90, true]], { undo: true, rev: false }],
    ["toggleLock", stateWith([a]), { type: "toggleLock", id: a.id },
      (s) => s.nest!.placements[0].locked, true, { undo: true, rev: false }],
    ["deleteSelection keeps the quantities", { ...two, selection: [a.id] }, { type: "deleteSelection" },
      (s) => [s.nest!.placements.map((p) => p.id), s.selection, s.items[0].quantity], [[b.id], [], 1], { undo: true, rev: false }],
    ["duplicateSelection: +5 mm, the next index, quantity raised, copies selected", stateWith([a, pl("a", 1, [10, 40, 40, 20]), b], { selection: [a.id, b.id] }), { type: "duplicateSelection" },
      (s) => [pos(s).slice(3), s.selection, s.items.map((i) => i.quantity)],
      [[["pl-item-a-2", 15, 15, 40, 20, 0, false], ["pl-item-b-1", 105, 55, 20, 40, 0, false]], ["pl-item-a-2", "pl-item-b-1"], [2, 2]], { undo: true, rev: false }],
    ["duplicateSelection clamps to the right margin and the segment end", stateWith([pl("a", 0, [270, 960, 25, 30], { locked: true })], { sheetParams: roll, selection: ["pl-item-a-0"] }), { type: "duplicateSelection" },
      (s) => pos(s)[1], ["pl-item-a-1", 270, 965, 25, 30, 0, false], { undo: true, rev: false }],
    ["duplicateSelection without selection changes nothing", stateWith([a]), { type: "duplicateSelection" },
      (s) => s.nest!.placements.length, 1, { undo: false, rev: false }],
    ["alignSelection with one unlocked and one locked piece changes nothing", stateWith([a, { ...b, locked: true }], { selection: [a.id, b.id] }), { type: "alignSelection", mode: "left" },
      pos, [[a.id, 10, 10, 40, 20, 0, false], [b.id, 100, 50, 20, 40, 0, true]], { undo: false, rev: false }],
    ["alignSelection of pieces already aligned records no step", stateWith([a, { ...b, yUm: a.yUm }], { selection: [a.id, b.id] }), { type: "alignSelection", mode: "top" },
      (s) => s.nest!.placements.map((p) => p.yUm / MM), [10, 10], { undo: false, rev: false }],
    ["setNest of a run that lays the pieces out as they are records no step", stateWith([a, b]), { type: "setNest", nest: nestOf([{ ...a }, { ...b }]) },
      (s) => s.nest!.placements.map((p) => p.id), [a.id, b.id], { undo: false, rev: false }],
    ["setNest of a run that moves a piece records a step", stateWith([a, b]), { type: "setNest", nest: nestOf([a, { ...b, xUm: b.xUm + MM }]) },
      (s) => s.nest!.placements[1].xUm, b.xUm + MM, { undo: true, rev: false }],
    ["setTrueShape recounts without rectangle overlaps", stateWith([a, { ...b, xUm: 20 * MM, yUm: 15 * MM }], { invalid: [a.id, b.id], overlapInvalid: ["z"] }), { type: "setTrueShape", on: true },
      (s) => [s.trueShape, s.invalid, s.overlapInvalid], [true, [], []], { undo: false, rev: false }],
    ["loadJob replaces the job and clears the history", run(stateWith([a]), { type: "toggleLock", id: a.id }), { type: "loadJob", artworks: [artwork("z")], items: [item("z")], nest: null },
      (s) => [s.items.map((i) => i.id), s.nest, s.past.length, s.future.length, s.selection], [["item-z"], null, 0, 0, []], { undo: false, rev: true }],
  ])("%s", (_, before, action, pick, want, { undo, rev }) => {
    const after = jobReducer(before, action);
    expect(pick(after)).toEqual(want);
    expect(after.past.length - before.past.length).toBe(undo ? 1 : action.type === "loadJob" ? -before.past.length : 0);
    expect(after.itemsRev - before.itemsRev).toBe(rev ? 1 : 0);
  });

  it.each<[string, number, number, number]>([
    // mode, then the x (or y) of a, b and c in mm over the box x 10..120, y 10..90
    ["left", 10, 10, 10],
    ["right", 80, 100, 110],
    ["centerX", 45, 55, 60],
    ["top", 10, 10, 10],
    ["bottom", 70, 50, 80],
    ["centerY", 40, 30, 45],
  ])("alignSelection %s", (mode, ra, rb, rc) => {
    const s = run(stateWith([a, b, c], { selection: [a.id, b.id, c.id] }), { type: "alignSelection", mode: mode as "left" });
    const vertical = ["top", "bottom", "centerY"].includes(mode);
    expect(s.nest!.placements.map((p) => (vertical ? p.yUm : p.xUm) / MM)).toEqual([ra, rb, rc]);
    expect(s.nest!.placements.map((p) => (vertical ? p.xUm : p.yUm) / MM)).toEqual(vertical ? [10, 100, 60] : [10, 50, 30]);
  });
});

describe("undo and redo", () => {
  it("one undo puts every piece of a drag back where it began", () => {
    const moved = run(
      two,
      { type: "movePlacement", id: a.id, xUm: 12 * MM, yUm: 12 * MM, recordUndo: true },
      { type: "movePlacement", id: b.id, xUm: 102 * MM, yUm: 52 * MM },
      { type: "movePlacement", id: a.id, xUm: 14 * MM, yUm: 14 * MM },
      { type: "movePlacement", id: b.id, xUm: 104 * MM, yUm: 54 * MM },
    );
    const back = jobReducer(moved, { type: "undo" });
    expect(back.nest!.placements).toEqual(two.nest!.placements);
    expect(back.selection).toEqual([]);
    expect(jobReducer(back, { type: "redo" }).nest!.placements).toEqual(moved.nest!.placements);
  });

  it("keeps the newest 100 snapshots: after 101 changes 100 undos succeed and the 101st changes nothing", () => {
    let s = stateWith([a]);
    for (let q = 2; q <= 102; q++) s = run(s, { type: "setQuantity", itemId: "item-a", quantity: q }, { type: "setNest", nest: s.nest, joinStep: true });
    expect(s.past).toHaveLength(100);
    for (let i = 0; i < 100; i++) s = jobReducer(s, { type: "undo" });
    expect(s.items[0].quantity).toBe(2);
    expect(jobReducer(s, { type: "undo" })).toBe(s);
    expect(s.future).toHaveLength(100);
    for (let i = 0; i < 100; i++) s = jobReducer(s, { type: "redo" });
    expect(s.items[0].quantity).toBe(102);
    expect(s.future).toHaveLength(0);
  });

  it("an undoable change after an undo voids the redo history", () => {
    const s = run(stateWith([a]), { type: "toggleLock", id: a.id }, { type: "undo" }, { type: "setQuantity", itemId: "item-a", quantity: 5 });
    expect(s.future).toHaveLength(0);
    expect(jobReducer(s, { type: "redo" })).toBe(s);
  });

  it("restores items and artworks, shares the lists, and does not raise itemsRev", () => {
    const s0 = stateWith([a, b]);
    const s1 = run(s0, { type: "removeItem", itemId: "item-b" });
    const back = jobReducer(s1, { type: "undo" });
    expect(back.items).toBe(s0.items);
    expect(back.artworks).toBe(s0.artworks);
    expect(back.itemsRev).toBe(s1.itemsRev);
    expect(s1.past[0].placements).toBe(s0.nest!.placements);
  });

  it("undo into a state without nest makes a nest of the restored placements", () => {
    const s = run(initialJobState, { type: "addArtworks", artworks: [artwork("a")] }, { type: "undo" });
    expect(s.items).toEqual([]);
    expect(s.nest?.placements).toEqual([]);
  });
});

describe("one operator action, one undo step", () => {
  // a (40 × 20 mm) with b below it on the roll; the turn of a makes it reach down into b until the
  // re-nest that follows lays the job out again
  const side = pl("b", 0, [20, 35, 20, 20]);
  const laid = stateWith([a, side], { sheetParams: roll, selection: [a.id] });
  const turnedApart = nestOf([{ ...a, wUm: 20 * MM, hUm: 40 * MM, rotationDeg: 90, locked: true }, { ...side, xUm: 45 * MM }]);
  const renest = (extra: Partial<Extract<JobAction, { type: "setNest" }>> = {}): JobAction => ({ type: "setNest", nest: turnedApart, joinStep: true, historyRev: 0, ...extra });

  it.each<[string, JobState, JobAction[], number]>([
    ["R and the re-nest that follows", laid, [{ type: "rotatePlacement", id: a.id }, renest()], 1],
    ["R on two pieces and their re-nest", { ...laid, selection: [a.id, side.id] }, [{ type: "rotatePlacement", id: a.id }, { type: "rotatePlacement", id: side.id }, renest()], 1],
    ["a card edit and its re-nest", laid, [{ type: "setQuantity", itemId: "item-a", quantity: 3 }, renest()], 1],
    ["a size edit and its re-nest", laid, [{ type: "setItemSize", itemId: "item-a", wUm: 30 * MM, hUm: 15 * MM }, renest()], 1],
    ["an import and its re-nest", laid, [{ type: "addArtworks", artworks: [artwork("n")] }, { type: "addOrder", lines: [{ artwork: artwork("o"), quantity: 2, customer: null }] }, renest()], 1],
    ["an import's cards one by one, each with its re-nest", laid, [{ type: "addArtworks", artworks: [artwork("n")], step: 7 }, renest(), { type: "addOrder", lines: [{ artwork: artwork("o"), quantity: 2, customer: null }], step: 7 }, renest(), { type: "addArtworks", artworks: [artwork("p")], step: 7 }, renest()], 1],
    ["two imports, or an import with another change between its cards", laid, [{ type: "addArtworks", artworks: [artwork("n")], step: 7 }, renest(), { type: "toggleLock", id: side.id }, { type: "addArtworks", artworks: [artwork("o")], step: 7 }, renest(), { type: "addArtworks", artworks: [artwork("p")], step: 8 }, renest()], 4],
    ["a drag before the re-nest has come joins the turn", laid, [{ type: "rotatePlacement", id: a.id }, { type: "movePlacement", id: side.id, xUm: 90 * MM, yUm: 10 * MM, recordUndo: true }, renest()], 1],
    ["a customer edit records none, nor does its re-nest", laid, [{ type: "setCustomer", itemId: "item-a", customer: "Rossi" }, renest()], 0],
    ["Re-optimize is a step of its own", laid, [{ type: "setNest", nest: turnedApart }], 1],
    ["a failed re-nest closes the step: the next change is a step of its own", laid, [{ type: "rotatePlacement", id: a.id }, { type: "closeStep" }, { type: "toggleLock", id: side.id }], 2],
    ["after the re-nest the next change is a step of its own", laid, [{ type: "rotatePlacement", id: a.id }, renest(), { type: "toggleLock", id: side.id }], 2],
  ])("%s", (_, before, actions, steps) => {
    const after = run(before, ...actions);
    expect(after.past.length - before.past.length).toBe(steps);
    expect(after.openStep).toBe(false);
    const back = jobReducer(after, { type: "undo" });
    if (steps === 1) {
      // one undo: the job as the operator left it, with no overlap of its own
      expect(back.nest!.placements).toEqual(before.nest!.placements);
      expect(back.items).toEqual(before.items);
      expect(back.invalid).toEqual([]);
      expect(jobReducer(back, { type: "redo" }).nest!.placements).toEqual(after.nest!.placements);
    }
  });

  it("the turned piece overlaps its neighbour only until the re-nest; one undo gives the layout before the turn", () => {
    const turned = jobReducer(laid, { type: "rotatePlacement", id: a.id });
    expect(turned.invalid.sort()).toEqual([a.id, side.id]);
    expect(turned.openStep).toBe(true);
    const settled = jobReducer(turned, renest());
    expect(settled.invalid).toEqual([]);
    expect(settled.past).toHaveLength(1);
    const back = jobReducer(settled, { type: "undo" });
    expect(pos(back)).toEqual(pos(laid));
    expect(back.invalid).toEqual([]);
  });

  it("a nesting answer started before an undo, a redo or a load is not applied", () => {
    const turned = jobReducer(laid, { type: "rotatePlacement", id: a.id });
    const undone = jobReducer(turned, { type: "undo" });
    expect(undone.openStep).toBe(false);
    expect(jobReducer(undone, renest({ historyRev: turned.historyRev }))).toBe(undone);
    const redone = jobReducer(undone, { type: "redo" });
    expect(jobReducer(redone, renest({ historyRev: undone.historyRev }))).toBe(redone);
    const loaded = jobReducer(laid, { type: "loadJob", artworks: [], items: [], nest: null });
    expect(jobReducer(loaded, renest({ historyRev: laid.historyRev }))).toBe(loaded);
    expect(jobReducer(loaded, renest({ historyRev: loaded.historyRev })).nest).toBe(turnedApart);
  });

  it("an undo with an empty history changes nothing, an open step included", () => {
    expect(jobReducer(laid, { type: "undo" })).toBe(laid);
    expect(jobReducer(laid, { type: "closeStep" })).toBe(laid);
  });
});

describe("the material and layout options in the history", () => {
  const material = (id: string, widthUm: number): JobLayout => ({
    presetId: id,
    preset: { id, name: id, printMode: "dtf", widthUm, marginUm: 5 * MM, gutterUm: 3 * MM, bleedUm: 0, exportDpi: 300, costModel: "perMeter", costValue: 0, currency: "EUR", rollLengthStepUm: 0 },
    options: { strategy: "fast", align: "left" },
  });
  const dtf = material("dtf", 560 * MM);
  const uv = { ...material("uv", 297 * MM), options: { strategy: "balanced", align: "center" } };
  const onDtf: SheetParams = { ...roll, widthUm: 560 * MM };
  const onUv: SheetParams = { ...roll, widthUm: 297 * MM, heightUm: 420 * MM, trimSegments: false };
  const wide = nestOf([pl("a", 0, [5, 5, 400, 100])]);
  const narrow = nestOf([pl("a", 0, [5, 5, 100, 400])]);
  // the job laid out on DTF, then UV chosen (with the options a Best suggestion brings) and re-nested
  const laidOut = stateWith(wide.placements, { sheetParams: onDtf });
  const keyed = (frame: string, s: JobState = laidOut): NestKey => ({ frame, items: itemsKey(s.items, s.artworks) });
  const start = run(laidOut, { type: "setLayout", layout: dtf }, { type: "setNest", nest: wide, nestKey: keyed("dtf") });
  const changed = run(start, { type: "setLayout", layout: uv }, { type: "setSheetParams", params: onUv }, { type: "setNest", nest: narrow, joinStep: true, historyRev: start.historyRev, nestKey: keyed("uv") });

  it("the first report records nothing; a change is one step with its re-nest", () => {
    expect(start.past).toHaveLength(0);
    expect(start.layout).toBe(dtf);
    expect(changed.past).toHaveLength(1);
    expect(changed.openStep).toBe(false);
    expect(jobReducer(changed, { type: "setLayout", layout: uv })).toBe(changed);
  });

  it("undo and redo bring back the material with the layout made for it, measured on its own sheet", () => {
    const back = jobReducer(changed, { type: "undo" });
    expect(back.layout).toBe(dtf);
    expect(back.sheetParams).toBe(onDtf);
    expect(back.nest!.placements).toEqual(wide.placements);
    expect(back.nest!.sheets.map((sh) => sh.widthUm)).toEqual([560 * MM]);
    expect(back.invalid).toEqual([]);
    expect(back.nestKey).toEqual(keyed("dtf"));
    const again = jobReducer(back, { type: "redo" });
    expect(again.layout).toBe(uv);
    expect(again.nest!.placements).toEqual(narrow.placements);
    expect(again.nest!.sheets.map((sh) => [sh.widthUm, sh.heightUm])).toEqual([[297 * MM, 420 * MM]]);
    expect(again.invalid).toEqual([]);
    expect(again.nestKey).toEqual(keyed("uv"));
  });

  it("a restored layout keeps its own unplaced pieces: none on the roll, one on A3", () => {
    const offA3: NestResult = { ...narrow, unplacedItems: [{ itemId: "item-a", instanceIndex: 1, reason: "PieceLargerThanSheet" }], errors: ["pieceLargerThanSheet"] };
    const both = run(start, { type: "setLayout", layout: uv }, { type: "setNest", nest: offA3, joinStep: true, historyRev: start.historyRev, nestKey: keyed("uv") });
    const back = jobReducer(both, { type: "undo" });
    expect([back.nest!.unplacedItems, back.nest!.errors]).toEqual([[], []]);
    expect(jobReducer(back, { type: "redo" }).nest!.unplacedItems).toEqual(offA3.unplacedItems);
  });

  it("a quantity step and a material step are undone one at a time", () => {
    const three = jobReducer(start, { type: "setQuantity", itemId: "item-a", quantity: 3 });
    const more = jobReducer(three, { type: "setNest", nest: wide, joinStep: true, historyRev: start.historyRev, nestKey: keyed("dtf", three) });
    const both = run(more, { type: "setLayout", layout: uv }, { type: "setNest", nest: narrow, joinStep: true, historyRev: more.historyRev, nestKey: keyed("uv", three) });
    const one = jobReducer(both, { type: "undo" });
    expect([one.layout, one.items[0].quantity]).toEqual([dtf, 3]);
    const two = jobReducer(one, { type: "undo" });
    expect([two.layout, two.items[0].quantity]).toEqual([dtf, 1]);
  });

  it("a step undone before its re-nest came is laid out again when redone", () => {
    const waiting = jobReducer(start, { type: "setLayout", layout: uv });
    expect(waiting.openStep).toBe(true);
    const back = jobReducer(waiting, { type: "undo" });
    expect([back.layout, back.nestKey]).toEqual([dtf, keyed("dtf")]);
    const again = jobReducer(back, { type: "redo" });
    expect([again.layout, again.nestKey]).toEqual([uv, null]);
  });

  it("an answer made for the items before a change is not taken; a duplicate keeps a fitting layout fitting", () => {
    const more = jobReducer(start, { type: "setQuantity", itemId: "item-a", quantity: 2 });
    expect(jobReducer(more, { type: "setNest", nest: narrow, joinStep: true, historyRev: more.historyRev, nestKey: keyed("dtf") })).toBe(more);
    const copied = run(start, { type: "setSelection", selection: [start.nest!.placements[0].id] }, { type: "duplicateSelection" });
    expect([copied.items[0].quantity, copied.nestKey]).toEqual([2, keyed("dtf", copied)]);
  });

  it("an item change or a load makes the nest stale; a load brings its own layout or keeps the one there", () => {
    expect(jobReducer(start, { type: "setQuantity", itemId: "item-a", quantity: 2 }).nestKey).toBeNull();
    const opened = jobReducer(start, { type: "loadJob", artworks: [], items: [], nest: null, layout: uv });
    expect([opened.layout, opened.nestKey, opened.past]).toEqual([uv, null, []]);
    expect(jobReducer(start, { type: "loadJob", artworks: [], items: [], nest: null }).layout).toBe(dtf);
  });

  it("a layout the page made over one it showed is dropped when the store has taken another since (a job opened first)", () => {
    const fresh = { ...initialJobState };
    // the page's first report, made before it rendered the opened job's layout
    const opened = jobReducer(fresh, { type: "loadJob", artworks: [], items: [], nest: null, layout: uv });
    expect(jobReducer(opened, { type: "setLayout", layout: dtf, over: null })).toBe(opened);
    // made over the layout the store holds, it is taken as before
    expect(jobReducer(fresh, { type: "setLayout", layout: dtf, over: null }).layout).toBe(dtf);
    const changed2 = jobReducer(start, { type: "setLayout", layout: uv, over: dtf });
    expect([changed2.layout, changed2.past.length]).toEqual([uv, 1]);
  });
});

describe("log", () => {
  it("keeps the newest 500 entries with the stamp given", () => {
    let s = initialJobState;
    for (let i = 0; i < 501; i++) s = jobReducer(s, { type: "log", level: "info", message: `m${i}`, timestamp: "10:00:00" });
    expect(s.logs).toHaveLength(500);
    expect(s.logs[0]).toEqual({ timestamp: "10:00:00", level: "info", message: "m1" });
    expect(jobReducer(s, { type: "clearLogs" }).logs).toEqual([]);
  });
});

it("useJob outside JobProvider fails", () => {
  function Lost() {
    useJob();
    return null;
  }
  const quiet = console.error;
  console.error = () => {};
  try {
    expect(() => render(<Lost />)).toThrow("useJob outside JobProvider");
  } finally {
    console.error = quiet;
  }
});
