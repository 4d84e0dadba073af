// The main screen: the header, the tabs and the dialogs of a started application, over the job
// store of the page (its settings and material included). A module of its own, fetched while the
// settings load, so that the terms of a first start do not wait for the workspace, the canvas and
// the tabs.
import { useEffect, useLayoutEffect, useRef } from "react";
import { commands } from "../generated/commands";
import { useJob } from "../job/JobContext";
import type { LogLevel } from "../job/reducer";
import { useUnits } from "../job/units";
import { HotfoldersTab } from "../tabs/HotfoldersTab";
import { loadPdfModule } from "../import/useImportFlows";
import type { PresetActions } from "../workspace/JobSidebar";
import { JobWorkspace } from "../workspace/JobWorkspace";
import { StatsTab } from "../tabs/StatsTab";
import { SystemLogsTab } from "../tabs/SystemLogsTab";
import { DEFAULT_SETTINGS, type AppSettings } from "../types";
import { AppHeader, type TabId } from "./AppHeader";
import { NoticeProvider, ToastLine, useFailure, useShowToast } from "../controls/notices";
import type { ConsumableKey } from "./SettingsDropdown";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { WelcomeDialog } from "./WelcomeDialog";

export type LogSink = (level: LogLevel, message: string) => void;

export interface MainScreenProps {
  sink: React.RefObject<LogSink | null>;
  pending: React.RefObject<[LogLevel, string][]>;
  activeTab: TabId;
  onTab: (t: TabId) => void;
  change: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
  /** Settles once every change made so far is saved. */
  settingsWritten: () => Promise<void>;
  presetActions: PresetActions;
  pathToOpen: string | null;
  onPathOpened: () => void;
  onOpenJob: (path: string) => void;
  shortcutsVisible: boolean;
  setShortcutsVisible: (f: (v: boolean) => boolean) => void;
  welcomeVisible: boolean;
  onCloseWelcome: () => void;
}

function Screen(p: MainScreenProps) {
  const { state, dispatch } = useJob();
  const showToast = useShowToast();
  const failed = useFailure();
  const s = state.settings ?? DEFAULT_SETTINGS;
  const units = useUnits(s.units === "US" ? "US" : "SI");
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
      // the web view's version only where the back end could read one (a browser's page has none)
      (i) => dispatch({ type: "log", level: "info", message: `Tessaran v${i.appVersion} — ${i.os} ${i.osVersion} (${i.arch})${i.webview ? `, WebView ${i.webview}` : ""}` }),
      () => undefined,
    );
  }, [dispatch]);

  // Attached as the screen is put in the page, before it is first shown: a key pressed on a screen
  // that shows is never missed.
  useLayoutEffect(() => {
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

  // The Job tab's body exists from the job's first material on, for the life of the page.
  const jobMounted = useRef(false);
  if (state.preset) jobMounted.current = true;

  const consumableChange = (key: ConsumableKey, value: number) => p.change(key, value);
  const consumables: Record<ConsumableKey, number> = {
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
  };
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
        consumables={consumables}
        onConsumable={consumableChange}
      />
      <div className="tab-bodies">
        {jobMounted.current && state.preset && (
          <div className="tab-body" data-tab="job" hidden={p.activeTab !== "job"}>
            <JobWorkspace
              presetActions={p.presetActions}
              units={units}
              settingsWritten={p.settingsWritten}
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

/** The main screen with its notices. */
export function MainScreen(p: MainScreenProps) {
  return (
    <NoticeProvider inWorkArea={p.activeTab === "job"}>
      <Screen {...p} />
    </NoticeProvider>
  );
}
