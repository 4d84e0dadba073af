// The records the page exchanges with the back end, in their JSON forms (lengths in µm, money in
// minor units). An absent optional arrives as null.

export type SourceType = "png" | "jpg" | "tiff" | "svg" | "pdf";
export type ColorMode = "rgb" | "gray" | "cmyk";
export type ScaleMode = "fitPhysical" | "explicit";
export type PrintMode = "dtf" | "dtg" | "uv" | "sticker";
export type CostModel = "perMeter" | "perSqm";

export interface RectUm {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Artwork {
  id: string;
  name: string;
  sourceType: SourceType;
  originalWPx: number;
  originalHPx: number;
  dpiX?: number | null;
  dpiY?: number | null;
  physicalWUm: number;
  physicalHUm: number;
  transparentBoundsUm?: RectUm | null;
  hasAlpha: boolean;
  thumbPath?: string | null;
  sourceHash: string;
  embeddedAssetPath?: string | null;
  sourcePage?: number | null;
  colorMode?: ColorMode;
  isVector?: boolean;
  pdfBleedUm?: number | null;
}

export interface JobItem {
  id: string;
  artworkId: string;
  quantity: number;
  allowRotate: boolean;
  locked: boolean;
  label: string | null;
  customer: string | null;
  scaleMode: ScaleMode;
  targetWUm: number | null;
  targetHUm: number | null;
  bleedUm: number;
}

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

export interface Sheet {
  index: number;
  widthUm: number;
  heightUm: number;
  usedAreaUm2: number;
}

export interface UnplacedItem {
  itemId: string;
  instanceIndex: number;
  reason: string;
}

export interface NestResult {
  placements: Placement[];
  sheets: Sheet[];
  wastePct: number;
  unplacedItems: UnplacedItem[];
  errors: string[];
  groupBoundariesUm: number[];
}

export interface MaterialPreset {
  id: string;
  name: string;
  printMode: PrintMode;
  widthUm: number;
  heightUm?: number | null;
  maxSegmentLengthUm?: number | null;
  autoTrimSegments?: boolean;
  marginUm: number;
  marginTopUm?: number | null;
  marginRightUm?: number | null;
  marginBottomUm?: number | null;
  marginLeftUm?: number | null;
  gutterUm: number;
  gutterYUm?: number | null;
  bleedUm: number;
  exportDpi: number;
  costModel: CostModel;
  costValue: number;
  currency: string;
  rollLengthStepUm: number;
}

/** The settings record of "settings.json", read and written whole. */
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

/** What the page shows until get_settings has answered. */
export const DEFAULT_SETTINGS: AppSettings = {
  language: "en",
  units: "SI",
  eulaAccepted: false,
  telemetryEnabled: false,
  markupBp: 3000,
  setupFeeMinor: 0,
  shopName: "",
  ripDir: "",
  onboarded: false,
  iccPath: "",
  inkCMinorPerL: 0,
  inkMMinorPerL: 0,
  inkYMinorPerL: 0,
  inkKMinorPerL: 0,
  inkWhiteMinorPerL: 0,
  filmMinorPerSqm: 0,
  glueMinorPerKg: 0,
  inkCmykMlPerSqm: 0,
  inkWhiteMlPerSqm: 0,
  glueGPerSqm: 0,
  apiPort: 0,
  apiToken: "",
  webhookUrl: "",
  exportNamePattern: "",
};

export interface SystemInfo {
  appVersion: string;
  os: string;
  osVersion: string;
  arch: string;
  webview: string;
}

/** What an import command answers for one file, told apart by `kind`. */
export type ImportOutcome =
  | { kind: "ok"; artwork: Artwork; path?: string | null }
  | { kind: "needsDpi"; path: string; wPx: number; hPx: number }
  | { kind: "error"; path: string; message: string };

/** One row of an order CSV with the outcome of its file. */
export interface OrderImportRow {
  path: string;
  quantity: number;
  customer?: string | null;
  outcome: ImportOutcome;
}
