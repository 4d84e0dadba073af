import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { initialJobState, jobReducer, type JobAction, type JobState } from "../../src/job/reducer";
import { useJob } from "../../src/job/JobContext";
import { createJobStore, startingState } from "../../src/job/store";
import { DEFAULT_EXPORT_CHOICES, DEFAULT_OPTIONS, keptEntries, marksAsked, type WorkspaceOptions } from "../../src/job/options";
import type { MaterialPreset, NestResult } from "../../src/types";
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
    ["setQuantity below 1 stores 1", { ...stateWith([a]), items: [item("a", { quantity: 3 })] }, { type: "setQuantity", itemId: "item-a", quantity: -3 },
      (s) => s.items[0].quantity, 1, { undo: true, rev: true }],
    ["setQuantity to the quantity there is no change", stateWith([a]), { type: "setQuantity", itemId: "item-a", quantity: 1 },
      (s) => s.items[0].quantity, 1, { undo: false, rev: false }],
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
    ["setNest made at the store's epoch is taken", stateWith([a], { epoch: 4 }), { type: "setNest", nest: null, epoch: 4 },
      (s) => [s.nest, s.laidOut], [null, true], { undo: true, rev: false }],
    ["setNest made at an earlier epoch is dropped", stateWith([a], { epoch: 5 }), { type: "setNest", nest: null, epoch: 4 },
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
    ["a strategy that checks true shapes recounts without rectangle overlaps", stateWith([a, { ...b, xUm: 20 * MM, yUm: 15 * MM }], { invalid: [a.id, b.id], overlapInvalid: ["z"] }),
      { type: "setOptions", options: { strategy: "balanced" } }, (s) => [s.trueShape, s.invalid, s.overlapInvalid], [true, [], []], { undo: true, rev: false }],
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
    for (let q = 2; q <= 102; q++) s = run(s, { type: "setQuantity", itemId: "item-a", quantity: q }, { type: "setNest", nest: s.nest, auto: true });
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

/** One event of a sequence: an action, or an action made from the state it meets (a nesting answer). */
type Event = JobAction | ((s: JobState) => JobAction);
const play = (s: JobState, events: Event[]) => events.reduce((x, e) => jobReducer(x, typeof e === "function" ? e(x) : e), s);
const order = (id: string, step: number, quantity = 2): JobAction => ({ type: "addOrder", lines: [{ artwork: artwork(id), quantity, customer: `c-${id}` }], step });
const undo: JobAction = { type: "undo" };
const redo: JobAction = { type: "redo" };

describe("one action, one undo step, whatever arrives between", () => {
  // a (40 × 20 mm) with b below it on the roll; the turn of a makes it reach down into b until the
  // re-nest that follows lays the job out again
  const side = pl("b", 0, [20, 35, 20, 20]);
  const laid = stateWith([a, side], { sheetParams: roll, selection: [a.id], laidOut: true });
  const turnedApart = nestOf([{ ...a, wUm: 20 * MM, hUm: 40 * MM, rotationDeg: 90, locked: true }, { ...side, xUm: 45 * MM }]);
  /** The automatic run's answer for the job as it stands, and one made before the last change. */
  const renest: Event = (s) => ({ type: "setNest", nest: turnedApart, epoch: s.epoch, auto: true });
  const late: Event = (s) => ({ type: "setNest", nest: turnedApart, epoch: s.epoch - 1, auto: true });
  const qty = (quantity: number): JobAction => ({ type: "setQuantity", itemId: "item-a", quantity });

  it.each<[string, Event[], number]>([
    ["R and the re-nest that follows", [{ type: "rotatePlacement", id: a.id }, renest], 1],
    ["R on two pieces, one action, and their re-nest", [{ type: "together", actions: [{ type: "rotatePlacement", id: a.id }, { type: "rotatePlacement", id: side.id }] }, renest], 1],
    ["L on two pieces, one action", [{ type: "together", actions: [{ type: "toggleLock", id: a.id }, { type: "toggleLock", id: side.id }] }], 1],
    ["a card edit and its re-nest", [qty(3), renest], 1],
    ["an import's cards one by one, each with its re-nest", [{ type: "addArtworks", artworks: [artwork("n")], step: 7 }, renest, order("o", 7), renest, { type: "addArtworks", artworks: [artwork("p")], step: 7 }, renest], 1],
    ["an import's cards with no layout between them", [{ type: "addArtworks", artworks: [artwork("n")], step: 7 }, order("o", 7), late, order("p", 7)], 1],
    ["orders one after the other with no layout between them", [order("n", 1), order("o", 2), late, order("p", 3)], 3],
    ["an edit while an order waits for its layout, and the other way round", [order("n", 1), qty(7), order("o", 2), late, renest], 3],
    ["an edit between two cards of one order: the order's later card is a step of its own", [order("n", 1), qty(7), order("o", 1), renest], 3],
    ["two edits with the first one's layout dropped between them", [qty(3), late, qty(4), renest], 2],
    ["a drag before the turn's re-nest has come", [{ type: "rotatePlacement", id: a.id }, { type: "movePlacement", id: side.id, xUm: 90 * MM, yUm: 10 * MM, recordUndo: true }, renest], 2],
    ["a failed re-nest, then a lock", [{ type: "rotatePlacement", id: a.id }, { type: "toggleLock", id: side.id }], 2],
    ["a customer edit records none, nor does its re-nest", [{ type: "setCustomer", itemId: "item-a", customer: "Rossi" }, renest], 0],
    ["Re-optimize is a step of its own", [(s) => ({ type: "setNest", nest: turnedApart, epoch: s.epoch })], 1],
    ["Re-optimize that lays the pieces out as they are records none", [(s) => ({ type: "setNest", nest: laid.nest, epoch: s.epoch })], 0],
  ])("%s: each step undone and redone by one action", (_, events, steps) => {
    const after = play(laid, events);
    expect(after.past.length).toBe(steps);
    if (steps === 0) return;
    let s = after;
    for (let i = steps - 1; i >= 0; i--) {
      s = jobReducer(s, undo);
      expect(s.items).toBe(after.past[i].items);
    }
    expect([s.items, s.nest!.placements]).toEqual([laid.items, laid.nest!.placements]);
    expect(s.invalid).toEqual([]);
    expect(jobReducer(s, undo)).toBe(s);
    for (let i = 0; i < steps; i++) s = jobReducer(s, redo);
    expect(s.items).toEqual(after.items);
    expect(s.nest!.placements).toEqual(after.nest!.placements);
  });

  it("orders arriving while the operator edits, none of them laid out yet: one Ctrl+Z takes back one of them", () => {
    const shown = (s: JobState) => s.items.map((it) => [it.artworkId, it.quantity]);
    const steps = [order("n", 1), qty(7), order("o", 2), order("p", 3, 4)];
    const states = steps.reduce<JobState[]>((list, e) => [...list, play(list[list.length - 1], [e, late])], [laid]);
    let s = states[states.length - 1];
    for (let i = states.length - 2; i >= 0; i--) {
      s = jobReducer(s, undo);
      expect(shown(s)).toEqual(shown(states[i]));
    }
  });

  it("the turned piece overlaps its neighbour only until the re-nest; one undo gives the layout before the turn", () => {
    const turned = jobReducer(laid, { type: "rotatePlacement", id: a.id });
    expect(turned.invalid.sort()).toEqual([a.id, side.id]);
    expect(turned.laidOut).toBe(false);
    const settled = play(turned, [renest]);
    expect([settled.invalid, settled.laidOut, settled.past.length]).toEqual([[], true, 1]);
    const back = jobReducer(settled, undo);
    expect(pos(back)).toEqual(pos(laid));
    expect([back.invalid, back.laidOut]).toEqual([[], true]);
  });

  it("a step undone before its layout came keeps waiting for one when redone; one laid out does not", () => {
    const waiting = jobReducer(laid, qty(3));
    expect(jobReducer(jobReducer(waiting, undo), redo).laidOut).toBe(false);
    const settled = play(waiting, [renest]);
    expect(jobReducer(jobReducer(settled, undo), redo).laidOut).toBe(true);
  });
});

describe("the epoch: which answers a change leaves current", () => {
  const dtf = preset("dtf", 300);
  const uv = preset("uv", 297);
  const base = { ...stateWith([a, b], { selection: [a.id] }), presets: [dtf, uv], laidOut: true };
  const onDtf = jobReducer(base, { type: "setPresets", presets: [dtf, uv], select: "dtf" });
  const laidOnDtf = play(onDtf, [(s) => ({ type: "setNest", nest: onDtf.nest, epoch: s.epoch, auto: true })]);

  it.each<[string, JobAction, boolean, boolean]>([
    // the change, whether it makes earlier answers stale, whether the nest stays the job's layout
    ["an order", order("n", 1), true, false],
    ["a quantity", { type: "setQuantity", itemId: "item-a", quantity: 2 }, true, false],
    ["a customer", { type: "setCustomer", itemId: "item-a", customer: "Rossi" }, true, false],
    ["a size", { type: "setItemSize", itemId: "item-a", wUm: 30 * MM, hUm: 10 * MM }, true, false],
    ["a turn", { type: "rotatePlacement", id: a.id }, true, false],
    ["a lock", { type: "toggleLock", id: a.id }, true, true],
    ["a copy", { type: "duplicateSelection" }, true, true],
    ["a deletion", { type: "deleteSelection" }, true, true],
    ["a layout option", { type: "setOptions", options: { align: "center" } }, true, false],
    ["the marks", { type: "setOptions", options: { marks: true } }, true, false],
    ["another material", { type: "selectPreset", id: "uv" }, true, false],
    ["an edit of the material", { type: "editPreset", preset: { ...dtf, gutterUm: 1 * MM } }, true, false],
    ["a load", { type: "loadJob", artworks: [], items: [], nest: null }, true, false],
    ["an undo", { type: "undo" }, true, true],
    ["a move", { type: "movePlacement", id: a.id, xUm: 50 * MM, yUm: 50 * MM, recordUndo: true }, false, true],
    ["a bleed", { type: "setBleed", itemId: "item-a", bleedUm: 1000 }, false, true],
    ["a selection", { type: "setSelection", selection: [b.id] }, false, true],
    ["an output switch", { type: "setOptions", options: { cut: { ...DEFAULT_OPTIONS.cut, enabled: true } } }, false, true],
    ["the view", { type: "setOptions", options: { outputView: true, previewBg: "dark" } }, false, true],
  ])("%s", (_, change, stale, laidOut) => {
    const from = change.type === "undo" ? jobReducer(laidOnDtf, { type: "toggleLock", id: b.id }) : laidOnDtf;
    const after = jobReducer(from, change);
    expect(after.epoch !== from.epoch).toBe(stale);
    expect(after.laidOut).toBe(laidOut);
    const answer = nestOf([pl("a", 0, [5, 5, 1, 1])]);
    const late = jobReducer(after, { type: "setNest", nest: answer, epoch: from.epoch, auto: true });
    expect(late === after).toBe(stale);
  });

  it("the store's epoch only rises, through undo and redo too", () => {
    const s = play(laidOnDtf, [{ type: "setQuantity", itemId: "item-a", quantity: 2 }, undo, redo, undo]);
    expect(s.epoch).toBe(laidOnDtf.epoch + 4);
  });
});

describe("imports begun before another job took this one's place", () => {
  const job = stateWith([a]);
  it.each<[string, JobAction[], number]>([
    // what happens after the import began, and how many lines the job has once its card arrives
    ["nothing", [], 2],
    ["an edit, an undo and an order", [{ type: "setQuantity", itemId: "item-a", quantity: 3 }, undo, order("o", 9)], 3],
    ["New", [{ type: "loadJob", artworks: [], items: [], nest: null, replaces: true }], 0],
    ["an opened job", [{ type: "loadJob", artworks: [artwork("z")], items: [item("z")], nest: null, replaces: true }], 1],
    ["an artwork tool's result (no other job)", [{ type: "loadJob", artworks: job.artworks, items: job.items, nest: job.nest }], 2],
  ])("%s", (_, between, lines) => {
    const began = job.epoch;
    const s = play(job, [...between, { type: "addArtworks", artworks: [artwork("n")], epoch: began, step: 1 }]);
    expect(s.items).toHaveLength(lines);
  });

  it("an import begun in the new job is taken", () => {
    const fresh = jobReducer(job, { type: "loadJob", artworks: [], items: [], nest: null, replaces: true });
    expect(jobReducer(fresh, { type: "addArtworks", artworks: [artwork("n")], epoch: fresh.epoch }).items).toHaveLength(1);
  });
});

function preset(id: string, widthMm: number, extra: Partial<MaterialPreset> = {}): MaterialPreset {
  return { id, name: id, printMode: "dtf", widthUm: widthMm * MM, marginUm: 5 * MM, gutterUm: 3 * MM, bleedUm: 0, exportDpi: 300, costModel: "perMeter", costValue: 0, currency: "EUR", rollLengthStepUm: 0, ...extra };
}

describe("the material and layout options in the history", () => {
  const dtf = preset("dtf", 560);
  const uv = preset("uv", 297, { maxSegmentLengthUm: 420 * MM, autoTrimSegments: false });
  const wide = nestOf([pl("a", 0, [5, 5, 400, 100])]);
  const narrow = nestOf([pl("a", 0, [5, 5, 100, 400])]);
  const layOut = (nest: NestResult): Event => (s) => ({ type: "setNest", nest, epoch: s.epoch, auto: true });
  // the job laid out on DTF, then UV chosen with the options a Best suggestion brings, and re-nested
  const start = play(stateWith(wide.placements), [{ type: "setPresets", presets: [dtf, uv], select: "dtf" }, layOut(wide)]);
  const toUv: JobAction = { type: "together", actions: [{ type: "selectPreset", id: "uv" }, { type: "setOptions", options: { strategy: "balanced", align: "center" } }] };
  const changed = play(start, [toUv, layOut(narrow)]);

  it("the first material records nothing; a change of material and options is one step with its re-nest", () => {
    expect([start.past.length, start.presetId, start.preset, start.sheetParams?.widthUm]).toEqual([0, "dtf", dtf, 560 * MM]);
    expect(start.preset).not.toBe(dtf); // the edited copy
    expect([changed.past.length, changed.presetId, changed.options.strategy, changed.trueShape, changed.laidOut]).toEqual([1, "uv", "balanced", true, true]);
    expect(jobReducer(changed, { type: "selectPreset", id: "uv" })).toBe(changed);
    expect(jobReducer(changed, { type: "editPreset", preset: { ...changed.preset! } })).toBe(changed);
  });

  it("undo and redo bring back the material with its options and the layout made for it, measured on its own sheet", () => {
    const back = jobReducer(changed, undo);
    expect([back.presetId, back.preset, back.options.strategy, back.options.align, back.trueShape]).toEqual(["dtf", start.preset, "fast", "left", false]);
    expect(back.sheetParams).toBe(start.sheetParams);
    expect(back.nest!.placements).toEqual(wide.placements);
    expect(back.nest!.sheets.map((sh) => sh.widthUm)).toEqual([560 * MM]);
    expect([back.invalid, back.laidOut]).toEqual([[], true]);
    const again = jobReducer(back, redo);
    expect([again.presetId, again.options.strategy]).toEqual(["uv", "balanced"]);
    expect(again.nest!.placements).toEqual(narrow.placements);
    expect(again.nest!.sheets.map((sh) => [sh.widthUm, sh.heightUm])).toEqual([[297 * MM, 420 * MM]]);
    expect([again.invalid, again.laidOut]).toEqual([[], true]);
  });

  it("a restored layout keeps its own unplaced pieces: none on the roll, one on A3", () => {
    const offA3: NestResult = { ...narrow, unplacedItems: [{ itemId: "item-a", instanceIndex: 1, reason: "PieceLargerThanSheet" }], errors: ["pieceLargerThanSheet"] };
    const both = play(start, [toUv, layOut(offA3)]);
    const back = jobReducer(both, undo);
    expect([back.nest!.unplacedItems, back.nest!.errors]).toEqual([[], []]);
    expect(jobReducer(back, redo).nest!.unplacedItems).toEqual(offA3.unplacedItems);
  });

  it("a quantity step and a material step are undone one at a time", () => {
    const both = play(start, [{ type: "setQuantity", itemId: "item-a", quantity: 3 }, layOut(wide), toUv, layOut(narrow)]);
    const one = jobReducer(both, undo);
    expect([one.presetId, one.items[0].quantity]).toEqual(["dtf", 3]);
    const two = jobReducer(one, undo);
    expect([two.presetId, two.items[0].quantity]).toEqual(["dtf", 1]);
  });

  it("the marks' clearance raises the sheet's margins within the marks' step; an answer for other marks is dropped", () => {
    const marked = jobReducer(start, { type: "setOptions", options: { marks: true, marksStyle: "roland" } });
    const asked = marksAsked(marked.options);
    const cleared = play(marked, [{ type: "setMarksClearance", um: 13 * MM, asked }, layOut(wide)]);
    expect(cleared.sheetParams!.marginsUm).toEqual({ top: 13 * MM, right: 13 * MM, bottom: 13 * MM, left: 13 * MM });
    expect(cleared.past.length).toBe(1);
    expect(jobReducer(cleared, { type: "setMarksClearance", um: 0, asked: marksAsked(start.options) })).toBe(cleared);
    // with density bars of 5 mm the margins widen by 5 mm more
    expect(jobReducer(cleared, { type: "setOptions", options: { densityBars: true } }).sheetParams!.marginsUm.left).toBe(18 * MM);
    const back = jobReducer(cleared, undo);
    expect([back.options.marks, back.marksClearanceUm, back.sheetParams!.marginsUm.top]).toEqual([false, 0, 5 * MM]);
  });

  it("a load brings its own material and options or keeps those there, and forgets the history", () => {
    const opened = jobReducer(changed, { type: "loadJob", artworks: [], items: [], nest: null, material: { presetId: "dtf", preset: dtf }, options: { strategy: "fast", jobName: "shirts" }, replaces: true });
    expect([opened.presetId, opened.options.strategy, opened.options.align, opened.options.jobName, opened.sheetParams!.widthUm, opened.past]).toEqual(["dtf", "fast", "center", "shirts", 560 * MM, []]);
    expect(jobReducer(changed, { type: "loadJob", artworks: [], items: [], nest: null }).preset).toBe(changed.preset);
  });
});

describe("the page's store", () => {
  it("applies each action at once, in order, and tells its listeners once per change", () => {
    const store = createJobStore({ ...initialJobState });
    let told = 0;
    const stop = store.subscribe(() => told++);
    store.dispatch({ type: "addArtworks", artworks: [artwork("a")] });
    expect(store.getState().items).toHaveLength(1);
    store.dispatch({ type: "setQuantity", itemId: "item-a", quantity: 4 });
    store.dispatch({ type: "setQuantity", itemId: "item-a", quantity: 4 });
    store.dispatch({ type: "log", level: "info", message: "x" });
    expect([store.getState().items[0].quantity, store.getState().logs[0].timestamp !== "", told]).toEqual([4, true, 3]);
    stop();
  });

  it.each<[string, Partial<WorkspaceOptions>]>([
    ["marks on the sheet", { marks: true, marksStyle: "summa" }],
    ["the cut contour with its PDF path and DXF", { cut: { enabled: true, spot: "Thru", dxf: true, plt: false }, cutInPdf: true, cutShape: "contour", cutHoles: true }],
    ["QR codes, density bars and separate orders", { qr: true, pieceQr: true, densityBars: true, densityBarsMm: 7.5, densityBarsOffsetMm: 2, separateOrders: true }],
    ["Fotoba, barcode, white ink and the background", { fotoba: true, barcode: true, countWhite: false, previewBg: "white" }],
  ])("keeps %s for the next page load, and nothing it was not asked to", (_, change) => {
    window.localStorage.clear();
    const store = createJobStore(startingState());
    store.dispatch({ type: "setOptions", options: change });
    expect(startingState().options).toEqual({ ...DEFAULT_OPTIONS, ...change });
    // only what changed is written
    const defaults = keptEntries(DEFAULT_OPTIONS, DEFAULT_EXPORT_CHOICES);
    for (const key of Object.keys(window.localStorage)) expect([key, window.localStorage.getItem(key)]).not.toEqual([key, defaults[key]]);
    window.localStorage.clear();
  });

  it("reads what it does not know as the default", () => {
    window.localStorage.clear();
    for (const [k, v] of Object.entries({ marksStyle: "zigzag", densityBarsMm: "70", densityBarsOffsetMm: "x", cutShape: "star", cutSpot: " ", previewBg: "pink" })) window.localStorage.setItem(k, v);
    expect(startingState().options).toEqual(DEFAULT_OPTIONS);
    window.localStorage.clear();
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
