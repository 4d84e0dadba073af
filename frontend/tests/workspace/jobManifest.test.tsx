import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AppRoot } from "../../src/app/AppRoot";
import { setupI18n } from "../../src/i18n";
import { AUTOSAVE_MS, resetRecoveryCheck } from "../../src/workspace/JobFiles";
import { autosaveKey, buildManifest, isPrivateUpload, optionsOfManifest, parseRecent, proposedJobFileName, remembered, forgotten, type JobManifest } from "../../src/workspace/jobManifest";
import type { Strategy } from "../../src/job/options";
import { clearPage, installFakeBackend, type FakeBackend } from "../app/fakeBackend";
import { artwork, item } from "../job/fixtures";

setupI18n();
beforeEach(() => resetRecoveryCheck());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  clearPage();
});

const preset = { id: "p", name: "Roll", printMode: "dtf", widthUm: 580_000, marginUm: 5000, gutterUm: 3000, bleedUm: 0, exportDpi: 300, costModel: "perMeter", costValue: 0, currency: "EUR", rollLengthStepUm: 0 } as const;
const source = (strategy: Strategy) => ({ jobName: "j", preset: { ...preset }, strategy, align: "left" as const });
const job = { items: [item("a")], artworks: [artwork("a")], nest: null };

describe("manifests", () => {
  it("the strategy is saved as the back end knows it and opened as the workspace knows it", () => {
    const saved = (["fast", "balanced", "trueshape"] as Strategy[]).map((s) => buildManifest(job, source(s)).strategy);
    expect(saved).toEqual(["fast", "balanced", "balanced"]);
    const cases: [Partial<JobManifest>, ReturnType<typeof optionsOfManifest>][] = [
      [{ strategy: "best30s", align: "right", jobName: "shirts" }, { strategy: "balanced", align: "right", jobName: "shirts" }],
      [{ strategy: "balanced", align: "center", jobName: "" }, { strategy: "balanced", align: "center", jobName: null }],
      [{}, { strategy: "fast", align: "left", jobName: null }],
    ];
    for (const [m, want] of cases) expect(optionsOfManifest(m)).toEqual(want);
    expect(Object.keys(buildManifest(job, source("fast")))).toEqual(["schemaVersion", "jobName", "preset", "items", "artworks", "nest", "strategy", "align"]);
  });

  it("the autosave key follows artwork content but not strategy or alignment", () => {
    const base = autosaveKey(buildManifest(job, source("fast")));
    expect(autosaveKey(buildManifest(job, { ...source("balanced"), align: "right" }))).toBe(base);
    expect(autosaveKey(buildManifest({ ...job, artworks: [artwork("a", { sourceHash: "cleaned" })] }, source("fast")))).not.toBe(base);
    expect(autosaveKey(buildManifest({ ...job, items: [item("a", { quantity: 2 })] }, source("fast")))).not.toBe(base);
  });

  it("the recent list: unreadable storage is empty, at most 8, a reopened path moves to the front", () => {
    for (const text of [null, "not json", "{}", '"x"']) expect(parseRecent(text)).toEqual([]);
    // a file a browser sent lives in the back end's private folder of that run only: never listed
    expect(parseRecent('["a", 3, null, "b", "/tmp/tessaran-uploads-41-Xa9/22/job.tssjob", "C:\\\\T\\\\tessaran-uploads-7-q\\\\1\\\\j.tssjob"]')).toEqual(["a", "b"]);
    expect(isPrivateUpload("/home/me/tessaran-uploads/job.tssjob")).toBe(false);
    let list: string[] = [];
    for (let i = 1; i <= 9; i++) list = remembered(list, `/j/${i}.tssjob`);
    expect(list).toHaveLength(8);
    expect(list[0]).toBe("/j/9.tssjob");
    expect(list).not.toContain("/j/1.tssjob");
    list = remembered(list, "/j/5.tssjob");
    expect(list.filter((p) => p === "/j/5.tssjob")).toHaveLength(1);
    expect(list[0]).toBe("/j/5.tssjob");
    expect(forgotten(list, "/j/5.tssjob")).toHaveLength(7);
  });
});

