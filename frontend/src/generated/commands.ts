// Written by scripts/command-client.mjs from the back end's command table (`tqcore commands`):
// do not edit. After a change of the table, `npm run commands` writes it again; the build fails
// while it is not what the table gives.
//
// Every command is one function of `commands` (or `call` with its name), typed with the
// arguments the back end reads and the reply it writes. A record comes in the form the back end
// writes (every key there, a none as null) and, where it differs, as `<Name>Arg`: the form it
// reads in an argument, whose keys marked optional may be left out. Lengths in µm, money in
// minor units.
import { invoke } from "../bridge";

export interface AiStatus {
  upscale: boolean;
  background: boolean;
  originals: string[];
}

export interface AppSettings {
  language: string;
  units: string;
  eulaAccepted: boolean;
  telemetryEnabled: boolean;
  markupBp: number;
  setupFeeMinor: number;
  shopName: string;
  ripDir: string;
  onboarded: boolean;
  iccPath: string;
  inkCMinorPerL: number;
  inkMMinorPerL: number;
  inkYMinorPerL: number;
  inkKMinorPerL: number;
  inkWhiteMinorPerL: number;
  filmMinorPerSqm: number;
  glueMinorPerKg: number;
  inkCmykMlPerSqm: number;
  inkWhiteMlPerSqm: number;
  glueGPerSqm: number;
  apiPort: number;
  apiToken: string;
  webhookUrl: string;
  exportNamePattern: string;
}

export interface AppSettingsArg {
  language?: string;
  units?: string;
  eulaAccepted?: boolean;
  telemetryEnabled?: boolean;
  markupBp?: number;
  setupFeeMinor?: number;
  shopName?: string;
  ripDir?: string;
  onboarded?: boolean;
  iccPath?: string;
  inkCMinorPerL?: number;
  inkMMinorPerL?: number;
  inkYMinorPerL?: number;
  inkKMinorPerL?: number;
  inkWhiteMinorPerL?: number;
  filmMinorPerSqm?: number;
  glueMinorPerKg?: number;
  inkCmykMlPerSqm?: number;
  inkWhiteMlPerSqm?: number;
  glueGPerSqm?: number;
  apiPort?: number;
  apiToken?: string;
  webhookUrl?: string;
  exportNamePattern?: string;
}

export interface ArchiveEntry {
  path: string;
  name: string;
  modified: number;
}

export interface Artwork {
  id: string;
  name: string;
  sourceType: "png" | "jpg" | "tiff" | "svg" | "pdf";
  originalWPx: number;
  originalHPx: number;
  dpiX: number | null;
  dpiY: number | null;
  physicalWUm: number;
  physicalHUm: number;
  transparentBoundsUm: RectUm | null;
  hasAlpha: boolean;
  thumbPath: string | null;
  sourceHash: string;
  embeddedAssetPath: string | null;
  sourcePage: number | null;
  colorMode: "rgb" | "gray" | "cmyk";
  isVector: boolean;
  pdfBleedUm: number | null;
}

export interface ArtworkArg extends Omit<Artwork, "dpiX" | "dpiY" | "transparentBoundsUm" | "thumbPath" | "embeddedAssetPath" | "sourcePage" | "colorMode" | "isVector" | "pdfBleedUm"> {
  dpiX?: number | null;
  dpiY?: number | null;
  transparentBoundsUm?: RectUm | null;
  thumbPath?: string | null;
  embeddedAssetPath?: string | null;
  sourcePage?: number | null;
  colorMode?: "rgb" | "gray" | "cmyk";
  isVector?: boolean;
  pdfBleedUm?: number | null;
}

export interface BatchJobResult {
  path: string;
  ok: boolean;
  message: string;
  files: number;
}

export interface BatchOptionsArg {
  colorConvert?: string | null;
  cutSpot?: string | null;
  cutShape?: "bbox" | "contour";
  cutHoles?: boolean;
  marks?: boolean;
  fotoba?: boolean;
  barcode?: boolean;
  cutDxf?: boolean;
  cutPlt?: boolean;
  cutInPdf?: boolean;
  marksStyle?: "crosshair" | "graphtec" | "summa" | "roland" | "mimakiType1" | "mimakiType2" | "icut" | "crop" | "silhouette" | "cricut";
}

