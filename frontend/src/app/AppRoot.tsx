// The outermost component: loads the settings and presets, shows the terms and the welcome on
// first use, owns the settings record and the preset list, and lays out the main screen.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, errorText } from "../bridge";
import { lazyModule } from "../controls/lazy";
import { commands } from "../generated/commands";
import { newPresetId } from "../ids";
import { switchLanguage } from "../i18n";
import type { LogLevel } from "../job/reducer";
import { DEFAULT_SETTINGS, type AppSettings, type MaterialPreset } from "../types";
import type { TabId } from "./AppHeader";
import { EulaDialog } from "./EulaDialog";
import type { LogSink } from "./MainScreen";
import { PresetNameDialog } from "../workspace/PresetNameDialog";

// Fetched at the start, beside the settings: the terms dialog does not wait for it.
const loadMainScreen = lazyModule(() => import("./MainScreen"));
const MainScreen = lazy(() => loadMainScreen().then((m) => ({ default: m.MainScreen })));

const PRESET_FILTER = "Tessaran presets";

type StoredSettings = Awaited<ReturnType<typeof commands.getSettings>>;
let earlySettings: Promise<StoredSettings> | null = null;

/**
 * Asks for the settings (they decide the first screen) and fetches the main screen's module at
 * once, while the page draws for the first time; the first AppRoot then takes that answer.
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

export function AppRoot() {
  const { t } = useTranslation();
  const [activeTab, setActiveTab] = useState<TabId>("job");
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [termsVisible, setTermsVisible] = useState(false);
  const [welcomeVisible, setWelcomeVisible] = useState(false);
  const [shortcutsVisible, setShortcutsVisible] = useState(false);
  const [presets, setPresets] = useState<MaterialPreset[]>([]);
  const [selectedPresetId, setSelectedPresetId] = useState("");
  const [editedPreset, setEditedPreset] = useState<MaterialPreset | null>(null);
  const [pathToOpen, setPathToOpen] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);

  // The record as last set, read by the change actions so that quick successive changes each
  // build on the one before (every save sends a whole record the operator saw).
  const current = useRef<AppSettings | null>(null);
  // Failed commands are lines of the job store's log, errors in the toast too; while no job store
  // exists (the terms are shown) they wait here.
  const sink = useRef<LogSink | null>(null);
  const pending = useRef<[LogLevel, string][]>([]);
  const log = useCallback<LogSink>((level, message) => {
    if (sink.current) sink.current(level, message);
    else pending.current.push([level, message]);
  }, []);

  const booted = useRef(false);
  // Nothing shows until the settings say whether the terms come first (a failed load shows the
  // main screen with the defaults).
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    void loadMainScreen().catch(() => undefined); // its own failure shows when it is rendered
    (async () => {
      const loaded = await takeSettings();
      const s = { ...DEFAULT_SETTINGS, ...loaded };
      current.current = s;
      setSettings(s);
      await switchLanguage(s.language); // the first screen shows in the stored language
      if (!s.eulaAccepted) setTermsVisible(true);
      else if (!s.onboarded) setWelcomeVisible(true);
      setSettled(true);
      const list = await commands.listPresets();
      setPresets(list);
      if (list.length > 0) {
        setSelectedPresetId(list[0].id);
        setEditedPreset({ ...list[0] });
      }
    })().catch((e: unknown) => {
      setSettled(true);
      console.error("boot failed", e);
    });
  }, []);

  // The saves in the order they were made, each sent once the one before has answered: what the
  // back end computes from the settings (the cost, the report) waits for them (`settingsWritten`).
  const written = useRef<Promise<void>>(Promise.resolve());
  const settingsWritten = useCallback(() => written.current, []);
  const save = useCallback(
    (next: AppSettings) => {
      current.current = next;
      setSettings(next);
      written.current = written.current.then(() =>
        commands.saveSettings({ settings: next }).then(
          () => undefined,
          (e: unknown) => log("error", `Settings not saved: ${errorText(e)}`),
        ),
      );
    },
    [log],
  );

  const change = useCallback(
    <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
      const s = current.current;
      if (!s) return; // before the settings are loaded a change does nothing
      if (key === "language") void switchLanguage(String(value));
      save({ ...s, [key]: value });
    },
    [save],
  );

  const acceptTerms = () => {
    commands.acceptEula().catch((e: unknown) => log("error", `Terms acceptance not saved: ${errorText(e)}`));
    setTermsVisible(false);
    const s = current.current;
    if (s) {
      const accepted = { ...s, eulaAccepted: true };
      current.current = accepted;
      setSettings(accepted);
      if (!accepted.onboarded) setWelcomeVisible(true);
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

  const selectPreset = (id: string, list: MaterialPreset[] = presets) => {
    setSelectedPresetId(id);
    const p = list.find((x) => x.id === id);
    if (p) setEditedPreset({ ...p });
  };
  const restorePreset = useCallback((id: string, p: MaterialPreset) => {
    setSelectedPresetId(id);
    setEditedPreset(p);
  }, []);
  // A failed preset command leaves the lists as they were and is a line of the job log.
  const presetFailed = (what: string) => (e: unknown) => log("error", `${what}: ${errorText(e)}`);
  const savePresetAs = (name: string) => {
    setNaming(false);
    if (!editedPreset || name.trim() === "") return;
    const id = presets.find((x) => x.name === name)?.id ?? newPresetId();
    commands.upsertPreset({ preset: { ...editedPreset, name, id } }).then((list) => {
      setPresets(list);
      selectPreset(id, list);
    }, presetFailed("upsert_preset failed"));
  };
  const deletePreset = () => {
    if (!selectedPresetId || presets.length <= 1) return;
    commands.deletePreset({ id: selectedPresetId }).then((list) => {
      setPresets(list);
      if (list.length > 0) selectPreset(list[0].id, list);
    }, presetFailed("delete_preset failed"));
  };
  const exportPresets = async () => {
    const path = await dialogs.save({ filters: [{ name: PRESET_FILTER, extensions: ["tqpreset"] }], title: t("Save presets as") });
    if (path) await commands.exportPresets({ path }).catch(presetFailed("export_presets"));
  };
  const importPresets = async () => {
    const chosen = await dialogs.open({ filters: [{ name: PRESET_FILTER, extensions: ["tqpreset", "json"] }] });
    const path = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
    if (path) await commands.importPresets({ path }).then(setPresets, presetFailed("import_presets"));
  };

  const s = settings ?? DEFAULT_SETTINGS;

  if (!settled) return <div className="app-container" />;
  if (termsVisible) {
    return (
      <div className="app-container">
        <EulaDialog onAccept={acceptTerms} />
      </div>
    );
  }

  return (
    <div className="app-container">
      <Suspense>
      <MainScreen
          sink={sink}
          pending={pending}
          activeTab={activeTab}
          onTab={setActiveTab}
          settings={s}
          change={change}
          settingsWritten={settingsWritten}
          presets={presets}
          selectedPresetId={selectedPresetId}
          onSelectPreset={(id) => selectPreset(id)}
          onSavePreset={() => editedPreset && setNaming(true)}
          onDeletePreset={deletePreset}
          onImportPresets={() => void importPresets().catch(presetFailed("import_presets"))}
          onExportPresets={() => void exportPresets().catch(presetFailed("export_presets"))}
          editedPreset={editedPreset}
          onEditedPreset={setEditedPreset}
          onRestorePreset={restorePreset}
          pathToOpen={pathToOpen}
          onPathOpened={() => setPathToOpen(null)}
          onOpenJob={openJob}
          shortcutsVisible={shortcutsVisible}
          setShortcutsVisible={setShortcutsVisible}
          welcomeVisible={welcomeVisible}
          onCloseWelcome={closeWelcome}
        />
      </Suspense>
      {naming && editedPreset && <PresetNameDialog initial={editedPreset.name} onSave={savePresetAs} onClose={() => setNaming(false)} />}
    </div>
  );
}

