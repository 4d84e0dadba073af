// The records the page exchanges with the back end, in their JSON forms (lengths in µm, money in
// minor units): the command client's types, which the back end's own descriptions give
// (generated/commands.ts). An absent optional arrives as null.
import type { AppSettings, Artwork, JobItem, MaterialPresetArg } from "./generated/commands";

export type { AppSettings, Artwork, ImportOutcome, JobItem, NestResult, OrderImportRow, Placement, RectUm, Sheet, SystemInfo, UnplacedItem } from "./generated/commands";

/** A material preset as the page holds and edits it: the keys the back end may do without may be missing. */
export type MaterialPreset = MaterialPresetArg;

export type SourceType = Artwork["sourceType"];
export type ColorMode = Artwork["colorMode"];
export type ScaleMode = JobItem["scaleMode"];
export type PrintMode = MaterialPreset["printMode"];
export type CostModel = MaterialPreset["costModel"];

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