export interface CostBreakdown {
  totalSheets: number;
  usedLengthUm: number | null;
  usedAreaUm2: number | null;
  wastePct: number;
  materialCost: number;
  inkCost: number;
  filmCost: number;
  glueCost: number;
  inkMl: [number, number, number, number, number];
  glueG: number;
  suggestedPrice: number;
  perItem: ItemCost[];
}

export interface CutPreviewItem {
  itemId: string;
  artworkId: string;
  wUm: number;
  hUm: number;
  bleedUm: number;
}

export interface Dpi {
  dpi: number;
}

export interface Error {
  path: string;
  message: string;
}

export interface ExportRequest {
  jobName: string;
  presetName: string;
  exportDpi: number;
  sheets: Sheet[];
  placements: Placement[];
  unplaced: UnplacedItem[];
  itemArtwork: Record<string, string>;
  outDir: string;
  cutSpot: string | null;
  cutShape: "bbox" | "contour";
  cutHoles: boolean;
  itemBleedUm: Record<string, number>;
  marks: boolean;
  fotoba: boolean;
  barcode: boolean;
  qr: boolean;
  pieceQr: boolean;
  labels: Record<string, string>;
  groupBoundariesUm: number[];
  densityBarsUm: number | null;
  densityBarsOffsetUm: number;
  preview: boolean;
  colorConvert: string | null;
  cutDxf: boolean;
  cutPlt: boolean;
  cutInPdf: boolean;
  marksStyle: "crosshair" | "graphtec" | "summa" | "roland" | "mimakiType1" | "mimakiType2" | "icut" | "crop" | "silhouette" | "cricut";
}

export interface ExportRequestArg extends Omit<ExportRequest, "cutSpot" | "cutShape" | "cutHoles" | "itemBleedUm" | "marks" | "fotoba" | "barcode" | "qr" | "pieceQr" | "labels" | "groupBoundariesUm" | "densityBarsUm" | "densityBarsOffsetUm" | "preview" | "colorConvert" | "cutDxf" | "cutPlt" | "cutInPdf" | "marksStyle"> {
  cutSpot?: string | null;
  cutShape?: "bbox" | "contour";
  cutHoles?: boolean;
  itemBleedUm?: Record<string, number>;
  marks?: boolean;
  fotoba?: boolean;
  barcode?: boolean;
  qr?: boolean;
  pieceQr?: boolean;
  labels?: Record<string, string>;
  groupBoundariesUm?: number[];
  densityBarsUm?: number | null;
  densityBarsOffsetUm?: number;
  preview?: boolean;
  colorConvert?: string | null;
  cutDxf?: boolean;
  cutPlt?: boolean;
  cutInPdf?: boolean;
  marksStyle?: "crosshair" | "graphtec" | "summa" | "roland" | "mimakiType1" | "mimakiType2" | "icut" | "crop" | "silhouette" | "cricut";
}

export interface HistoryRecord {
  ts: number;
  jobName: string;
  presetName: string;
  sheets: number;
  usedLengthUm: number | null;
  usedAreaUm2: number | null;
  wastePct: number;
  materialCost: number;
  currency: string;
}

export interface HistoryRecordArg extends Omit<HistoryRecord, "usedLengthUm" | "usedAreaUm2"> {
  usedLengthUm?: number | null;
  usedAreaUm2?: number | null;
}

export interface Hotfolder {
  id: string;
  name: string;
  watchDir: string;
  outDir: string;
  presetId: string;
  enabled: boolean;
}

export type ImportOutcome =
  | ({ kind: "ok" } & Ok)
  | ({ kind: "needsDpi" } & NeedsDpi)
  | ({ kind: "error" } & Error);

export interface Instance {
  itemId: string;
  instanceIndex: number;
  wUm: number;
  hUm: number;
  allowRotate: boolean;
  rotationDeg: number;
}

export interface InstanceArg extends Omit<Instance, "rotationDeg"> {
  rotationDeg?: number;
}

export interface ItemCost {
  itemId: string;
  cost: number;
  count: number;
}

export interface JobItem {
  id: string;
  artworkId: string;
  quantity: number;
  allowRotate: boolean;
  locked: boolean;
  label: string | null;
  customer: string | null;
  scaleMode: "fitPhysical" | "explicit";
  targetWUm: number | null;
  targetHUm: number | null;
  bleedUm: number;
}

