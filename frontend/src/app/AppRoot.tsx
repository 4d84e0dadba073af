// The outermost component: loads the settings and presets, shows the terms and the welcome on
// first use, owns the settings record and the preset list, and lays out the main screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { dialogs, errorText } from "../bridge";
import { commands } from "../generated/commands";
import { switchLanguage } from "../i18n";
import { JobProvider, useJob } from "../job/JobContext";
import type { LogLevel } from "../job/reducer";
import { useUnits } from "../job/units";
import { HotfoldersTab } from "../tabs/HotfoldersTab";
import { loadPdfModule } from "../import/useImportFlows";
import { presetControls, type PresetControls } from "../sidebar/JobSidebar";
import { JobWorkspace } from "../tabs/JobWorkspace";
import { StatsTab } from "../tabs/StatsTab";
import { SystemLogsTab } from "../tabs/SystemLogsTab";
import { newPresetId } from "../ids";
import { DEFAULT_SETTINGS, type AppSettings, type MaterialPreset } from "../types";
import { AppHeader, type TabId } from "./AppHeader";
import { NoticeProvider, ToastLine, useFailure, useShowToast } from "../controls/notices";
import { EulaDialog } from "./EulaDialog";
import type { ConsumableKey } from "./SettingsDropdown";
import { PresetNameDialog } from "../sidebar/PresetNameDialog";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { WelcomeDialog } from "./WelcomeDialog";

type LogSink = (level: LogLevel, message: string) => void;

const PRESET_FILTER = "Tessaran presets";

export function AppRoot() {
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
  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    (async () => {
      const loaded = await commands.getSettings();
      const s = { ...DEFAULT_SETTINGS, ...loaded };
      current.current = s;
      setSettings(s);
      switchLanguage(s.language);
      if (!s.eulaAccepted) setTermsVisible(true);
      else if (!s.onboarded) setWelcomeVisible(true);
      const list = await commands.listPresets();
      setPresets(list);
      if (list.length > 0) {
        setSelectedPresetId(list[0].id);
        setEditedPreset({ ...list[0] });
      }
    })().catch((e: unknown) => console.error("boot failed", e));
  }, []);

  const save = useCallback(
    (next: AppSettings) => {
      current.current = next;
      setSettings(next);
      commands.saveSettings({ settings: next }).catch((e: unknown) => log("error", `Settings not saved: ${errorText(e)}`));
    },
    [log],
  );

  const change = useCallback(
    <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
      const s = current.current;
      if (!s) return; // before the settings are loaded a change does nothing
      if (key === "language") switchLanguage(String(value));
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
    const path = await dialogs.save({ filters: [{ name: PRESET_FILTER, extensions: ["tqpreset"] }] });
    if (path) await commands.exportPresets({ path }).catch(presetFailed("export_presets"));
  };
  const importPresets = async () => {
    const chosen = await dialogs.open({ filters: [{ name: PRESET_FILTER, extensions: ["tqpreset", "json"] }] });
    const path = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
    if (path) await commands.importPresets({ path }).then(setPresets, presetFailed("import_presets"));
  };

  const s = settings ?? DEFAULT_SETTINGS;

  if (termsVisible) {
    return (
      <div className="app-container">
        <EulaDialog onAccept={acceptTerms} />
      </div>
    );
  }

  return (
    <div className="app-container">
      <JobProvider>
        <NoticeProvider inWorkArea={activeTab === "job"}>
          <MainScreen
            sink={sink}
            pending={pending}
            activeTab={activeTab}
            onTab={setActiveTab}
            settings={s}
            change={change}
            presets={presets}
            selectedPresetId={selectedPresetId}
            onSelectPreset={(id) => selectPreset(id)}
            onSavePreset={() => editedPreset && setNaming(true)}
            onDeletePreset={deletePreset}
            onImportPresets={() => void importPresets().catch(presetFailed("import_presets"))}
            onExportPresets={() => void exportPresets().catch(presetFailed("export_presets"))}
            editedPreset={editedPreset}
            onEditedPreset={setEditedPreset}
            pathToOpen={pathToOpen}
            onPathOpened={() => setPathToOpen(null)}
            onOpenJob={openJob}
            shortcutsVisible={shortcutsVisible}
            setShortcutsVisible={setShortcutsVisible}
            welcomeVisible={welcomeVisible}
            onCloseWelcome={closeWelcome}
          />
        </NoticeProvider>
      </JobProvider>
      {naming && editedPreset && <PresetNameDialog initial={editedPreset.name} onSave={savePresetAs} onClose={() => setNaming(false)} />}
    </div>
  );
}

interface MainScreenProps extends PresetControls {
  sink: React.RefObject<LogSink | null>;
  pending: React.RefObject<[LogLevel, string][]>;
  activeTab: TabId;
  onTab: (t: TabId) => void;
  settings: AppSettings;
  change: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
  editedPreset: MaterialPreset | null;
  onEditedPreset: (p: MaterialPreset) => void;
  pathToOpen: string | null;
  onPathOpened: () => void;
  onOpenJob: (path: string) => void;
  shortcutsVisible: boolean;
  setShortcutsVisible: (f: (v: boolean) => boolean) => void;
  welcomeVisible: boolean;
  onCloseWelcome: () => void;
}

