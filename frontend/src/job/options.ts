// The working options of the job being edited (how it is nested and what its output carries) and
// the export dialog's choices, with the local-storage entries the page keeps them in. The entries
// are read once, when the page's store is made, and written whenever a kept value changes
// (`keptEntries` gives both directions one table).

export type Strategy = "fast" | "balanced" | "trueshape";
export type SheetAlign = "left" | "center" | "right";
export type ColorChoice = "none" | "cmyk" | "rgb";

export const MARK_STYLES = ["crosshair", "crop", "graphtec", "summa", "roland", "mimakiType1", "mimakiType2", "icut", "silhouette", "cricut"] as const;
export type RegMarkStyle = (typeof MARK_STYLES)[number];
export type PreviewBg = "checker" | "white" | "dark";
export type CutShape = "bbox" | "contour";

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
  cutShape: CutShape;
  cutHoles: boolean;
  cutInPdf: boolean;
  countWhite: boolean;
  outputView: boolean;
  previewBg: PreviewBg;
}

/** The export dialog's choices: the colour conversion, the preview file, the cost report, the folder. */
export interface ExportChoices {
  colorConvert: ColorChoice;
  preview: boolean;
  csv: boolean;
  exportDir: string;
}

export const DEFAULT_OPTIONS: WorkspaceOptions = {
  jobName: "job",
  strategy: "fast",
  align: "left",
  separateOrders: false,
  marks: false,
  marksStyle: "crosshair",
  fotoba: false,
  barcode: false,
  qr: false,
  pieceQr: false,
  densityBars: false,
  densityBarsMm: 5,
  densityBarsOffsetMm: 0,
  cut: { enabled: false, spot: "CutContour", dxf: false, plt: false },
  cutShape: "bbox",
  cutHoles: false,
  cutInPdf: false,
  countWhite: true,
  outputView: false,
  previewBg: "checker",
};

export const DEFAULT_EXPORT_CHOICES: ExportChoices = { colorConvert: "none", preview: true, csv: true, exportDir: "" };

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

export function layoutOptionsChanged(a: WorkspaceOptions, b: WorkspaceOptions): boolean {
  return LAYOUT_OPTIONS.some((k) => a[k] !== b[k]);
}

/** What the marks' clearance is asked for (the arguments of marks_clearance). */
export interface MarksAsked {
  marks: boolean;
  style: RegMarkStyle;
  qr: boolean;
  fotoba: boolean;
  barcode: boolean;
}

export function marksAsked(o: WorkspaceOptions): MarksAsked {
  return { marks: o.marks, style: o.marksStyle, qr: o.qr, fotoba: o.fotoba, barcode: o.barcode };
}

export function sameMarksAsked(a: MarksAsked, b: MarksAsked): boolean {
  return a.marks === b.marks && a.style === b.style && a.qr === b.qr && a.fotoba === b.fotoba && a.barcode === b.barcode;
}

/** The stored conversion choice: "cmyk" or "rgb", anything else none. */
export function readColorChoice(v: string | null): ColorChoice {
  return v === "cmyk" || v === "rgb" ? v : "none";
}

export const flag = (on: boolean) => (on ? "1" : "0");

/** A stored length in millimetres within [lo, 50]; anything else is `fallback`. */
function millimetres(text: string | null, lo: number, fallback: number): number {
  const v = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(v) && v >= lo && v <= 50 ? v : fallback;
}

type Read = (key: string) => string | null;

/** The working options as the page starts: the defaults, with the kept ones read back. */
export function optionsFrom(read: Read): WorkspaceOptions {
  const on = (key: string) => read(key) === "1";
  const style = read("marksStyle");
  const bg = read("previewBg");
  const spot = read("cutSpot");
  const d = DEFAULT_OPTIONS;
  return {
    ...d,
    separateOrders: on("separateOrders"),
    marks: on("marks"),
    marksStyle: (MARK_STYLES as readonly string[]).includes(style ?? "") ? (style as RegMarkStyle) : d.marksStyle,
    fotoba: on("fotoba"),
    barcode: on("barcodeMark"),
    qr: on("qr"),
    pieceQr: on("pieceQr"),
    densityBars: on("densityBars"),
    densityBarsMm: millimetres(read("densityBarsMm"), 1, d.densityBarsMm),
    densityBarsOffsetMm: millimetres(read("densityBarsOffsetMm"), 0, d.densityBarsOffsetMm),
    cut: { enabled: on("cut"), spot: spot !== null && spot.trim() !== "" ? spot : d.cut.spot, dxf: on("cutDxf"), plt: on("cutPlt") },
    cutShape: read("cutShape") === "contour" ? "contour" : "bbox",
    cutHoles: on("cutHoles"),
    cutInPdf: on("cutInPdf"),
    countWhite: read("countWhite") !== "0",
    previewBg: bg === "white" || bg === "dark" ? bg : "checker",
  };
}

export function exportChoicesFrom(read: Read): ExportChoices {
  return {
    colorConvert: readColorChoice(read("colorConvert")),
    preview: read("exportPreview") !== "0",
    csv: read("exportCsv") !== "0",
    exportDir: read("exportDir") ?? "",
  };
}

/**
 * The local-storage entries of the options and choices, key -> text: what `optionsFrom` and
 * `exportChoicesFrom` read back. The job name, strategy, alignment and the output view are not
 * kept: a job file brings the first three, and the view starts on the canvas.
 */
export function keptEntries(o: WorkspaceOptions, e: ExportChoices): Record<string, string> {
  return {
    separateOrders: flag(o.separateOrders),
    marks: flag(o.marks),
    marksStyle: o.marksStyle,
    fotoba: flag(o.fotoba),
    barcodeMark: flag(o.barcode),
    qr: flag(o.qr),
    pieceQr: flag(o.pieceQr),
    densityBars: flag(o.densityBars),
    densityBarsMm: String(o.densityBarsMm),
    densityBarsOffsetMm: String(o.densityBarsOffsetMm),
    cut: flag(o.cut.enabled),
    cutSpot: o.cut.spot,
    cutDxf: flag(o.cut.dxf),
    cutPlt: flag(o.cut.plt),
    cutShape: o.cutShape,
    cutHoles: flag(o.cutHoles),
    cutInPdf: flag(o.cutInPdf),
    countWhite: flag(o.countWhite),
    previewBg: o.previewBg,
    colorConvert: e.colorConvert,
    exportPreview: flag(e.preview),
    exportCsv: flag(e.csv),
    ...(e.exportDir !== "" ? { exportDir: e.exportDir } : {}),
  };
}

/** A local-storage entry, or null where the page has no storage. */
export function storedEntry(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes the kept entries that differ between two states of the options and choices. */
export function keepChanged(before: Record<string, string>, after: Record<string, string>): void {
  for (const [key, text] of Object.entries(after)) {
    if (before[key] === text) continue;
    try {
      window.localStorage.setItem(key, text);
    } catch {
      // a page without storage keeps the option for this run only
    }
  }
}
