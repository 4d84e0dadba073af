import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { AppRoot } from "../../src/app/AppRoot";
import { i18n, localDecimal, setupI18n, switchLanguage } from "../../src/i18n";
import type { NestResult, Placement } from "../../src/types";
import { clearPage, installFakeBackend, type FakeBackend } from "../app/fakeBackend";

setupI18n();
afterEach(() => {
  cleanup();
  clearPage();
});

const MM = 1000;
const piece = (art: string, x: number): Placement => ({
  id: `pl-item-sample-${art}-0`, itemId: `item-sample-${art}`, instanceIndex: 0, sheetIndex: 0, xUm: x * MM, yUm: 10 * MM, wUm: 50_800, hUm: 50_800, rotationDeg: 0, locked: false,
});
const sheet = { index: 0, widthUm: 580 * MM, heightUm: 100 * MM, usedAreaUm2: 0 };
const twoPieces: NestResult = { placements: [piece("circle", 10), piece("star", 70)], sheets: [sheet], wastePct: 0.2, unplacedItems: [], errors: [], groupBoundariesUm: [] };
const overlapping: NestResult = { ...twoPieces, placements: [piece("circle", 10), piece("star", 30)] };
const cost = {
  totalSheets: 1, usedLengthUm: 100_000, usedAreaUm2: 58_000_000_000, wastePct: 0.2, materialCost: 1500, inkCost: 120, filmCost: 30, glueCost: 5,
  inkMl: [1, 2, 3, 4, 5], glueG: 2, suggestedPrice: 4200, perItem: [{ itemId: "item-sample-star", cost: 800, count: 1 }],
};

const logLines = () => window.__tessaranJob?.state.logs.map((l) => l.message) ?? [];
const args = (be: FakeBackend, cmd: string) => be.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, any>);
const overlay = () => document.querySelector(".export-overlay") as HTMLElement;

/** The sample job nested by `nest`, with the back end answering the export road. */
async function withNest(be: FakeBackend, nest: NestResult = twoPieces) {
  window.__tessaranTestHooks = true;
  be.handlers.optimize = () => nest;
  be.handlers.marks_clearance = () => 0;
  be.handlers.vector_sources = () => ({});
  be.handlers.compute_cost = () => cost;
  be.handlers.export_job = () => ["/out/a.pdf", "/out/a_cut.svg", "/out/a_preview.png"];
  be.handlers.export_csv_report = () => null;
  be.handlers.add_history = () => null;
  be.handlers.drop_export_rasters = () => null;
  be.handlers.ai_status = () => ({ upscale: false, background: false, originals: [] });
  be.handlers.gs_available ??= () => false;
  be.handlers.export_name_taken ??= () => false;
  render(<AppRoot />);
  fireEvent.click(await screen.findByText("🎨 Try with sample artwork"));
  await screen.findByTitle("sample-star.png");
  await waitFor(() => expect(window.__tessaranJob?.state.nest?.placements.length).toBe(nest.placements.length));
}