export interface JobItemArg extends Omit<JobItem, "label" | "customer" | "targetWUm" | "targetHUm" | "bleedUm"> {
  label?: string | null;
  customer?: string | null;
  targetWUm?: number | null;
  targetHUm?: number | null;
  bleedUm?: number;
}

export interface JobManifest {
  schemaVersion: number;
  jobName: string | null;
  preset: MaterialPreset;
  items: JobItem[];
  artworks: Artwork[];
  nest: NestResult | null;
  strategy: "fast" | "balanced" | "best30s";
  align: "left" | "center" | "right";
}

export interface JobManifestArg extends Omit<JobManifest, "jobName" | "preset" | "items" | "artworks" | "nest" | "strategy" | "align"> {
  jobName?: string | null;
  preset: MaterialPresetArg;
  items: JobItemArg[];
  artworks: ArtworkArg[];
  nest?: NestResultArg | null;
  strategy?: "fast" | "balanced" | "best30s";
  align?: "left" | "center" | "right";
}

export interface MarksPreviewRequest {
  jobName: string;
  sheets: Sheet[];
  placements: Placement[];
  marks: boolean;
  marksStyle: "crosshair" | "graphtec" | "summa" | "roland" | "mimakiType1" | "mimakiType2" | "icut" | "crop" | "silhouette" | "cricut";
  fotoba: boolean;
  barcode: boolean;
  qr: boolean;
  pieceQr: boolean;
  labels: Record<string, string>;
  groupBoundariesUm: number[];
}

export interface MarksPreviewRequestArg extends Omit<MarksPreviewRequest, "marks" | "marksStyle" | "fotoba" | "barcode" | "qr" | "pieceQr" | "labels" | "groupBoundariesUm"> {
  marks?: boolean;
  marksStyle?: "crosshair" | "graphtec" | "summa" | "roland" | "mimakiType1" | "mimakiType2" | "icut" | "crop" | "silhouette" | "cricut";
  fotoba?: boolean;
  barcode?: boolean;
  qr?: boolean;
  pieceQr?: boolean;
  labels?: Record<string, string>;
  groupBoundariesUm?: number[];
}

export interface MaterialPreset {
  id: string;
  name: string;
  printMode: "dtf" | "dtg" | "uv" | "sticker";
  widthUm: number;
  heightUm: number | null;
  maxSegmentLengthUm: number | null;
  autoTrimSegments: boolean;
  marginUm: number;
  marginTopUm: number | null;
  marginRightUm: number | null;
  marginBottomUm: number | null;
  marginLeftUm: number | null;
  gutterUm: number;
  gutterYUm: number | null;
  bleedUm: number;
  exportDpi: number;
  costModel: "perMeter" | "perSqm";
  costValue: number;
  currency: string;
  rollLengthStepUm: number;
}

export interface MaterialPresetArg extends Omit<MaterialPreset, "heightUm" | "maxSegmentLengthUm" | "autoTrimSegments" | "marginTopUm" | "marginRightUm" | "marginBottomUm" | "marginLeftUm" | "gutterYUm"> {
  heightUm?: number | null;
  maxSegmentLengthUm?: number | null;
  autoTrimSegments?: boolean;
  marginTopUm?: number | null;
  marginRightUm?: number | null;
  marginBottomUm?: number | null;
  marginLeftUm?: number | null;
  gutterYUm?: number | null;
}

export interface MaterialSuggestion {
  presetId: string;
  presetName: string;
  materialCost: number;
  currency: string;
  sheets: number;
  wastePct: number;
  unplaced: number;
}

export interface NeedsDpi {
  path: string;
  wPx: number;
  hPx: number;
}

export interface NestGroup {
  label: string;
  instances: Instance[];
}

export interface NestGroupArg extends Omit<NestGroup, "instances"> {
  instances: InstanceArg[];
}

export interface NestInput {
  instances: Instance[];
  sheetWidthUm: number;
  sheetHeightUm: number | null;
  marginUm: number;
  marginTopUm: number | null;
  marginRightUm: number | null;
  marginBottomUm: number | null;
  marginLeftUm: number | null;
  gutterUm: number;
  gutterYUm: number | null;
  strategy: "fast" | "balanced" | "best30s";
  timeBudgetMs: number | null;
  locked: Placement[];
  align: "left" | "center" | "right";
  trimSegments: boolean;
  freeAngleStepDeg: number;
}

