import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setupI18n } from "../../src/i18n";
import { HotfoldersTab, type Hotfolder } from "../../src/tabs/HotfoldersTab";
import type { PdfModule } from "../../src/tabs/hotfolderPdf";
import { installFakeBackend, type FakeBackend } from "../app/fakeBackend";

setupI18n();
afterEach(() => {
  cleanup();
  delete window.webkit;
});

function withStore(): FakeBackend & { list: Hotfolder[] } {
  const be = Object.assign(installFakeBackend(), { list: [] as Hotfolder[] });
  be.handlers.list_hotfolders = () => be.list;
  be.handlers.upsert_hotfolder = (a) => {
    const h = a.hotfolder as Hotfolder;
    const i = be.list.findIndex((f) => f.id === h.id);
    be.list = i < 0 ? [...be.list, h] : be.list.map((f, j) => (j === i ? h : f));
    return be.list;
  };
  be.handlers.delete_hotfolder = (a) => (be.list = be.list.filter((f) => f.id !== a.id));
  return be;
}
const upserts = (be: FakeBackend) => be.calls.filter((c) => c.cmd === "upsert_hotfolder").map((c) => (c.args as { hotfolder: Hotfolder }).hotfolder);
const noPdf = () => Promise.reject(new Error("unused"));
// waitFor settles on the first call that does not throw, so an upsert not yet made must throw
const firstUpsert = (be: FakeBackend) =>
  waitFor(() => {
    const [first] = upserts(be);
    expect(first).toBeDefined();
    return first!;
  });
const addButtonOnceEnabled = async () => {
  const button = (await screen.findByText("＋ Add hotfolder")) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  return button;
};

describe("the Hotfolders tab", () => {
  it("adds a folder that can be activated only once both folders are chosen; every keystroke is saved", async () => {
    const be = withStore();
    render(<HotfoldersTab loadPdf={noPdf} />);
    fireEvent.click(await addButtonOnceEnabled());
    const added = await firstUpsert(be);
    expect(added).toMatchObject({ name: "Hotfolder 1", watchDir: "", outDir: "", presetId: "dtf-58", enabled: false });
    expect(added.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const active = (await screen.findByLabelText("Active")) as HTMLInputElement;
    expect(active.disabled).toBe(true);
    expect(active.closest("label")!.title).toBe("Set the watch and output folders first");

    const name = screen.getByLabelText("Name") as HTMLInputElement;
    for (const v of ["P", "Pr", "Pri", "Prin", "Print"]) fireEvent.change(name, { target: { value: v } });
    await waitFor(() => expect(upserts(be).slice(1).map((h) => h.name)).toEqual(["P", "Pr", "Pri", "Prin", "Print"]));

    be.answerDialog = () => ["/srv/in"];
    fireEvent.click(screen.getByText("Choose watch folder"));
    await screen.findByText("/srv/in");
    expect(be.dialogs.at(-1)!.options).toMatchObject({ directory: true });
    be.answerDialog = () => null; // cancelled: nothing changes
    fireEvent.click(screen.getByText("Choose output folder"));
    await waitFor(() => expect(be.dialogs).toHaveLength(2));
    expect(active.disabled).toBe(true);
    be.answerDialog = () => ["/srv/out"];
    fireEvent.click(screen.getByText("Choose output folder"));
    await waitFor(() => expect((screen.getByLabelText("Active") as HTMLInputElement).disabled).toBe(false));
    fireEvent.click(screen.getByLabelText("Active"));
    await waitFor(() => expect(be.list[0]).toMatchObject({ name: "Print", watchDir: "/srv/in", outDir: "/srv/out", enabled: true }));

    fireEvent.click(screen.getByLabelText("Delete Print"));
    await waitFor(() => expect(screen.queryByLabelText("Name")).toBeNull());
  });

  it("waits for the preset list before adding, then takes its first preset, or none when the list is empty or failed", async () => {
    for (const answer of [[{ id: "uv-a3", name: "UV A3" }, { id: "dtf-58", name: "DTF" }], [], "fail"] as const) {
      const be = withStore();
      let answerPresets: () => void = () => undefined;
      be.handlers.list_presets = () =>
        new Promise((resolve, reject) => {
          answerPresets = () => (answer === "fail" ? reject(new Error("presets.json unreadable")) : resolve(answer));
        });
      render(<HotfoldersTab loadPdf={noPdf} />);
      const button = (await screen.findByText("＋ Add hotfolder")) as HTMLButtonElement;
      await waitFor(() => expect(be.calls.some((c) => c.cmd === "list_presets")).toBe(true));
      expect(button.disabled).toBe(true);
      fireEvent.click(button);
      expect(upserts(be)).toEqual([]);
      act(() => answerPresets());
      fireEvent.click(await addButtonOnceEnabled());
      const added = await firstUpsert(be);
      expect(added.presetId).toBe(answer === "fail" || answer.length === 0 ? "" : "uv-a3");
      cleanup();
    }
  });

  it("keeps the last 200 activity lines and renders announced PDFs through the PDF module", async () => {
    const be = withStore();
    const opened: string[] = [];
    const mod: PdfModule = {
      openPdf: async (path) => {
        opened.push(path);
        return { pages: 2, renderPage: async (n) => ({ pngB64: `p${n}`, widthMm: 100, heightMm: 50 }), destroy: () => undefined };
      },
    };
    be.handlers.hotfolder_process_pdf = () => null;
    render(<HotfoldersTab loadPdf={async () => mod} />);
    await screen.findByText("No logs present.");
    await waitFor(() => expect(be.calls.some((c) => c.cmd === "list_hotfolders")).toBe(true));
    act(() => {
      for (let i = 1; i <= 201; i++) window.__tessaranEvent!("hotfolder-log", `line ${i}`);
    });
    expect(screen.queryByText("line 1")).toBeNull();
    expect(screen.getByText("line 2")).toBeTruthy();
    expect(screen.getByText("line 201")).toBeTruthy();

    act(() => window.__tessaranEvent!("hotfolder-pdf", { hfId: "h1", path: "/in/a.pdf" }));
    await waitFor(() => expect(be.calls.filter((c) => c.cmd === "hotfolder_process_pdf")).toHaveLength(1));
    expect(opened).toEqual(["/in/a.pdf"]);
    expect(be.calls.find((c) => c.cmd === "hotfolder_process_pdf")!.args).toEqual({
      hfId: "h1", path: "/in/a.pdf", error: null,
      pages: [{ pngB64: "p1", widthMm: 100, heightMm: 50 }, { pngB64: "p2", widthMm: 100, heightMm: 50 }],
    });
  });
});