const emptyNest = { placements: [], sheets: [], wastePct: 0, unplacedItems: [], errors: [], groupBoundariesUm: [] };
const logLines = () => window.__tessaranJob?.state.logs.map((l) => l.message) ?? [];
const calls = (be: FakeBackend, cmd: string) => be.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);

function backend(): FakeBackend {
  const be = installFakeBackend({ eulaAccepted: true, onboarded: true });
  window.__tessaranTestHooks = true;
  be.handlers.optimize = () => emptyNest;
  be.handlers.marks_clearance = () => 0;
  for (const cmd of ["save_job", "save_autosave", "clear_autosave", "prune_artworks", "publish_job_status"]) be.handlers[cmd] = () => null;
  be.handlers.check_autosave = () => null;
  return be;
}

const saved: JobManifest = {
  schemaVersion: 1,
  jobName: "from-file",
  preset: { ...preset, id: "other", name: "Other roll", widthUm: 300_000 },
  items: [item("a", { quantity: 4 })],
  artworks: [artwork("a")],
  nest: null,
  strategy: "best30s",
  align: "center",
};

describe("job files in the workspace", () => {
  it("the autosave ticks write only changes; New asks first, empties the job and clears a pending recovery", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const be = backend();
    be.handlers.check_autosave = () => "/data/autosave.tssjob";
    be.handlers.load_job = () => {
      throw new Error("job file not found");
    };
    render(<AppRoot />);
    await screen.findByText("Unsaved job from the last session found.");
    act(() => window.__tessaranJob!.dispatch({ type: "addArtworks", artworks: [artwork("a")] }));
    expect(screen.queryByText("Unsaved job from the last session found.")).toBeNull();
    // the addition's layout lands first: two ticks after it see one job, unchanged (polled with
    // real timeouts, as the faked interval stops Testing Library's own polling)
    const laidOut = () => window.__tessaranJob!.state.nest !== null && window.__tessaranJob!.state.laidOut;
    for (let i = 0; i < 6000 && !laidOut(); i++) await act(() => new Promise<void>((r) => setTimeout(r, 10)));
    expect(laidOut()).toBe(true);

    await act(async () => void vi.advanceTimersByTime(AUTOSAVE_MS));
    await act(async () => void vi.advanceTimersByTime(AUTOSAVE_MS));
    expect(calls(be, "save_autosave")).toHaveLength(1);
    expect((calls(be, "save_autosave")[0].manifest as JobManifest).items).toHaveLength(1);
    // an artwork changed in place (same id, new content) is saved again
    act(() => window.__tessaranJob!.dispatch({ type: "loadJob", artworks: [artwork("a", { sourceHash: "cleaned" })], items: window.__tessaranJob!.state.items, nest: null }));
    await act(async () => void vi.advanceTimersByTime(AUTOSAVE_MS));
    expect(calls(be, "save_autosave")).toHaveLength(2);

    be.answerDialog = (kind) => (kind === "confirm" ? false : null);
    fireEvent.click(screen.getByText("New"));
    await waitFor(() => expect(be.dialogs.map((d) => d.kind)).toEqual(["confirm"]));
    expect(window.__tessaranJob!.state.items).toHaveLength(1);
    be.answerDialog = (kind) => kind === "confirm";
    fireEvent.click(screen.getByText("New"));
    await waitFor(() => expect(window.__tessaranJob!.state.items).toHaveLength(0));
    expect(be.dialogs[1].options.message).toBe("Start a new job? Unsaved changes will be lost.");
    expect(calls(be, "clear_autosave").length).toBeGreaterThan(0);
    expect(calls(be, "prune_artworks").at(-1)).toEqual({ keep: [] });
    // the autosave it pointed at is gone, so the banner stays away
    expect(screen.queryByText("Unsaved job from the last session found.")).toBeNull();
    // New on an empty job asks nothing
    fireEvent.click(screen.getByText("New"));
    await waitFor(() => expect(calls(be, "prune_artworks").length).toBe(2));
    expect(be.dialogs).toHaveLength(2);
  });

  it("proposes the job's name as a job file", () => {
    expect(proposedJobFileName("club")).toBe("club.tssjob");
    expect(proposedJobFileName("Run 2/3 \\ b")).toBe("Run 2_3 _ b.tssjob");
    expect(proposedJobFileName("shirts.TSSJOB")).toBe("shirts.TSSJOB");
    expect(proposedJobFileName("  ")).toBe("job.tssjob");
  });

  it("open applies the manifest and remembers the path; a failed open forgets it; save failures keep the list", async () => {
    const be = backend();
    window.localStorage.setItem("recentJobs", JSON.stringify(["/jobs/gone.tssjob"]));
    be.handlers.load_job = (a) => {
      if (a.path === "/jobs/gone.tssjob") throw new Error("cannot open /jobs/gone.tssjob: No such file");
      return saved;
    };
    be.answerDialog = (kind) => (kind === "open" ? ["/jobs/shirts.tssjob"] : null);
    render(<AppRoot />);
    fireEvent.click(await screen.findByText("Open"));
    await waitFor(() => expect(logLines()).toContain("Loaded /jobs/shirts.tssjob"));
    expect(be.dialogs[0].options).toMatchObject({ filters: [{ name: "Gang-sheet job", extensions: ["tssjob"] }] });
    const s = window.__tessaranJob!.state;
    expect(s.items[0].quantity).toBe(4);
    expect((screen.getByLabelText("Job name") as HTMLInputElement).value).toBe("from-file");
    // a preset that is not stored is named as the job's own, not shown as the one selected before
    const list = screen.getByLabelText("PRESET") as HTMLSelectElement;
    await waitFor(() => expect(list.selectedOptions[0]?.textContent).toBe("Other roll"));
    expect(window.__tessaranJob!.state.preset?.widthUm).toBe(300_000);
    expect(calls(be, "prune_artworks").at(-1)).toEqual({ keep: ["a"] });
    expect(JSON.parse(window.localStorage.getItem("recentJobs")!)).toEqual(["/jobs/shirts.tssjob", "/jobs/gone.tssjob"]);

    const recent = screen.getByLabelText("Recent jobs") as HTMLSelectElement;
    expect([...recent.options].map((o) => o.textContent)).toEqual(["Recent…", "shirts.tssjob", "gone.tssjob"]);
    // the job on screen has items: opening another asks first, as "New" does, and Cancel keeps it
    be.answerDialog = (kind) => (kind === "confirm" ? false : null);
    fireEvent.change(recent, { target: { value: "/jobs/gone.tssjob" } });
    await waitFor(() => expect(be.dialogs.at(-1)).toMatchObject({ kind: "confirm", options: { message: "Start a new job? Unsaved changes will be lost." } }));
    expect(calls(be, "load_job")).toHaveLength(1);
    be.answerDialog = (kind) => kind === "confirm";
    fireEvent.change(recent, { target: { value: "/jobs/gone.tssjob" } });
    await waitFor(() => expect(logLines()).toContain("Load failed: cannot open /jobs/gone.tssjob: No such file"));
    expect(JSON.parse(window.localStorage.getItem("recentJobs")!)).toEqual(["/jobs/shirts.tssjob"]);
    expect(window.__tessaranJob!.state.items[0].quantity).toBe(4);

    be.handlers.save_job = () => {
      throw new Error("write failed: disk full");
    };
    be.answerDialog = (kind) => (kind === "save" ? "/jobs/new.tssjob" : null);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(logLines()).toContain("Save failed: write failed: disk full"));
    // The dialog says what it asks and proposes the job's name as a job file.
    expect(be.dialogs.at(-1)).toEqual({ kind: "save", options: { filters: [{ name: "Gang-sheet job", extensions: ["tssjob"] }], title: "Save job as", defaultPath: "from-file.tssjob" } });
    expect((calls(be, "save_job")[0].manifest as JobManifest).strategy).toBe("balanced");
    expect(JSON.parse(window.localStorage.getItem("recentJobs")!)).toEqual(["/jobs/shirts.tssjob"]);

    // a job a browser sent lives in the back end's private folder of this run: opened, never listed
    const sent = "/tmp/tessaran-uploads-9-ab/4/shirts.tssjob";
    be.answerDialog = (kind) => (kind === "open" ? [sent] : kind === "confirm");
    fireEvent.click(screen.getByText("Open"));
    await waitFor(() => expect(logLines()).toContain(`Loaded ${sent}`));
    expect(JSON.parse(window.localStorage.getItem("recentJobs")!)).toEqual(["/jobs/shirts.tssjob"]);
  });
});
