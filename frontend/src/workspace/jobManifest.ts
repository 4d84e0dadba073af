// The job as a job-file manifest and back, the recent-jobs list of local storage, the autosave's
// change key and the short job status published for the order API. Pure functions: the workspace
// (JobFiles.tsx) calls the commands.
import type { JobState } from "../job/reducer";
import type { MaterialPreset, NestResult } from "../types";
import type { SheetAlign, Strategy } from "../job/options";
import type { JobManifest as WrittenManifest } from "../generated/commands";

/** The one file-dialog filter for job files, in the open and save dialogs and the batch export. */
export const JOB_FILTER = { name: "Gang-sheet job", extensions: ["tssjob"] };

/** The file name the save dialog proposes for a job: its name (path separators as "_") with ".tssjob". */
export function proposedJobFileName(jobName: string): string {
  const name = jobName.trim().replace(/[/\\]/g, "_") || "job";
  return /\.tssjob$/i.test(name) ? name : `${name}.tssjob`;
}

/** A job file's manifest as load_job answers it and save_job takes it, with the preset as the page holds one. */
export interface JobManifest extends Omit<WrittenManifest, "preset"> {
  preset: MaterialPreset;
}

export interface ManifestSource {
  jobName: string;
  preset: MaterialPreset;
  strategy: Strategy;
  align: SheetAlign;
}

export function buildManifest(job: Pick<JobState, "items" | "artworks" | "nest">, w: ManifestSource): JobManifest {
  return {
    schemaVersion: 1,
    jobName: w.jobName,
    preset: w.preset,
    items: job.items,
    artworks: job.artworks,
    nest: job.nest ?? null,
    strategy: w.strategy === "trueshape" ? "balanced" : w.strategy,
    align: w.align,
  };
}

/** The working options a loaded manifest sets: "best30s" opens as "balanced"; absent values their defaults. */
export function optionsOfManifest(m: Partial<Pick<JobManifest, "strategy" | "align" | "jobName">>): { strategy: Strategy; align: SheetAlign; jobName: string | null } {
  const strategy: Strategy = m.strategy === "best30s" || m.strategy === "balanced" ? "balanced" : "fast";
  const align: SheetAlign = m.align === "center" || m.align === "right" ? m.align : "left";
  return { strategy, align, jobName: typeof m.jobName === "string" && m.jobName !== "" ? m.jobName : null };
}

/**
 * What decides whether the autosave is written again: the job name, the preset, the items, the
 * placements and each artwork's id and content hash (an artwork changed in place, an AI clean-up
 * say, is saved too). Strategy and alignment alone do not count.
 */
export function autosaveKey(m: JobManifest): string {
  return JSON.stringify([m.jobName, m.preset, m.items, m.nest ? m.nest.placements : null, m.artworks.map((a) => [a.id, a.sourceHash])]);
}

// ---- recent jobs ----

export const RECENT_KEY = "recentJobs";
export const RECENT_LIMIT = 8;

/** The stored list; text that does not parse or is not an array is an empty list, non-texts are dropped. */
export function parseRecent(text: string | null): string[] {
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && !isPrivateUpload(x)) : [];
  } catch {
    return [];
  }
}

/** Whether a path lies in the back end's private folder of files a browser sent (gone with the run). */
export function isPrivateUpload(path: string): boolean {
  return /(^|[/\\])tessaran-uploads-[^/\\]*[/\\]/.test(path);
}

export function remembered(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}

export function forgotten(list: readonly string[], path: string): string[] {
  return list.filter((p) => p !== path);
}

export function readRecent(): string[] {
  try {
    return parseRecent(window.localStorage.getItem(RECENT_KEY));
  } catch {
    return [];
  }
}

export function writeRecent(list: readonly string[]): void {
  try {
    window.localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // a page without storage keeps the list for this run only
  }
}

/** The last component of a path after "/" or "\". */
export function fileLabel(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(i + 1);
}

// ---- job status ----

export interface JobStatus {
  jobName: string;
  preset: string;
  ts: number;
  sheets: number;
  placements: number;
  unplaced: number;
  wastePct: number | null;
}

export function jobStatus(jobName: string, presetName: string, nest: NestResult | null, nowMs: number = Date.now()): JobStatus {
  return {
    jobName,
    preset: presetName,
    ts: Math.floor(nowMs / 1000),
    sheets: nest ? nest.sheets.length : 0,
    placements: nest ? nest.placements.length : 0,
    unplaced: nest ? (nest.unplacedItems ?? []).length : 0,
    wastePct: nest ? nest.wastePct : null,
  };
}
