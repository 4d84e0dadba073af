// The working options of the job being edited, with the few that the page keeps in local storage.
import type { SheetAlign, Strategy } from "./nesting";

export const MARK_STYLES = ["crosshair", "crop", "graphtec", "summa", "roland", "mimakiType1", "mimakiType2", "icut", "silhouette", "cricut"] as const;
export type RegMarkStyle = (typeof MARK_STYLES)[number];
export type PreviewBg = "checker" | "white" | "dark";

export interface CutOptions {
  enabled: boolean;
  spot: string;
  dxf: boolean;
  plt: boolean;
}

export interface WorkspaceOptions {
  jobName: string;
  strategy: Strategy;
  align: SheetAlign;
  separateOrders: boolean;
  marks: boolean;
  marksStyle: RegMarkStyle;
  fotoba: boolean;
  barcode: boolean;
  qr: boolean;
  pieceQr: boolean;
  densityBars: boolean;
  densityBarsMm: number;
  densityBarsOffsetMm: number;
  cut: CutOptions;
  cutShape: "bbox" | "contour";
  cutHoles: boolean;
  cutInPdf: boolean;
  countWhite: boolean;
  outputView: boolean;
  previewBg: PreviewBg;
}

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a page without storage keeps the option for this run only
  }
}

export const flag = (on: boolean) => (on ? "1" : "0");

/** The options at mounting: defaults, with the stored ones read back. */
export function initialOptions(): WorkspaceOptions {
  const style = stored("marksStyle");
  const bg = stored("previewBg");
  return {
    jobName: "job",
    strategy: "fast",
    align: "left",
    separateOrders: false,
    marks: false,
    marksStyle: (MARK_STYLES as readonly string[]).includes(style ?? "") ? (style as RegMarkStyle) : "crosshair",
    fotoba: stored("fotoba") === "1",
    barcode: stored("barcodeMark") === "1",
    qr: false,
    pieceQr: false,
    densityBars: false,
    densityBarsMm: 5,
    densityBarsOffsetMm: 0,
    cut: { enabled: false, spot: "CutContour", dxf: stored("cutDxf") === "1", plt: stored("cutPlt") === "1" },
    cutShape: "bbox",
    cutHoles: false,
    cutInPdf: stored("cutInPdf") === "1",
    countWhite: stored("countWhite") !== "0",
    outputView: false,
    previewBg: bg === "white" || bg === "dark" ? bg : "checker",
  };
}

/** The working options that lay the job out again when they change: part of its undo history. */
export const LAYOUT_OPTIONS = [
  "strategy", "align", "separateOrders", "marks", "marksStyle", "fotoba", "barcode", "qr", "densityBars", "densityBarsMm", "densityBarsOffsetMm",
] as const satisfies readonly (keyof WorkspaceOptions)[];
export type LayoutOptionKey = (typeof LAYOUT_OPTIONS)[number];
export type LayoutOptions = Pick<WorkspaceOptions, LayoutOptionKey>;

export function layoutOptionsOf(o: WorkspaceOptions): LayoutOptions {
  const out: Partial<Record<LayoutOptionKey, unknown>> = {};
  for (const k of LAYOUT_OPTIONS) out[k] = o[k];
  return out as LayoutOptions;
}

export function sameLayoutOptions(a: Readonly<Record<string, unknown>>, b: Readonly<Record<string, unknown>>): boolean {
  return LAYOUT_OPTIONS.every((k) => a[k] === b[k]);
}

/** Writes back the layout options local storage keeps (a layout the history brought back). */
export function storeKeptLayoutOptions(o: LayoutOptions): void {
  store("marksStyle", o.marksStyle);
  store("fotoba", flag(o.fotoba));
  store("barcodeMark", flag(o.barcode));
}
