// How the workspace turns the nest into files: the export dialog's options (some kept in local
// storage), the export name, the export into a folder (also the one-click export into the RIP
// folder) with its cost report and history entry, batch export of saved job files, the progress
// of both, the enhancement of low-resolution artworks, and the quote PDFs.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, errorText, invoke, listen } from "../bridge";
import { poolSize, runPool } from "../controls/pool";
import type { Artwork } from "../types";
import { withChangedArtworks } from "../artworks/artworkRules";
import { store } from "./options";
import type { LowResolutionArtwork } from "./preflight";
import type { PreviewInputs } from "./usePreviews";
import { JOB_FILTER } from "./jobFiles";
import {
  buildBatchOptions, buildExportRequest, buildHistoryRecord, buildQuoteRequest, costArgs, enhanceFactor, hasPlacements, proposeExportName,
  readColorChoice, reportPath, type BatchJobResult, type ColorChoice, type CostBreakdown,
} from "./requests";

export interface Progress {
  done: number;
  total: number;
}

export type Availability = "yes" | "no" | "unknown";

/** The name dialog's request: where, the proposed name, and the conversion the export will send. */
export interface NameRequest {
  folder: string;
  name: string;
  colorConvert: ColorChoice;
}

const PDF_FILTER = { name: "PDF", extensions: ["pdf"] };

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export interface ExportInputs extends PreviewInputs {
  shopName: string;
  exportNamePattern: string;
  cost: CostBreakdown | null;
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
  const [colorConvert, setColorConvertState] = useState<ColorChoice>(() => readColorChoice(stored("colorConvert")));
  const [preview, setPreviewState] = useState(() => stored("exportPreview") !== "0");
  const [csv, setCsvState] = useState(() => stored("exportCsv") !== "0");
  const [exportDir, setExportDir] = useState(() => stored("exportDir") ?? "");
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

  const setColorConvert = (c: ColorChoice) => {
    setColorConvertState(c);
    store("colorConvert", c);
  };
  const setPreview = (v: boolean) => {
    setPreviewState(v);
    store("exportPreview", v ? "1" : "0");
  };
  const setCsv = (v: boolean) => {
    setCsvState(v);
    store("exportCsv", v ? "1" : "0");
  };
  const browse = async () => {
    const chosen = await dialogs.open({ directory: true, title: t("Choose export folder") }).catch(() => null);
    const folder = chosen?.[0];
    if (!folder) return;
    setExportDir(folder);
    store("exportDir", folder);
  };

  const openDialog = () => {
    setDialogOpen(true);
    if (gsKnown.current === "unknown") {
      invoke<boolean>("gs_available").then(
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
    invoke<{ upscale?: boolean }>("ai_status").then(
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
      const { items } = c.state;
      const withCsv = csv;
      try {
        let files: string[];
        try {
          const req = buildExportRequest({ name, outDir: folder, preview, colorConvert: conversion }, c.preset, nest, items, c.opts);
          files = (await invoke<string[]>("export_job", { req })) ?? [];
        } catch (e) {
          const text = `Export failed: ${errorText(e)}`;
          c.log("error", text);
          c.showToast("error", text);
          return;
        }
        let reportError: string | null = null;
        if (withCsv) {
          try {
            await invoke("export_csv_report", { ...costArgs(c.preset, nest, items, c.opts, c.markupBp, c.setupFeeMinor), path: reportPath(folder, name, c.preset.name) });
          } catch (e) {
            reportError = errorText(e);
          }
        }
        // The files are written: the export is a finished one whether or not its report was.
        invoke("add_history", { record: buildHistoryRecord(name, c.preset, nest, cur.current.cost) }).catch(() => undefined);
        if (reportError === null) {
          const text = `Exported ${files.length} file(s)${withCsv ? " + CSV" : ""} → ${folder}`;
          c.log("info", text);
          c.showToast("info", text);
        } else {
          const done = `Exported ${files.length} file(s) → ${folder}`;
          c.log("info", done);
          c.log("error", `CSV report failed: ${reportError}`);
          c.showToast("error", `${done} · CSV report failed: ${reportError}`);
        }
      } finally {
        invoke("drop_export_rasters").catch(() => undefined);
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
      taken = (await invoke<boolean>("export_name_taken", { outDir: folder, jobName: name, presetName: c.preset.name })) === true;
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
      const results = (await invoke<BatchJobResult[]>("batch_export", { paths, outDir, opts: buildBatchOptions(c.opts, colorConvert) })) ?? [];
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

  const enhanceLowResolution = async () => {
    const c = cur.current;
    const list = c.lowResolution;
    if (list.length === 0 || c.enhancement || running.current) return;
    const n = list.length;
    c.setEnhancement({ done: 0, total: n });
    const exportDpi = c.preset.exportDpi;
    try {
      const results = await runPool(
        list,
        poolSize(),
        (entry) => invoke<Artwork>("ai_upscale", { id: entry.artwork.id, scale: enhanceFactor(entry.dpi, exportDpi), model: null }),
        (finished) => cur.current.setEnhancement({ done: finished, total: n }),
      );
      const enhanced: Artwork[] = [];
      for (const r of results) {
        if (r.status === "fulfilled") {
          enhanced.push(r.value);
          cur.current.log("info", `Enhanced: ${r.value.name}`);
        } else failed("enhance: ", r.reason);
      }
      if (enhanced.length > 0) {
        const s = cur.current.state;
        const { artworks, items } = withChangedArtworks(s, enhanced);
        cur.current.dispatch({ type: "loadJob", artworks, items, nest: s.nest });
      }
    } finally {
      cur.current.setEnhancement(null);
    }
  };

  /** A failure the operator caused: the log line and the toast. */
  const failed = (prefix: string, e: unknown) => {
    const text = `${prefix}${errorText(e)}`;
    cur.current.log("error", text);
    cur.current.showToast("error", text);
  };

  const quote = () => {
    const c = cur.current;
    return buildQuoteRequest(c.cost, c.shopName, c.opts.jobName, c.preset, c.state.items, c.state.artworks);
  };
  const viewQuote = () => {
    const req = quote();
    if (req) invoke("preview_quote_pdf", { req }).catch((e: unknown) => failed("quote: ", e));
  };
  const saveQuote = async () => {
    const req = quote();
    if (!req) return;
    try {
      const path = await dialogs.save({ filters: [PDF_FILTER] });
      if (!path) return;
      await invoke("export_quote_pdf", { req: { ...req, path } });
      cur.current.log("info", `Quote PDF → ${path}`);
    } catch (e) {
      failed("quote: ", e);
    }
  };

  return {
    colorConvert, setColorConvert, preview, setPreview, csv, setCsv, exportDir, browse, gs, upscaler, exporting, progress,
    dialogOpen, closeDialog: () => setDialogOpen(false), confirmDialog, nameRequest, confirmName, cancelName: () => setNameRequest(null),
    startExport, runExport, runBatchExport, enhanceLowResolution, viewQuote, saveQuote: () => void saveQuote(),
  };
}

export type ExportFlows = ReturnType<typeof useExport>;
