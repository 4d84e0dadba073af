import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { AppRoot } from "../../src/app/AppRoot";
import { setupI18n } from "../../src/i18n";
import type { NestInput } from "../../src/workspace/nesting";
import { clearPage, installFakeBackend, type FakeBackend } from "../app/fakeBackend";

setupI18n();
afterEach(() => {
  cleanup();
  clearPage();
});

const emptyNest = { placements: [], sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] };
const logLines = () => window.__tessaranJob?.state.logs.map((l) => l.message) ?? [];
const calls = (be: FakeBackend, cmd: string) => be.calls.filter((c) => c.cmd === cmd).map((c) => c.args as { input: NestInput });

async function withSamples() {
  render(<AppRoot />);
  fireEvent.click(await screen.findByText("🎨 Try with sample artwork"));
  await screen.findByTitle("sample-star.png");
}

describe("the workspace's nesting", () => {
  it("a quantity change re-nests once with the margins raised to the marks' clearance", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    window.localStorage.setItem("marksStyle", "roland");
    be.handlers.marks_clearance = (a) => (a.marks && a.style === "roland" ? 13_000 : 0);
    be.handlers.optimize = () => emptyNest;
    await withSamples();
    fireEvent.click(screen.getByLabelText("On-sheet marks"));
    fireEvent.click(screen.getByLabelText("Density bars (CMYK+W)"));
    await waitFor(() => expect(calls(be, "optimize").at(-1)?.input.marginTopUm).toBe(18_000));
    const before = calls(be, "optimize").length;
    const qty = screen.getAllByLabelText("Qty")[0];
    fireEvent.focus(qty);
    fireEvent.change(qty, { target: { value: "100,000" } });
    fireEvent.blur(qty);
    await waitFor(() => expect(calls(be, "optimize").length).toBe(before + 1));
    const input = calls(be, "optimize").at(-1)!.input;
    expect(Object.keys(input)).toHaveLength(16);
    expect(input).toMatchObject({ marginUm: 18_000, marginLeftUm: 18_000, strategy: "fast", timeBudgetMs: null });
    expect(input.instances.filter((i) => i.itemId === "item-sample-circle")).toHaveLength(100_000);
  });

  it("only the latest run's answer is applied, and a failure is a log line", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    window.__tessaranTestHooks = true;
    const pending: ((v: unknown) => void)[] = [];
    be.handlers.optimize = () => new Promise((r) => pending.push(r));
    await withSamples();
    await waitFor(() => expect(pending.length).toBe(1));
    fireEvent.click(screen.getByText("Re-optimize"));
    expect(pending.length).toBe(2);
    const answer = (x: number) => ({ ...emptyNest, unplacedItems: [{ itemId: "item-sample-star", instanceIndex: 0, reason: `r${x}` }] });
    pending[1](answer(2));
    pending[0](answer(1));
    await waitFor(() => expect(logLines()).toContain("Unplaced: item-sample-star#0 (r2)"));
    expect(logLines()).not.toContain("Unplaced: item-sample-star#0 (r1)");
    be.handlers.optimize = () => {
      throw new Error("no sheet width");
    };
    fireEvent.click(screen.getByText("Re-optimize"));
    await waitFor(() => expect(logLines()).toContain("optimize: no sheet width"));
  });

  it("an answer for the quantities before a change is never the layout; the run for the new ones lands", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    window.__tessaranTestHooks = true;
    const pending: { input: NestInput; answer: () => void }[] = [];
    // every piece asked for, side by side on one sheet
    be.handlers.optimize = (a) => new Promise((r) => {
      const input = (a as { input: NestInput }).input;
      const placements = input.instances.map((i, n) => ({ id: `p${n}`, itemId: i.itemId, instanceIndex: i.instanceIndex, sheetIndex: 0, xUm: n * 1000, yUm: 0, wUm: 900, hUm: 900, rotationDeg: 0, locked: false }));
      pending.push({ input, answer: () => r({ ...emptyNest, placements }) });
    });
    const setQty = (value: string) => {
      const qty = screen.getAllByLabelText("Qty")[0];
      fireEvent.focus(qty);
      fireEvent.change(qty, { target: { value } });
      fireEvent.blur(qty);
    };
    const job = () => window.__tessaranJob!.state;
    await withSamples();
    await waitFor(() => expect(pending.length).toBe(1));
    const others = pending[0].input.instances.length - 1;
    // the old quantities' answer arrives after the change, before the run for the new ones starts
    setQty("5");
    pending[0].answer();
    await waitFor(() => expect(pending.length).toBe(2));
    expect(pending[1].input.instances).toHaveLength(others + 5);
    // changed again while that run is on its way; the answers arrive newest first
    setQty("6");
    await waitFor(() => expect(pending.length).toBe(3));
    pending[2].answer();
    await waitFor(() => expect(job().nest?.placements).toHaveLength(others + 6));
    pending[1].answer();
    await new Promise<void>((r) => queueMicrotask(r));
    expect(job().nest?.placements).toHaveLength(others + 6);
    expect(job().laidOut).toBe(true);
  });

  it("Re-optimize shows that it runs and is not started twice", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    const pending: ((v: unknown) => void)[] = [];
    be.handlers.optimize = () => emptyNest;
    be.handlers.optimize_best = () => new Promise((r) => pending.push(r));
    await withSamples();
    fireEvent.change(screen.getByDisplayValue("Fast"), { target: { value: "balanced" } });
    fireEvent.click(screen.getByText("Re-optimize"));
    const busy = (await screen.findByRole("button", { name: /Optimizing…/ })) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(screen.getByRole("status").textContent).toBe("⏳ Optimizing…");
    fireEvent.click(busy);
    expect(pending).toHaveLength(1);
    pending[0](emptyNest);
    await screen.findByText("Re-optimize");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("an applied suggestion nests as the suggestion did: balanced, centred", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    be.handlers.optimize = () => emptyNest;
    be.handlers.suggest_material = () => [{ presetId: "dtf-58", presetName: "DTF 58 cm roll", materialCost: 1200, currency: "EUR", sheets: 1, wastePct: 0.5, unplaced: 0 }];
    await withSamples();
    await waitFor(() => expect(calls(be, "optimize").length).toBeGreaterThan(0));
    expect(calls(be, "optimize").at(-1)!.input).toMatchObject({ strategy: "fast", align: "left" });
    fireEvent.click(screen.getByText("Best"));
    fireEvent.click(await screen.findByText(/^DTF 58 cm roll — 12\.00 EUR/));
    await waitFor(() => expect(calls(be, "optimize").at(-1)!.input).toMatchObject({ strategy: "balanced", align: "center" }));
    expect((screen.getByDisplayValue("Balanced") as HTMLSelectElement).tagName).toBe("SELECT");
  });

  it("fill raises the quantity by the copies placed on the first sheet", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    be.handlers.optimize = (a) => {
      const input = (a as { input: NestInput }).input;
      if (!input.instances.some((i) => i.instanceIndex >= 10_000)) return emptyNest;
      const fillPl = (i: number, sheetIndex: number) => ({ id: `f${i}`, itemId: "item-sample-star", instanceIndex: 10_000 + i, sheetIndex, xUm: 0, yUm: 0, wUm: 1, hUm: 1, rotationDeg: 0, locked: false });
      return { ...emptyNest, placements: [fillPl(0, 0), fillPl(1, 0), fillPl(2, 1)] };
    };
    await withSamples();
    fireEvent.click(screen.getAllByLabelText("Fill remaining space with copies")[1]);
    await waitFor(() => expect((screen.getAllByLabelText("Qty")[1] as HTMLInputElement).value).toBe("3"));
    const fill = calls(be, "optimize").find((c) => c.input.instances.length > 0 && c.input.instances[0].instanceIndex === 10_000)!.input;
    expect(Object.keys(fill)).toHaveLength(13);
  });
});

