// Exporting the job on screen into a folder: the sheet files, the cost report beside them when it
// is asked for, the history entry once the files are written, and the export rasters dropped
// again whatever happened. A plain function over the back end's commands; what the operator
// reads of it is the caller's.
import { errorText } from "../bridge";
import { commands } from "../generated/commands";
import type { JobItem, MaterialPreset, NestResult } from "../types";
import type { ColorChoice, WorkspaceOptions } from "../job/options";
import { buildExportRequest, buildHistoryRecord, costArgs, reportPath, type CostBreakdown } from "./requests";

export interface FolderExport {
  folder: string;
  name: string;
  colorConvert: ColorChoice;
  preview: boolean;
  /** Whether the cost report is written beside the files. */
  csv: boolean;
  preset: MaterialPreset;
  nest: NestResult;
  items: readonly JobItem[];
  opts: WorkspaceOptions;
  markupBp: number;
  setupFeeMinor: number;
  /** Settles once the settings changed so far are saved: the report is priced from them. */
  settingsWritten: () => Promise<void>;
  /** The cost of the history entry, read once the files are written. */
  cost: () => Promise<CostBreakdown | null>;
}

/** The export failed (nothing finished), or wrote its files, with the report's failure if it had one. */
export type FolderExportOutcome = { ok: false; error: string } | { ok: true; files: string[]; reportError: string | null };

export async function exportToFolder(x: FolderExport): Promise<FolderExportOutcome> {
  try {
    let files: string[];
    try {
      const req = buildExportRequest({ name: x.name, outDir: x.folder, preview: x.preview, colorConvert: x.colorConvert }, x.preset, x.nest, x.items, x.opts);
      files = (await commands.exportJob({ req })) ?? [];
    } catch (e) {
      return { ok: false, error: errorText(e) };
    }
    let reportError: string | null = null;
    if (x.csv) {
      try {
        await x.settingsWritten();
        await commands.exportCsvReport({ ...costArgs(x.preset, x.nest, x.items, x.opts, x.markupBp, x.setupFeeMinor), path: reportPath(x.folder, x.name, x.preset.name) });
      } catch (e) {
        reportError = errorText(e);
      }
    }
    // The files are written: the export is a finished one whether or not its report was.
    const cost = await x.cost();
    commands.addHistory({ record: buildHistoryRecord(x.name, x.preset, x.nest, cost) }).catch(() => undefined);
    return { ok: true, files, reportError };
  } finally {
    commands.dropExportRasters().catch(() => undefined);
  }
}