export interface NestInputArg extends Omit<NestInput, "instances" | "sheetHeightUm" | "marginTopUm" | "marginRightUm" | "marginBottomUm" | "marginLeftUm" | "gutterYUm" | "strategy" | "timeBudgetMs" | "locked" | "align" | "trimSegments" | "freeAngleStepDeg"> {
  instances: InstanceArg[];
  sheetHeightUm?: number | null;
  marginTopUm?: number | null;
  marginRightUm?: number | null;
  marginBottomUm?: number | null;
  marginLeftUm?: number | null;
  gutterYUm?: number | null;
  strategy?: "fast" | "balanced" | "best30s";
  timeBudgetMs?: number | null;
  locked?: Placement[];
  align?: "left" | "center" | "right";
  trimSegments?: boolean;
  freeAngleStepDeg?: number;
}

export interface NestResult {
  placements: Placement[];
  sheets: Sheet[];
  wastePct: number;
  unplacedItems: UnplacedItem[];
  errors: ("pieceLargerThanSheet" | "invalidMargin")[];
  groupBoundariesUm: number[];
}

export interface NestResultArg extends Omit<NestResult, "groupBoundariesUm"> {
  groupBoundariesUm?: number[];
}

export interface Ok {
  artwork: Artwork;
  path: string | null;
  unprintedText: boolean;
}

export interface OrderImportRow {
  path: string;
  quantity: number;
  customer: string | null;
  outcome: ImportOutcome;
}

export interface PdfPage {
  pngB64: string;
  widthMm: number;
  heightMm: number;
}

export type PhysicalFallback = Dpi | WidthMm;

export interface Placement {
  id: string;
  itemId: string;
  instanceIndex: number;
  sheetIndex: number;
  xUm: number;
  yUm: number;
  wUm: number;
  hUm: number;
  rotationDeg: number;
  locked: boolean;
}

export interface PreviewRequest {
  jobName: string;
  marks: boolean;
  sheets: Sheet[];
  placements: Placement[];
  itemArtwork: Record<string, string>;
  sheetIndex: number;
  dpi: number;
  labels: Record<string, string>;
  groupBoundariesUm: number[];
  qr: boolean;
  pieceQr: boolean;
  densityBarsUm: number | null;
  densityBarsOffsetUm: number;
}

export interface PreviewRequestArg extends Omit<PreviewRequest, "labels" | "groupBoundariesUm" | "qr" | "pieceQr" | "densityBarsUm" | "densityBarsOffsetUm"> {
  labels?: Record<string, string>;
  groupBoundariesUm?: number[];
  qr?: boolean;
  pieceQr?: boolean;
  densityBarsUm?: number | null;
  densityBarsOffsetUm?: number;
}

export interface QuoteRequest {
  shopName: string;
  jobName: string;
  lines: [string, number, number][];
  materialMinor: number;
  totalMinor: number;
  currency: string;
  path: string;
}

export interface QuoteRequestArg extends Omit<QuoteRequest, "path"> {
  path?: string;
}