describe("previews and cost", () => {
  it("an empty job asks for no preview, overlay or cost, and the RIP button names the preflight error", async () => {
    const be = installFakeBackend({ eulaAccepted: true, onboarded: true, ripDir: "/rip" });
    be.handlers.marks_clearance = () => 0;
    be.handlers.vector_sources = () => ({});
    render(<AppRoot />);
    const rip = await screen.findByText("RIP");
    fireEvent.click(screen.getByLabelText("On-sheet marks"));
    fireEvent.click(screen.getByText("Output"));
    await new Promise((r) => setTimeout(r, 450));
    for (const cmd of ["marks_preview", "render_preview", "compute_cost", "cut_outlines", "validate_trueshape"]) expect(args(be, cmd), cmd).toEqual([]);
    expect(args(be, "vector_sources").length).toBeGreaterThan(0);
    const button = rip.closest("button")!;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe("Fix the preflight errors first: Nothing placed on the sheet yet");
    expect(within(overlay()).getByText("Export").closest("button")!.disabled).toBe(true);
  });

  it("shows the cost in the status bar; marks and output render are asked once their switches are on", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    be.handlers.marks_preview = () => ({ 0: "iVBORw0KGgo=" });
    be.handlers.render_preview = () => "iVBORw0KGgo=";
    await withNest(be);
    const figure = await screen.findByText("16.55 EUR → 42.00 EUR");
    expect(figure.title).toBe("Material 15.00 · Ink 1.20 (C1.0 M2.0 Y3.0 K4.0 W5.0 ml) · Film 0.30 · Glue 0.05 (2.0 g) · EUR");
    expect(screen.getByText("2 items · 1 sheet · length 0.10 m · waste 20.0%")).toBeTruthy();
    // the length with the language's decimal sign
    expect(["en", "de", "fr", "it", "es"].map((l) => localDecimal(0.553, 2, l))).toEqual(["0.55", "0,55", "0,55", "0,55", "0,55"]);
    expect(args(be, "compute_cost").at(-1)).toMatchObject({ whiteEnabled: true, densityBarsUm: null, itemArtwork: { "item-sample-star": "sample-star" } });
    expect(args(be, "marks_preview")).toEqual([]);
    fireEvent.click(screen.getByLabelText("On-sheet marks"));
    await waitFor(() => expect(args(be, "marks_preview")).toHaveLength(1));
    expect(Object.keys(args(be, "marks_preview")[0].req)).toHaveLength(11);
    fireEvent.click(screen.getByText("Output"));
    await waitFor(() => expect(document.querySelector(".output-preview-image")?.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo="));
    expect(args(be, "render_preview")[0].req).toMatchObject({ sheetIndex: 0, dpi: 40, marks: true });
  });
  it("in German the status bar's amounts, their breakdown and the Best rows take the decimal comma", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    be.handlers.suggest_material = () => [
      { presetId: "dtf-58", presetName: "DTF 58 cm roll", materialCost: 134, currency: "EUR", sheets: 1, wastePct: 0.2, unplaced: 0 },
    ];
    await withNest(be);
    fireEvent.click(screen.getByTitle("Compare cost on every preset"));
    await screen.findByText("DTF 58 cm roll — 1.34 EUR · 1 sheet · 20%");
    try {
      await act(() => switchLanguage("de"));
      const figure = await screen.findByText("16,55 EUR → 42,00 EUR");
      expect(figure.title).toBe("Material 15,00 · Tinte 1,20 (C1,0 M2,0 Y3,0 K4,0 W5,0 ml) · Folie 0,30 · Kleber 0,05 (2,0 g) · EUR");
      expect(screen.getByText("2 Positionen · 1 Bogen · Länge 0,10 m · Verschnitt 20,0%")).toBeTruthy();
      expect(screen.getByText("DTF 58 cm roll — 1,34 EUR · 1 Bogen · 20%")).toBeTruthy();
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
  });
});

describe("the RIP export", () => {
  it.each<[string, () => unknown, boolean]>([
    ["a taken name opens the name dialog", () => true, true],
    ["a failed name check opens the name dialog rather than writing over files", () => { throw new Error("no such folder"); }, true],
    ["a free name exports at once", () => false, false],
  ])("%s", async (_, taken, asks) => {
    const be = installFakeBackend({ eulaAccepted: true, ripDir: "/rip" });
    window.localStorage.setItem("colorConvert", "cmyk");
    be.handlers.export_name_taken = taken;
    await withNest(be);
    fireEvent.click(screen.getByText("RIP"));
    await waitFor(() => expect(args(be, "export_name_taken").length).toBeGreaterThan(0));
    expect(args(be, "export_name_taken")[0]).toMatchObject({ outDir: "/rip", presetName: "DTF 58 cm roll" });
    expect(args(be, "export_name_taken")[0].jobName).toMatch(/^job_\d{8}-\d{4}$/);
    if (asks) {
      await screen.findByRole("dialog", { name: "Export name" });
      expect(args(be, "export_job")).toEqual([]);
    } else {
      await waitFor(() => expect(args(be, "export_job")).toHaveLength(1));
      // the one-click road sends the stored conversion: the back end decides whether it can
      expect(args(be, "export_job")[0].req).toMatchObject({ outDir: "/rip", colorConvert: "cmyk" });
      expect(screen.queryByRole("dialog", { name: "Export name" })).toBeNull();
    }
  });
});

describe("the export dialog", () => {
  async function exportThroughDialog(be: FakeBackend) {
    be.dialogAnswers.push(["/out"]);
    fireEvent.click(within(overlay()).getByText("Export"));
    const dialog = await screen.findByRole("dialog", { name: "Export" });
    await waitFor(() => expect(args(be, "gs_available")).toHaveLength(1));
    fireEvent.click(within(dialog).getByText("Browse"));
    await waitFor(() => expect((within(dialog).getByPlaceholderText("No folder selected") as HTMLInputElement).value).toBe("/out"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Export" }));
    const naming = await screen.findByRole("dialog", { name: "Export name" });
    expect(screen.queryByRole("dialog", { name: "Export" })).toBeNull();
    fireEvent.change(within(naming).getByLabelText("Export name"), { target: { value: "Order 12/B" } });
    fireEvent.click(within(naming).getByRole("button", { name: "Export" }));
    return dialog;
  }

  it("without Ghostscript sends the conversion it shows, then writes the report and the history entry", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    window.localStorage.setItem("colorConvert", "cmyk");
    await withNest(be);
    be.dialogAnswers.push(["/out"]);
    fireEvent.click(within(overlay()).getByText("Export"));
    const dialog = await screen.findByRole("dialog", { name: "Export" });
    const select = within(dialog).getByLabelText("Color conversion") as HTMLSelectElement;
    await waitFor(() => expect(within(dialog).getAllByText("Ghostscript not found: install gs to enable color conversion")).toHaveLength(1));
    expect([select.value, select.disabled]).toEqual(["none", true]);
    expect(within(dialog).getByText("✓ All checks passed")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("Cancel"));
    await exportThroughDialog(be);
    await waitFor(() => expect(logLines()).toContain("Exported 3 file(s) + CSV → /out"));
    expect(args(be, "gs_available")).toHaveLength(1); // known for this page load
    const req = args(be, "export_job")[0].req;
    expect(Object.keys(req)).toHaveLength(27);
    expect(req).toMatchObject({ jobName: "Order 12/B", outDir: "/out", colorConvert: null, preview: true });
    expect(args(be, "export_csv_report")[0].path).toBe("/out/Order_12_B_DTF_58_cm_roll_report.csv");
    expect(args(be, "add_history")[0].record).toMatchObject({ jobName: "Order 12/B", sheets: 1, usedLengthUm: 100_000, materialCost: 1655, currency: "EUR" });
    expect(args(be, "drop_export_rasters")).toHaveLength(1);
    expect(screen.getByText("Exported 3 file(s) + CSV → /out")).toBeTruthy();
    expect(window.localStorage.getItem("exportDir")).toBe("/out");
  });

  it("a failed report is told apart and the export still goes into the history", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    await withNest(be);
    be.handlers.export_csv_report = () => {
      throw new Error("disk full");
    };
    await exportThroughDialog(be);
    await waitFor(() => expect(logLines()).toContain("CSV report failed: disk full"));
    expect(logLines()).toContain("Exported 3 file(s) → /out");
    expect(logLines().some((l) => l.startsWith("Export failed"))).toBe(false);
    expect(args(be, "add_history")).toHaveLength(1);
  });

  it("a failed export adds no history entry and still drops the export rasters", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    await withNest(be);
    be.handlers.export_job = () => {
      throw new Error("Ghostscript non trovato: installa gs o disattiva la conversione colori");
    };
    await exportThroughDialog(be);
    await waitFor(() => expect(logLines()).toContain("Export failed: Ghostscript non trovato: installa gs o disattiva la conversione colori"));
    expect(args(be, "add_history")).toEqual([]);
    expect(args(be, "export_csv_report")).toEqual([]);
    await waitFor(() => expect(args(be, "drop_export_rasters")).toHaveLength(1));
    expect(within(overlay()).getByText("Export").closest("button")!.disabled).toBe(false);
  });

  it("overlapping pieces block the dialog's export and the RIP button", async () => {
    const be = installFakeBackend({ eulaAccepted: true, ripDir: "/rip" });
    await withNest(be, overlapping);
    fireEvent.click(within(overlay()).getByText("Export"));
    const dialog = await screen.findByRole("dialog", { name: "Export" });
    expect(within(dialog).getByText("✕ overlapping/out of margin: 2")).toBeTruthy();
    const go = within(dialog).getByRole("button", { name: "Export" }) as HTMLButtonElement;
    expect([go.disabled, go.title]).toEqual([true, "Fix the preflight errors first"]);
    fireEvent.click(within(dialog).getByText("Cancel"));
    expect((screen.getByText("RIP").closest("button") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("flagged pieces", () => {
  it("pieces flagged while the name is asked make the export ask first; Cancel sends nothing", async () => {
    const be = installFakeBackend({ eulaAccepted: true, ripDir: "/rip" });
    be.handlers.export_name_taken = () => true;
    await withNest(be);
    fireEvent.click(screen.getByText("RIP"));
    const naming = await screen.findByRole("dialog", { name: "Export name" });
    window.__tessaranJob!.dispatch({ type: "setOverlapInvalid", ids: ["pl-item-sample-star-0"] });
    await screen.findByText("⚠ 1 overlapping/out of margin");
    be.dialogAnswers.push(false);
    fireEvent.click(within(naming).getByRole("button", { name: "Export" }));
    await waitFor(() => expect(be.calls.filter((c) => c.cmd === "dialog:confirm")).toHaveLength(1));
    expect(be.calls.find((c) => c.cmd === "dialog:confirm")!.args).toMatchObject({ message: "Some pieces overlap or sit in the margin. Export anyway?" });
    await new Promise((r) => setTimeout(r, 50));
    expect(args(be, "export_job")).toEqual([]);
  });
});

describe("batch export", () => {
  it("three files with one failure: two info lines, one error line, the summary 2/3 at error level", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    await withNest(be);
    be.dialogAnswers.push(["/jobs/a.tssjob", "C:\\jobs\\b.tssjob", "/jobs/c.tssjob"], ["/batch"]);
    be.handlers.batch_export = () => [
      { path: "/jobs/a.tssjob", ok: true, message: "", files: 3 },
      { path: "C:\\jobs\\b.tssjob", ok: false, message: "corrupt job file: not a zip", files: 0 },
      { path: "/jobs/c.tssjob", ok: true, message: "", files: 1 },
    ];
    fireEvent.click(screen.getByText("Batch export…"));
    await waitFor(() => expect(logLines()).toContain("Batch export: 2/3 job(s) → /batch"));
    const lines = window.__tessaranJob!.state.logs.filter((l) => l.message.startsWith("Batch"));
    expect(lines.map((l) => [l.level, l.message])).toEqual([
      ["info", "Batch: a.tssjob → 3 file(s)"],
      ["error", "Batch: b.tssjob — corrupt job file: not a zip"],
      ["info", "Batch: c.tssjob → 1 file(s)"],
      ["error", "Batch export: 2/3 job(s) → /batch"],
    ]);
    const call = args(be, "batch_export")[0];
    expect(call).toMatchObject({ paths: ["/jobs/a.tssjob", "C:\\jobs\\b.tssjob", "/jobs/c.tssjob"], outDir: "/batch" });
    expect(Object.keys(call.opts)).toHaveLength(11);
    expect(be.calls.find((c) => c.cmd === "dialog:open")!.args).toMatchObject({ multiple: true, filters: [{ name: "Gang-sheet job", extensions: ["tssjob"] }] });
    expect(args(be, "add_history")).toEqual([]);
    expect(args(be, "drop_export_rasters")).toEqual([]);
  });
});

describe("quotes", () => {
  it("Save quote writes the quote with the shop name Tessaran when none is set", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    be.handlers.export_quote_pdf = () => null;
    await withNest(be);
    await screen.findByText("16.55 EUR → 42.00 EUR");
    be.dialogAnswers.push("/q/quote.pdf");
    fireEvent.click(screen.getByText("Save quote"));
    await waitFor(() => expect(logLines()).toContain("Quote PDF → /q/quote.pdf"));
    // a file name is proposed (the browser's prompt puts it in the last folder), never a bare folder
    expect(be.dialogs.at(-1)!.options).toMatchObject({ title: "Save quote PDF as", defaultPath: "job_quote.pdf" });
    expect(args(be, "export_quote_pdf")[0].req).toEqual({
      shopName: "Tessaran", jobName: "job", materialMinor: 1655, totalMinor: 4200, currency: "EUR", path: "/q/quote.pdf",
      lines: [["sample-circle.png", 1, 0], ["sample-star.png", 1, 800]],
    });
    be.handlers.preview_quote_pdf = () => {
      throw new Error("no viewer");
    };
    fireEvent.click(screen.getByText("View quote"));
    // the operator sees it where they clicked, not only in System Logs
    expect((await screen.findByRole("alert")).textContent).toBe("quote: no viewer");
    await waitFor(() => expect(logLines()).toContain("quote: no viewer"));
  });
});

describe("enhancement", () => {
  it("upscales every low-resolution artwork by its factor, logs each outcome and puts the new ones in", async () => {
    const be = installFakeBackend({ eulaAccepted: true });
    be.handlers.list_presets = () => [{ id: "hi", name: "Fine", printMode: "dtf", widthUm: 580_000, heightUm: null, maxSegmentLengthUm: 1_000_000, marginUm: 5000, gutterUm: 3000, bleedUm: 0, exportDpi: 1200, costModel: "perMeter", costValue: 1200, currency: "EUR", rollLengthStepUm: 0 }];
    await withNest(be);
    be.handlers.ai_status = () => ({ upscale: true, background: false, originals: [] });
    be.handlers.ai_upscale = (a) => {
      if (a.id === "sample-star") throw new Error("vulkan device lost");
      return { ...window.__tessaranJob!.state.artworks.find((x) => x.id === a.id)!, dpiX: 1200, dpiY: 1200, name: "sample-circle@4x.png" };
    };
    fireEvent.click(within(overlay()).getByText("Export"));
    const dialog = await screen.findByRole("dialog", { name: "Export" });
    fireEvent.click(await within(dialog).findByText("Enhance resolution (2)"));
    await waitFor(() => expect(logLines()).toContain("enhance: vulkan device lost"));
    expect(logLines()).toContain("Enhanced: sample-circle@4x.png");
    expect(args(be, "ai_upscale").map((a) => [a.id, a.scale, a.model])).toEqual([["sample-circle", 4, null], ["sample-star", 4, null]]);
    await waitFor(() => expect(window.__tessaranJob!.state.artworks.find((a) => a.id === "sample-circle")?.dpiX).toBe(1200));
    await waitFor(() => expect(within(dialog).getByText("Enhance resolution (1)")).toBeTruthy());
  });
});
