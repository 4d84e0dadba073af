// What the root of the page does over the job store: loads the settings and the presets at the
// start, saves every settings change in the order made, decides whether the terms and the welcome
// show, holds the tab and the job file the Stats tab asks to open, and runs the preset commands.
// The settings and presets themselves live in the store.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, errorText } from "../bridge";
import { lazyModule } from "../controls/lazy";
import { commands } from "../generated/commands";
import { newPresetId } from "../ids";
import { switchLanguage } from "../i18n";
import { useJob } from "../job/JobContext";
import type { LogLevel } from "../job/reducer";
import { DEFAULT_SETTINGS, type AppSettings } from "../types";
import type { TabId } from "./AppHeader";
import type { LogSink } from "./MainScreen";

// Fetched at the start, beside the settings: the terms dialog does not wait for it.
export const loadMainScreen = lazyModule(() => import("./MainScreen"));

const PRESET_FILTER = "Tessaran presets";

type StoredSettings = Awaited<ReturnType<typeof commands.getSettings>>;
let earlySettings: Promise<StoredSettings> | null = null;

/**
 * Asks for the settings (they decide the first screen) and fetches the main screen's module at
 * once, while the page draws for the first time; the first root then takes that answer.
 */
export function startEarly(): void {
  earlySettings ??= commands.getSettings();
  earlySettings.catch(() => undefined); // its failure shows when it is taken
  void loadMainScreen().catch(() => undefined); // its own failure shows when it is rendered
}

function takeSettings(): Promise<StoredSettings> {
  const early = earlySettings;
  earlySettings = null;
  return early ?? commands.getSettings();
}

export function useAppRoot() {
  const { t } = useTranslation();
  const { state, dispatch, getState } = useJob();
  const [activeTab, setActiveTab] = useState<TabId>("job");
  const [termsVisible, setTermsVisible] = useState(false);
  const [welcomeVisible, setWelcomeVisible] = useState(false);
  const [shortcutsVisible, setShortcutsVisible] = useState(false);
  const [pathToOpen, setPathToOpen] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);
  // Nothing shows until the settings say whether the terms come first (a failed load shows the
  // main screen with the defaults).
  const [settled, setSettled] = useState(false);

  // Failed commands are lines of the job store's log, errors in the toast too; while no screen
  // shows toasts (the terms are shown) they wait here.
  const sink = useRef<LogSink | null>(null);
  const pending = useRef<[LogLevel, string][]>([]);
  const log = useCallback<LogSink>((level, message) => {
    if (sink.current) sink.current(level, message);
    else pending.current.push([level, message]);
  }, []);

  const booted = useRef(false);
  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    void loadMainScreen().catch(() => undefined); // its own failure shows when it is rendered
    (async () => {
      const loaded = await takeSettings();
      const s = { ...DEFAULT_SETTINGS, ...loaded };
      dispatch({ type: "setSettings", settings: s });
      await switchLanguage(s.language); // the first screen shows in the stored language
      if (!s.eulaAccepted) setTermsVisible(true);
      else if (!s.onboarded) setWelcomeVisible(true);
      setSettled(true);
      const list = await commands.listPresets();
      dispatch({ type: "setPresets", presets: list, ...(list.length > 0 ? { select: list[0].id } : {}) });
    })().catch((e: unknown) => {
      setSettled(true);
      console.error("boot failed", e);
    });
  }, [dispatch]);

  // The saves in the order they were made, each sent once the one before has answered: what the
  // back end computes from the settings (the cost, the report) waits for them (`settingsWritten`).
  // Each change builds on the record as last set, so quick successive changes each keep the one before.
  const written = useRef<Promise<void>>(Promise.resolve());
  const settingsWritten = useCallback(() => written.current, []);
  const change = useCallback(
    <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
      const s = getState().settings;
      if (!s) return; // before the settings are loaded a change does nothing
      if (key === "language") void switchLanguage(String(value));
      const next = { ...s, [key]: value };
      dispatch({ type: "setSettings", settings: next });
      written.current = written.current.then(() =>
        commands.saveSettings({ settings: next }).then(
          () => undefined,
          (e: unknown) => log("error", `Settings not saved: ${errorText(e)}`),
        ),
      );
    },
    [dispatch, getState, log],
  );

  const acceptTerms = () => {
    commands.acceptEula().catch((e: unknown) => log("error", `Terms acceptance not saved: ${errorText(e)}`));
    setTermsVisible(false);
    const s = getState().settings;
    if (s) {
      dispatch({ type: "setSettings", settings: { ...s, eulaAccepted: true } });
      if (!s.onboarded) setWelcomeVisible(true);
    }
  };

  const closeWelcome = () => {
    setWelcomeVisible(false);
    change("onboarded", true);
  };

  const openJob = (path: string) => {
    setPathToOpen(path);
    setActiveTab("job");
  };

  // A failed preset command leaves the lists as they were and is a line of the job log.
  const presetFailed = (what: string) => (e: unknown) => log("error", `${what}: ${errorText(e)}`);
  const savePresetAs = (name: string) => {
    setNaming(false);
    const { preset, presets } = getState();
    if (!preset || name.trim() === "") return;
    const id = presets.find((x) => x.name === name)?.id ?? newPresetId();
    commands.upsertPreset({ preset: { ...preset, name, id } }).then((list) => dispatch({ type: "setPresets", presets: list, select: id }), presetFailed("upsert_preset failed"));
  };
  const deletePreset = () => {
    const { presetId, presets } = getState();
    if (!presetId || presets.length <= 1) return;
    commands.deletePreset({ id: presetId }).then(
      (list) => dispatch({ type: "setPresets", presets: list, ...(list.length > 0 ? { select: list[0].id } : {}) }),
      presetFailed("delete_preset failed"),
    );
  };
  const exportPresets = async () => {
    const path = await dialogs.save({ filters: [{ name: PRESET_FILTER, extensions: ["tqpreset"] }], title: t("Save presets as") });
    if (path) await commands.exportPresets({ path }).catch(presetFailed("export_presets"));
  };
  const importPresets = async () => {
    const chosen = await dialogs.open({ filters: [{ name: PRESET_FILTER, extensions: ["tqpreset", "json"] }] });
    const path = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
    if (path) await commands.importPresets({ path }).then((presets) => dispatch({ type: "setPresets", presets }), presetFailed("import_presets"));
  };

  return {
    settled,
    termsVisible,
    acceptTerms,
    naming,
    preset: state.preset,
    savePresetAs,
    closeNaming: () => setNaming(false),
    screen: {
      sink,
      pending,
      activeTab,
      onTab: setActiveTab,
      change,
      settingsWritten,
      presetActions: {
        onSavePreset: () => getState().preset && setNaming(true),
        onDeletePreset: deletePreset,
        onImportPresets: () => void importPresets().catch(presetFailed("import_presets")),
        onExportPresets: () => void exportPresets().catch(presetFailed("export_presets")),
      },
      pathToOpen,
      onPathOpened: () => setPathToOpen(null),
      onOpenJob: openJob,
      shortcutsVisible,
      setShortcutsVisible,
      welcomeVisible,
      onCloseWelcome: closeWelcome,
    },
  };
}