function MainScreen(p: MainScreenProps) {
  const { dispatch } = useJob();
  const showToast = useShowToast();
  const failed = useFailure();
  const units = useUnits(p.settings.units === "US" ? "US" : "SI");
  const { sink, pending, setShortcutsVisible } = p;

  // This screen's job store takes the log lines of the root, the waiting ones first.
  useEffect(() => {
    sink.current = (level, message) => {
      dispatch({ type: "log", level, message });
      if (level === "error") showToast("error", message);
    };
    for (const [level, message] of pending.current.splice(0)) sink.current(level, message);
    return () => {
      sink.current = null;
    };
  }, [dispatch, sink, pending, showToast]);

  const greeted = useRef(false);
  useEffect(() => {
    if (greeted.current) return;
    greeted.current = true;
    commands.systemInfo().then(
      (i) => dispatch({ type: "log", level: "info", message: `Tessaran v${i.appVersion} — ${i.os} ${i.osVersion} (${i.arch}), WebView ${i.webview}` }),
      () => undefined,
    );
  }, [dispatch]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const tag = (e.target as HTMLElement | null)?.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
      if (e.key === "?") setShortcutsVisible((v) => !v);
    };
    const onShow = () => setShortcutsVisible(() => true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("tq:show-shortcuts", onShow);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("tq:show-shortcuts", onShow);
    };
  }, [setShortcutsVisible]);

  // The Job tab's body exists from the first edited preset on, for the life of the page.
  const jobMounted = useRef(false);
  if (p.editedPreset) jobMounted.current = true;

  const s = p.settings;
  const consumableChange = (key: ConsumableKey, value: number) => p.change(key, value);
  const loadSamples = () => {
    commands.loadSamples().then(
      (artworks) => dispatch({ type: "addArtworks", artworks }),
      (e: unknown) => failed("samples: ", e),
    );
    p.onCloseWelcome();
  };

  return (
    <>
      <AppHeader
        activeTab={p.activeTab}
        onTab={p.onTab}
        onShowShortcuts={() => setShortcutsVisible(() => true)}
        language={s.language}
        onLanguage={(v) => p.change("language", v)}
        units={s.units}
        onUnits={(v) => p.change("units", v)}
        markupBp={s.markupBp}
        onMarkupBp={(v) => p.change("markupBp", v)}
        setupFeeMinor={s.setupFeeMinor}
        onSetupFeeMinor={(v) => p.change("setupFeeMinor", v)}
        shopName={s.shopName}
        onShopName={(v) => p.change("shopName", v)}
        ripDir={s.ripDir}
        onRipDir={(v) => p.change("ripDir", v)}
        iccPath={s.iccPath}
        onIccPath={(v) => p.change("iccPath", v)}
        apiPort={s.apiPort}
        onApiPort={(v) => p.change("apiPort", v)}
        apiToken={s.apiToken}
        onApiToken={(v) => p.change("apiToken", v)}
        webhookUrl={s.webhookUrl}
        onWebhookUrl={(v) => p.change("webhookUrl", v)}
        exportNamePattern={s.exportNamePattern}
        onExportNamePattern={(v) => p.change("exportNamePattern", v)}
        consumables={{
          inkCMinorPerL: s.inkCMinorPerL,
          inkMMinorPerL: s.inkMMinorPerL,
          inkYMinorPerL: s.inkYMinorPerL,
          inkKMinorPerL: s.inkKMinorPerL,
          inkWhiteMinorPerL: s.inkWhiteMinorPerL,
          filmMinorPerSqm: s.filmMinorPerSqm,
          glueMinorPerKg: s.glueMinorPerKg,
          inkCmykMlPerSqm: s.inkCmykMlPerSqm,
          inkWhiteMlPerSqm: s.inkWhiteMlPerSqm,
          glueGPerSqm: s.glueGPerSqm,
        }}
        onConsumable={consumableChange}
      />
      <div className="tab-bodies">
        {jobMounted.current && p.editedPreset && (
          <div className="tab-body" data-tab="job" hidden={p.activeTab !== "job"}>
            <JobWorkspace
              {...presetControls(p)}
              editedPreset={p.editedPreset}
              onEditedPreset={p.onEditedPreset}
              units={units}
              markupBp={s.markupBp}
              setupFeeMinor={s.setupFeeMinor}
              shopName={s.shopName}
              ripDir={s.ripDir}
              exportNamePattern={s.exportNamePattern}
              pathToOpen={p.pathToOpen}
              onPathOpened={p.onPathOpened}
            />
          </div>
        )}
        <div className="tab-body" data-tab="hotfolders" hidden={p.activeTab !== "hotfolders"}>
          <HotfoldersTab loadPdf={loadPdfModule} />
        </div>
        {p.activeTab === "stats" && (
          <div className="tab-body" data-tab="stats">
            <StatsTab units={units} onOpenJob={p.onOpenJob} />
          </div>
        )}
        {p.activeTab === "logs" && (
          <div className="tab-body" data-tab="logs">
            <SystemLogsTab />
          </div>
        )}
      </div>
      <ToastLine page />
      {p.welcomeVisible && <WelcomeDialog onSamples={loadSamples} onEmpty={p.onCloseWelcome} />}
      {p.shortcutsVisible && <ShortcutsDialog onClose={() => setShortcutsVisible(() => false)} />}
    </>
  );
}
