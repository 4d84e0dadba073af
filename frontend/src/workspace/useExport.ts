// How the workspace turns the nest into files: the export dialog and the name (useExportDialog),
// the export into a folder (exportJob.ts; also the one-click export into the RIP folder), batch
// export of saved job files, their progress (useRunProgress), the enhancement of low-resolution artworks
// (useEnhance) and the quote PDFs (useQuote). Every run reads the job as it stands when it starts.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, errorText } from "../bridge";
import { commands } from "../generated/commands";
import type { JobDispatch } from "../job/JobContext";
import type { ColorChoice } from "../job/options";
import type { JobState } from "../job/reducer";
import { DEFAULT_SETTINGS } from "../types";
import { exportToFolder } from "./exportJob";
import { JOB_FILTER } from "./jobManifest";
import type { LowResolutionArtwork } from "./preflight";
import { buildBatchOptions, hasPlacements, proposeExportName, type CostBreakdown } from "./requests";
import { useEnhance, type Progress } from "./useEnhance";
import { useExportDialog } from "./useExportDialog";
import { useQuote } from "./useQuote";
import { useRunProgress } from "./useRunProgress";

export type { Progress } from "./useEnhance";
export type { Availability, NameRequest } from "./useExportDialog";

function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export interface ExportInputs {
  state: JobState;
  getState: () => JobState;
  dispatch: JobDispatch;
  /** Settles once the settings changed so far are saved (the report is priced from them). */
  settingsWritten: () => Promise<void>;
  /** The cost of the job as it stands (`Previews.currentCost`). */
  currentCost: () => Promise<CostBreakdown | null>;
  flagged: readonly string[];
  lowResolution: readonly LowResolutionArtwork[];
  /** The enhancement progress, shared with the artworks panel. */
  enhancement: Progress | null;
  setEnhancement: (p: Progress | null) => void;
  log: (level: "info" | "error", message: string) => void;
  showToast: (level: "info" | "error", text: string) => void;
}

export function useExport(inp: ExportInputs) {
  const { t } = useTranslation();
  const dialog = useExportDialog(inp.state.exportChoices, inp.dispatch);
  const run = useRunProgress();
  // The latest inputs, read by the runs when they get there.
  const cur = useRef(inp);
  cur.current = inp;

  /** A line of the log and the toast. */
  const tell = (level: "info" | "error", text: string) => {
    cur.current.log(level, text);
    cur.current.showToast(level, text);
  };
  /** A failure the operator caused: the log line and the toast. */
  const failed = (prefix: string, e: unknown) => tell("error", `${prefix}${errorText(e)}`);

  const proposed = () => {
    const s = cur.current.getState();
    return proposeExportName((s.settings ?? DEFAULT_SETTINGS).exportNamePattern, s.options.jobName, s.preset?.name ?? "", s.items);
  };

  const runExport = async (folder: string, name: string, conversion: ColorChoice) => {
    const c = cur.current;
    const start = c.getState();
    if (!hasPlacements(start.nest) || !start.preset || run.busy()) return;
    if (c.flagged.length > 0 && !(await dialogs.confirm(t("Some pieces overlap or sit in the margin. Export anyway?")))) return;
    // the job as it stands once the operator has said yes
    const s = c.getState();
    const nest = s.nest;
    const preset = s.preset;
    if (!hasPlacements(nest) || !preset) return;
    const { preview, csv } = s.exportChoices;
    const { markupBp, setupFeeMinor } = s.settings ?? DEFAULT_SETTINGS;
    await run.exclusive(nest.sheets.length, async () => {
      const out = await exportToFolder({
        folder, name, colorConvert: conversion, preview, csv, preset, nest, items: s.items, opts: s.options,
        markupBp, setupFeeMinor, settingsWritten: c.settingsWritten, cost: () => cur.current.currentCost(),
      });
      if (!out.ok) tell("error", `Export failed: ${out.error}`);
      else if (out.reportError === null) tell("info", `Exported ${out.files.length} file(s)${csv ? " + CSV" : ""} → ${folder}`);
      else {
        const done = `Exported ${out.files.length} file(s) → ${folder}`;
        c.log("info", done);
        c.log("error", `CSV report failed: ${out.reportError}`);
        c.showToast("error", `${done} · CSV report failed: ${out.reportError}`);
      }
    });
  };

  /** With a folder (the RIP's) the export runs at once unless the name is taken; without, the dialog opens. */
  const startExport = async (folder?: string) => {
    if (folder === undefined) {
      dialog.openDialog();
      return;
    }
    const name = proposed();
    let taken: boolean;
    try {
      taken = (await commands.exportNameTaken({ outDir: folder, jobName: name, presetName: cur.current.getState().preset?.name ?? "" })) === true;
    } catch {
      // unknown: the operator confirms the name rather than files being written over
      taken = true;
    }
    if (taken) dialog.askName({ folder, name, colorConvert: dialog.colorConvert });
    else await runExport(folder, name, dialog.colorConvert);
  };

  const confirmName = (name: string) => {
    const r = dialog.nameRequest;
    dialog.cancelName();
    if (r) void runExport(r.folder, name, r.colorConvert);
  };

  const runBatchExport = async () => {
    if (run.busy() || cur.current.enhancement) return;
    const paths = await dialogs.open({ multiple: true, filters: [JOB_FILTER] }).catch(() => null);
    if (!paths || paths.length === 0) return;
    const chosen = await dialogs.open({ directory: true, title: t("Choose export folder") }).catch(() => null);
    const outDir = chosen?.[0];
    if (!outDir) return;
    const s = cur.current.getState();
    await run.exclusive(paths.length, async () => {
      try {
        const results = (await commands.batchExport({ paths, outDir, opts: buildBatchOptions(s.options, dialog.colorConvert) })) ?? [];
        for (const r of results) {
          const name = lastComponent(r.path);
          if (r.ok) cur.current.log("info", `Batch: ${name} → ${r.files} file(s)`);
          else cur.current.log("error", `Batch: ${name} — ${r.message}`);
        }
        const ok = results.filter((r) => r.ok).length;
        tell(ok === results.length ? "info" : "error", `Batch export: ${ok}/${results.length} job(s) → ${outDir}`);
      } catch (e) {
        tell("error", `Batch export: ${errorText(e)}`);
      }
    });
  };

  const enhanceLowResolution = useEnhance(
    () => {
      const c = cur.current;
      return { ...c, state: c.getState(), exportDpi: c.getState().preset?.exportDpi ?? 300 };
    },
    run.busy,
    failed,
  );
  const { viewQuote, saveQuote } = useQuote(
    () => {
      const s = cur.current.getState();
      return { cost: cur.current.currentCost, shopName: (s.settings ?? DEFAULT_SETTINGS).shopName, jobName: s.options.jobName, preset: s.preset!, items: s.items, artworks: s.artworks };
    },
    failed,
    (message) => tell("info", message),
  );

  return {
    ...dialog,
    confirmDialog: () => dialog.confirmDialog(proposed()),
    exporting: run.exporting,
    progress: run.progress,
    confirmName,
    startExport,
    runExport,
    runBatchExport,
    enhanceLowResolution,
    viewQuote,
    saveQuote,
  };
}

export type ExportFlows = ReturnType<typeof useExport>;