export interface RectUm {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Sheet {
  index: number;
  widthUm: number;
  heightUm: number;
  usedAreaUm2: number;
}

export interface SystemInfo {
  appVersion: string;
  os: string;
  osVersion: string;
  arch: string;
  webview: string;
}

export interface UnplacedItem {
  itemId: string;
  instanceIndex: number;
  reason: string;
}

export interface WidthMm {
  widthMm: number;
}

/** The arguments of every command, by its name. */
export interface CommandArgs {
  get_settings: Record<string, never>;
  save_settings: { settings: AppSettingsArg };
  accept_eula: Record<string, never>;
  is_eula_accepted: Record<string, never>;
  list_presets: Record<string, never>;
  upsert_preset: { preset: MaterialPresetArg };
  delete_preset: { id: string };
  import_presets: { path: string };
  export_presets: { path: string };
  list_history: Record<string, never>;
  add_history: { record: HistoryRecordArg };
  clear_history: Record<string, never>;
  export_history_csv: { path: string };
  list_archive: Record<string, never>;
  archive_job: { manifest: JobManifestArg };
  delete_archived: { path: string };
  preview_quote_pdf: { req: QuoteRequestArg };
  export_quote_pdf: { req: QuoteRequestArg };
  compute_cost: { preset: MaterialPresetArg; nest: NestResultArg; markupBp: number; setupFeeMinor: number; whiteEnabled: boolean; itemArtwork: Record<string, string>; densityBarsUm?: number | null };
  export_csv_report: { preset: MaterialPresetArg; nest: NestResultArg; markupBp: number; setupFeeMinor: number; whiteEnabled: boolean; itemArtwork: Record<string, string>; densityBarsUm?: number | null; path: string };
  list_hotfolders: Record<string, never>;
  upsert_hotfolder: { hotfolder: Hotfolder };
  delete_hotfolder: { id: string };
  hotfolder_process_pdf: { hfId: string; path: string; pages: PdfPage[]; error?: string | null };
  save_job: { path: string; manifest: JobManifestArg };
  load_job: { path: string };
  save_autosave: { manifest: JobManifestArg };
  check_autosave: Record<string, never>;
  clear_autosave: Record<string, never>;
  optimize: { input: NestInputArg };
  optimize_by_group: { input: NestInputArg; groups: NestGroupArg[] };
  optimize_best: { input: NestInputArg; itemArtwork: Record<string, string> };
  optimize_trueshape: { input: NestInputArg; itemArtwork: Record<string, string> };
  validate_trueshape: { placements: Placement[]; itemArtwork: Record<string, string> };
  cut_outlines: { items: CutPreviewItem[]; holes: boolean };
  suggest_material: { instances: InstanceArg[]; markupBp: number; setupFeeMinor: number };
  marks_clearance: { marks: boolean; style: "crosshair" | "graphtec" | "summa" | "roland" | "mimakiType1" | "mimakiType2" | "icut" | "crop" | "silhouette" | "cricut"; qr: boolean; fotoba: boolean; barcode: boolean };
  marks_preview: { req: MarksPreviewRequestArg };
  render_preview: { req: PreviewRequestArg };
  register_export_raster: { id: string; pngB64: string; dpi: number };
  export_name_taken: { outDir: string; jobName: string; presetName: string };
  vector_sources: Record<string, never>;
  drop_export_rasters: Record<string, never>;
  gs_available: Record<string, never>;
  clean_artwork_alpha: { id: string; threshold: number };
  read_file_b64: { path: string };
  export_job: { req: ExportRequestArg };
  batch_export: { paths: string[]; outDir: string; opts: BatchOptionsArg };
  import_files: { paths: string[]; fallback?: PhysicalFallback | null };
  import_rendered: { name: string; pngB64: string; widthMm: number; heightMm: number; sourcePath?: string | null; sourcePage?: number | null };
  import_order_csv: { path: string };
  remove_artwork: { id: string };
  prune_artworks: { keep: string[] };
  system_info: Record<string, never>;
  load_samples: Record<string, never>;
  publish_job_status: { status: unknown };
  open_docs: { page: string };
  ai_status: Record<string, never>;
  ai_classify: { id: string };
  ai_upscale: { id: string; scale: number; model?: "photo" | "art" | null };
  ai_upscale_preview: { id: string; model?: "photo" | "art" | null };
  ai_remove_background: { id: string };
  ai_restore_original: { id: string };
}

/** The reply of every command, by its name. */
export interface CommandReplies {
  get_settings: AppSettings;
  save_settings: null;
  accept_eula: null;
  is_eula_accepted: boolean;
  list_presets: MaterialPreset[];
  upsert_preset: MaterialPreset[];
  delete_preset: MaterialPreset[];
  import_presets: MaterialPreset[];
  export_presets: null;
  list_history: HistoryRecord[];
  add_history: null;
  clear_history: null;
  export_history_csv: null;
  list_archive: ArchiveEntry[];
  archive_job: string;
  delete_archived: null;
  preview_quote_pdf: null;
  export_quote_pdf: null;
  compute_cost: CostBreakdown;
  export_csv_report: null;
  list_hotfolders: Hotfolder[];
  upsert_hotfolder: Hotfolder[];
  delete_hotfolder: Hotfolder[];
  hotfolder_process_pdf: null;
  save_job: null;
  load_job: JobManifest;
  save_autosave: null;
  check_autosave: string | null;
  clear_autosave: null;
  optimize: NestResult;
  optimize_by_group: NestResult;
  optimize_best: NestResult;
  optimize_trueshape: NestResult;
  validate_trueshape: string[];
  cut_outlines: Record<string, [number, number][][]>;
  suggest_material: MaterialSuggestion[];
  marks_clearance: number;
  marks_preview: Record<string, string>;
  render_preview: string;
  register_export_raster: null;
  export_name_taken: boolean;
  vector_sources: Record<string, string>;
  drop_export_rasters: null;
  gs_available: boolean;
  clean_artwork_alpha: Artwork;
  read_file_b64: string;
  export_job: string[];
  batch_export: BatchJobResult[];
  import_files: ImportOutcome[];
  import_rendered: ImportOutcome;
  import_order_csv: OrderImportRow[];
  remove_artwork: null;
  prune_artworks: null;
  system_info: SystemInfo;
  load_samples: Artwork[];
  publish_job_status: null;
  open_docs: null;
  ai_status: AiStatus;
  ai_classify: "photo" | "art";
  ai_upscale: Artwork;
  ai_upscale_preview: string[];
  ai_remove_background: Artwork;
  ai_restore_original: Artwork;
}

export type CommandName = keyof CommandArgs;

type ArgList<C extends CommandName> = Record<string, never> extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

/** Calls the command `cmd` of the back end; resolves with its reply, rejects with a CommandError. */
export function call<C extends CommandName>(cmd: C, ...args: ArgList<C>): Promise<CommandReplies[C]> {
  return invoke<CommandReplies[C]>(cmd, args[0]);
}

/** The function of each command, by the command's name. */
const FUNCTIONS = {
  getSettings: "get_settings",
  saveSettings: "save_settings",
  acceptEula: "accept_eula",
  isEulaAccepted: "is_eula_accepted",
  listPresets: "list_presets",
  upsertPreset: "upsert_preset",
  deletePreset: "delete_preset",
  importPresets: "import_presets",
  exportPresets: "export_presets",
  listHistory: "list_history",
  addHistory: "add_history",
  clearHistory: "clear_history",
  exportHistoryCsv: "export_history_csv",
  listArchive: "list_archive",
  archiveJob: "archive_job",
  deleteArchived: "delete_archived",
  previewQuotePdf: "preview_quote_pdf",
  exportQuotePdf: "export_quote_pdf",
  computeCost: "compute_cost",
  exportCsvReport: "export_csv_report",
  listHotfolders: "list_hotfolders",
  upsertHotfolder: "upsert_hotfolder",
  deleteHotfolder: "delete_hotfolder",
  hotfolderProcessPdf: "hotfolder_process_pdf",
  saveJob: "save_job",
  loadJob: "load_job",
  saveAutosave: "save_autosave",
  checkAutosave: "check_autosave",
  clearAutosave: "clear_autosave",
  optimize: "optimize",
  optimizeByGroup: "optimize_by_group",
  optimizeBest: "optimize_best",
  optimizeTrueshape: "optimize_trueshape",
  validateTrueshape: "validate_trueshape",
  cutOutlines: "cut_outlines",
  suggestMaterial: "suggest_material",
  marksClearance: "marks_clearance",
  marksPreview: "marks_preview",
  renderPreview: "render_preview",
  registerExportRaster: "register_export_raster",
  exportNameTaken: "export_name_taken",
  vectorSources: "vector_sources",
  dropExportRasters: "drop_export_rasters",
  gsAvailable: "gs_available",
  cleanArtworkAlpha: "clean_artwork_alpha",
  readFileB64: "read_file_b64",
  exportJob: "export_job",
  batchExport: "batch_export",
  importFiles: "import_files",
  importRendered: "import_rendered",
  importOrderCsv: "import_order_csv",
  removeArtwork: "remove_artwork",
  pruneArtworks: "prune_artworks",
  systemInfo: "system_info",
  loadSamples: "load_samples",
  publishJobStatus: "publish_job_status",
  openDocs: "open_docs",
  aiStatus: "ai_status",
  aiClassify: "ai_classify",
  aiUpscale: "ai_upscale",
  aiUpscalePreview: "ai_upscale_preview",
  aiRemoveBackground: "ai_remove_background",
  aiRestoreOriginal: "ai_restore_original",
} as const;

type Functions = typeof FUNCTIONS;

/** One function per command of the table, in its order: `commands.saveSettings({ settings })`. */
export const commands = Object.fromEntries(
  Object.entries(FUNCTIONS).map(([f, cmd]) => [f, (args?: object) => invoke(cmd, args)]),
) as { [F in keyof Functions]: (...args: ArgList<Functions[F]>) => Promise<CommandReplies[Functions[F]]> };