describe("preset actions", () => {
  it("a margin or spacing typed below zero is not taken, so the saved preset carries none", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true });
    be.handlers.upsert_preset = (a) => [a.preset];
    render(<AppRoot />);
    await screen.findByLabelText("Top (mm)");
    const commit = (label: string, text: string) => {
      const input = screen.getByLabelText(label);
      fireEvent.focus(input);
      fireEvent.change(input, { target: { value: text } });
      fireEvent.blur(input);
    };
    commit("Left (mm)", "0");
    commit("Top (mm)", "-3");
    commit("Horizontal (mm)", "-0.5");
    // refused, the text stays in the field with its reason; the preset keeps 0
    expect((screen.getByLabelText("Top (mm)") as HTMLInputElement).getAttribute("aria-invalid")).toBe("true");
    fireEvent.click(await screen.findByText("Save preset"));
    fireEvent.change(screen.getByRole("textbox", { name: "Preset name" }), { target: { value: "Mine" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Save"));
    await waitFor(() => expect(be.calls.some((c) => c.cmd === "upsert_preset")).toBe(true));
    const { preset } = be.calls.find((c) => c.cmd === "upsert_preset")!.args as { preset: Record<string, number> };
    expect(preset).toMatchObject({ marginUm: 0, marginTopUm: 0, marginLeftUm: 0, gutterUm: 3000 });
    expect(preset.gutterYUm ?? 0).toBeGreaterThanOrEqual(0);
  });

  it("a failed save leaves the list and is a line of the job log", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true });
    be.handlers.upsert_preset = () => {
      throw new Error("invalid margin/gutter/bleed: must be >= 0");
    };
    window.__tessaranTestHooks = true;
    render(<AppRoot />);
    fireEvent.click(await screen.findByText("Save preset"));
    fireEvent.change(screen.getByRole("textbox", { name: "Preset name" }), { target: { value: "Mine" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Save"));
    await waitFor(() => expect(be.calls.some((c) => c.cmd === "upsert_preset")).toBe(true));
    const up = be.calls.find((c) => c.cmd === "upsert_preset")!.args as { preset: { name: string; id: string } };
    expect(up.preset.name).toBe("Mine");
    expect(up.preset.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await waitFor(() => expect(logLines()).toContain("upsert_preset failed: invalid margin/gutter/bleed: must be >= 0"));
    expect((screen.getByLabelText("PRESET") as HTMLSelectElement).options).toHaveLength(1);
  });
});
