// An in-memory back end behind the window transport, for component tests of the page.
import { vi } from "vitest";
import { DEFAULT_SETTINGS, type AppSettings } from "../../src/types";

export interface FakeBackend {
  settings: AppSettings;
  calls: { cmd: string; args: unknown }[];
  fail: Set<string>;
  saved: () => AppSettings[];
  /** Answers of further commands; a thrown error is the rejection. */
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  /** The native dialogs asked for ("open", "save", "confirm", "message"), in the shell's forms. */
  dialogs: { kind: string; options: Record<string, unknown> }[];
  /** Answers of the native dialogs, taken first to last; once none is left, `answerDialog`'s. */
  dialogAnswers: unknown[];
  answerDialog: (kind: string, options: Record<string, unknown>) => unknown;
}

export function installFakeBackend(start: Partial<AppSettings> = {}): FakeBackend {
  const be: FakeBackend = {
    settings: { ...DEFAULT_SETTINGS, ...start },
    calls: [],
    fail: new Set(),
    handlers: {},
    dialogs: [],
    dialogAnswers: [],
    answerDialog: () => null,
    saved: () => be.calls.filter((c) => c.cmd === "save_settings").map((c) => (c.args as { settings: AppSettings }).settings),
  };
  const postMessage = vi.fn(async (m: { cmd: string; args: Record<string, unknown>; dialog?: string; options?: Record<string, unknown> }) => {
    if (m.dialog) {
      be.dialogs.push({ kind: m.dialog, options: m.options ?? {} });
      be.calls.push({ cmd: `dialog:${m.dialog}`, args: m.options ?? {} });
      return be.dialogAnswers.length > 0 ? be.dialogAnswers.shift() : be.answerDialog(m.dialog, m.options ?? {});
    }
    be.calls.push({ cmd: m.cmd, args: m.args });
    if (be.fail.has(m.cmd)) throw new Error(`disk full while writing settings.json`);
    const handler = be.handlers[m.cmd];
    if (handler) return handler(m.args);
    switch (m.cmd) {
      case "get_settings":
        return be.settings;
      case "save_settings":
        be.settings = m.args.settings as AppSettings;
        return null;
      case "accept_eula":
        be.settings = { ...be.settings, eulaAccepted: true };
        return null;
      case "list_presets":
        return [{ id: "dtf-58", name: "DTF 58 cm roll", printMode: "dtf", widthUm: 580_000, heightUm: null, maxSegmentLengthUm: 1_000_000, autoTrimSegments: true, marginUm: 5000, gutterUm: 3000, bleedUm: 0, exportDpi: 300, costModel: "perMeter", costValue: 1200, currency: "EUR", rollLengthStepUm: 0 }];
      case "system_info":
        return { appVersion: "1.0.2", os: "linux", osVersion: "", arch: "x86_64", webview: "2.44" };
      case "load_samples":
        return ["circle", "star"].map((n) => ({
          id: `sample-${n}`, name: `sample-${n}.png`, sourceType: "png", originalWPx: 600, originalHPx: 600, dpiX: 300, dpiY: 300,
          physicalWUm: 50_800, physicalHUm: 50_800, transparentBoundsUm: null, hasAlpha: true, thumbPath: null, sourceHash: n,
          embeddedAssetPath: null, sourcePage: null, colorMode: "rgb", isVector: false, pdfBleedUm: null,
        }));
      default:
        throw new Error(`Command ${m.cmd} not found`);
    }
  });
  window.webkit = { messageHandlers: { tessaran: { postMessage } } };
  return be;
}

/** Takes away what a whole-page test left behind: the fake back end, local storage and the test hooks. */
export function clearPage(): void {
  delete window.webkit;
  window.localStorage.clear();
  delete window.__tessaranTestHooks;
  delete window.__tessaranJob;
}
