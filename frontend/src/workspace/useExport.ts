// How the workspace turns the nest into files: the export dialog and its options
// (useExportOptions), the export name, the export into a folder (exportJob.ts; also the one-click
// export into the RIP folder), batch export of saved job files, the progress of both, the
// enhancement of low-resolution artworks (useEnhance) and the quote PDFs (useQuote).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, errorText, listen } from "../bridge";
import { commands } from "../generated/commands";
import { exportToFolder } from "./exportJob";
import type { LowResolutionArtwork } from "./preflight";
import type { PreviewInputs } from "./usePreviews";
import { JOB_FILTER } from "./jobManifest";
import { buildBatchOptions, hasPlacements, proposeExportName, type ColorChoice, type CostBreakdown } from "./requests";
import { useEnhance, type Progress } from "./useEnhance";
import { useExportOptions } from "./useExportOptions";
import { useQuote } from "./useQuote";

export type { Progress } from "./useEnhance";

export type Availability = "yes" | "no" | "unknown";

/** The name dialog's request: where, the proposed name, and the conversion the export will send. */
export interface NameRequest {
  folder: string;
  name: string;
  colorConvert: ColorChoice;
}

function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export interface ExportInputs extends PreviewInputs {
  shopName: string;
  exportNamePattern: string;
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
  const options = useExportOptions();
  const { colorConvert, preview, csv, exportDir } = options;
  const [gs, setGs] = useState<Availability>("unknown");
  const [upscaler, setUpscaler] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [nameRequest, setNameRequest] = useState<NameRequest | null>(null);

  // The latest inputs, read by the runs when they get there.
  const cur = useRef(inp);
  cur.current = inp;
  const running = useRef(false);
  const gsKnown = useRef<Availability>("unknown");

  // Progress events replace the progress while a run is going; one arriving after its run has
  // ended (or from an export this page did not start) would leave a bar that never clears.
  useEffect(() => {
    const offExport = listen<Progress>("export-progress", (p) => {
      if (running.current && p && typeof p.done === "number") setProgress({ done: p.done, total: p.total });
    });
    const offBatch = listen<[number, number]>("batch-progress", (p) => {
      if (running.current && Array.isArray(p)) setProgress({ done: p[0], total: p[1] });
    });
    return () => {
      offExport();
      offBatch();
    };
  }, []);

  /** A failure the operator caused: the log line and the toast. */
  const failed = (prefix: string, e: unknown) => {
    const text = `${prefix}${errorText(e)}`;
    cur.current.log("error", text);
    cur.current.showToast("error", text);
  };

  const openDialog = () => {
    setDialogOpen(true);
    if (gsKnown.current === "unknown") {
      commands.gsAvailable().then(
        (v) => {
          gsKnown.current = v === true ? "yes" : "no";
          setGs(gsKnown.current);
        },
        () => {
          gsKnown.current = "no";
          setGs("no");
        },
      );
    }
    commands.aiStatus().then(
      (s) => setUpscaler(Boolean(s?.upscale)),
      () => setUpscaler(false),
    );
  };

  const proposed = () => {
    const c = cur.current;
    return proposeExportName(c.exportNamePattern, c.opts.jobName, c.preset.name, c.state.items);
  };

  const runExport = useCallback(
    async (folder: string, name: string, conversion: ColorChoice) => {
      const c = cur.current;
      const nest = c.state.nest;
      if (!hasPlacements(nest) || running.current) return;
      if (c.flagged.length > 0 && !(await dialogs.confirm(t("Some pieces overlap or sit in the margin. Export anyway?")))) return;
      if (running.current) return;
      running.current = true;
      setExporting(true);
      setProgress({ done: 0, total: nest.sheets.length });
      const withCsv = csv;
      try {
        const out = await exportToFolder({
          folder, name, colorConvert: conversion, preview, csv: withCsv, preset: c.preset, nest, items: c.state.items, opts: c.opts,
          markupBp: c.markupBp, setupFeeMinor: c.setupFeeMinor, settingsWritten: c.settingsWritten, cost: () => cur.current.currentCost(),
        });
        if (!out.ok) {
          const text = `Export failed: ${out.error}`;
          c.log("error", text);
          c.showToast("error", text);
        } else if (out.reportError === null) {
          const text = `Exported ${out.files.length} file(s)${withCsv ? " + CSV" : ""} → ${folder}`;
          c.log("info", text);
          c.showToast("info", text);
        } else {
          const done = `Exported ${out.files.length} file(s) → ${folder}`;
          c.log("info", done);
          c.log("error", `CSV report failed: ${out.reportError}`);
          c.showToast("error", `${done} · CSV report failed: ${out.reportError}`);
        }
      } finally {
        running.current = false;
        setExporting(false);
        setProgress(null);
      }
    },
    [csv, preview, t],
  );

  /** With a folder (the RIP's) the export runs at once unless the name is taken; without, the dialog opens. */
  const startExport = async (folder?: string) => {
    if (folder === undefined) {
      openDialog();
      return;
    }
    const name = proposed();
    const c = cur.current;
    let taken: boolean;
    try {
      taken = (await commands.exportNameTaken({ outDir: folder, jobName: name, presetName: c.preset.name })) === true;
    } catch {
      // unknown: the operator confirms the name rather than files being written over
      taken = true;
    }
    if (taken) setNameRequest({ folder, name, colorConvert });
    else await runExport(folder, name, colorConvert);
  };

  /** The dialog's "Export": the dialog closes and the name is asked, with the conversion it showed. */
  const confirmDialog = () => {
    if (!exportDir) return;
    setDialogOpen(false);
    setNameRequest({ folder: exportDir, name: proposed(), colorConvert: gs === "yes" ? colorConvert : "none" });
  };

  const confirmName = (name: string) => {
    const r = nameRequest;
    setNameRequest(null);
    if (r) void runExport(r.folder, name, r.colorConvert);
  };

  const runBatchExport = async () => {
    if (running.current || cur.current.enhancement) return;
    const paths = await dialogs.open({ multiple: true, filters: [JOB_FILTER] }).catch(() => null);
    if (!paths || paths.length === 0) return;
    const chosen = await dialogs.open({ directory: true, title: t("Choose export folder") }).catch(() => null);
    const outDir = chosen?.[0];
    if (!outDir || running.current) return;
    const c = cur.current;
    running.current = true;
    setExporting(true);
    setProgress({ done: 0, total: paths.length });
    try {
      const results = (await commands.batchExport({ paths, outDir, opts: buildBatchOptions(c.opts, colorConvert) })) ?? [];
      for (const r of results) {
        const name = lastComponent(r.path);
        if (r.ok) c.log("info", `Batch: ${name} → ${r.files} file(s)`);
        else c.log("error", `Batch: ${name} — ${r.message}`);
      }
      const ok = results.filter((r) => r.ok).length;
      const level = ok === results.length ? "info" : "error";
      const text = `Batch export: ${ok}/${results.length} job(s) → ${outDir}`;
      c.log(level, text);
      c.showToast(level, text);
    } catch (e) {
      const text = `Batch export: ${errorText(e)}`;
      c.log("error", text);
      c.showToast("error", text);
    } finally {
      running.current = false;
      setExporting(false);
      setProgress(null);
    }
  };

  const enhanceLowResolution = useEnhance(
    () => ({ ...cur.current, exportDpi: cur.current.preset.exportDpi }),
    () => running.current,
    failed,
  );
  const { viewQuote, saveQuote } = useQuote(
    () => {
      const c = cur.current;
      return { cost: c.currentCost, shopName: c.shopName, jobName: c.opts.jobName, preset: c.preset, items: c.state.items, artworks: c.state.artworks };
    },
    failed,
    (message) => {
      cur.current.log("info", message);
      cur.current.showToast("info", message);
    },
  );

  return {
    ...options, gs, upscaler, exporting, progress,
    dialogOpen, closeDialog: () => setDialogOpen(false), confirmDialog, nameRequest, confirmName, cancelName: () => setNameRequest(null),
    startExport, runExport, runBatchExport, enhanceLowResolution, viewQuote, saveQuote,
  };
}

export type ExportFlows = ReturnType<typeof useExport>;
