// The Hotfolders tab: the watched folders the back end serves, their activity lines, and the page's
// renderer of hot-folder PDFs. Mounted for the whole main screen (hidden behind other tabs), so the
// listeners and the render queue always run.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useShowToast } from "../controls/notices";
import { dialogs, errorText, listen } from "../bridge";
import { call, commands, type Hotfolder } from "../generated/commands";
import { Icon } from "../controls/Icon";
import { newPresetId } from "../ids";
import type { MaterialPreset } from "../types";
import { PdfRenderQueue, renderHotfolderPdf, type HotfolderPdfEvent, type PdfModule } from "./hotfolderPdf";

export type { Hotfolder } from "../generated/commands";

export const ACTIVITY_LIMIT = 200;
const ignore = () => undefined;

export function HotfoldersTab({ loadPdf }: { loadPdf: () => Promise<PdfModule> }) {
  const { t } = useTranslation();
  const [folders, setFolders] = useState<Hotfolder[]>([]);
  const [presets, setPresets] = useState<MaterialPreset[]>([]);
  // A new folder takes the first preset, so adding waits until the preset list has answered.
  const [presetsAnswered, setPresetsAnswered] = useState(false);
  const [activity, setActivity] = useState<string[]>([]);
  // The list as last answered: a failed change shows it again.
  const answered = useRef<Hotfolder[]>([]);
  const loader = useRef(loadPdf);
  loader.current = loadPdf;

  const took = (list: Hotfolder[]) => {
    if (!Array.isArray(list)) return;
    answered.current = list;
    setFolders(list);
  };
  const showToast = useShowToast();
  const failed = (e: unknown) => {
    setFolders(answered.current);
    showToast("error", `hotfolder: ${errorText(e)}`);
  };

  useEffect(() => {
    commands.listHotfolders().then(took, ignore);
    commands.listPresets()
      .then((l) => Array.isArray(l) && setPresets(l), ignore)
      .finally(() => setPresetsAnswered(true));
    const queue = new PdfRenderQueue((ev) => renderHotfolderPdf(ev, () => loader.current(), call));
    const offLog = listen<string>("hotfolder-log", (line) => setActivity((a) => [...a, String(line)].slice(-ACTIVITY_LIMIT)));
    const offPdf = listen<HotfolderPdfEvent>("hotfolder-pdf", (ev) => {
      if (ev && typeof ev.hfId === "string" && typeof ev.path === "string") queue.offer(ev);
    });
    return () => {
      queue.stop();
      offLog();
      offPdf();
    };
  }, []);

  const upsert = (folder: Hotfolder) => {
    setFolders((list) => list.map((f) => (f.id === folder.id ? folder : f)));
    commands.upsertHotfolder({ hotfolder: folder }).then(took, failed);
  };
  const add = () => {
    const folder: Hotfolder = {
      id: newPresetId(),
      name: `Hotfolder ${folders.length + 1}`,
      watchDir: "",
      outDir: "",
      presetId: presets[0]?.id ?? "",
      enabled: false,
    };
    commands.upsertHotfolder({ hotfolder: folder }).then(took, failed);
  };
  const remove = (id: string) => commands.deleteHotfolder({ id }).then(took, failed);
  const chooseFolder = async (folder: Hotfolder, key: "watchDir" | "outDir") => {
    const chosen = await dialogs.open({ directory: true, multiple: false, title: t(key === "watchDir" ? "Choose watch folder" : "Choose output folder"), defaultPath: folder[key] || undefined });
    if (chosen && chosen.length === 1) upsert({ ...folder, [key]: chosen[0] });
  };

  return (
    <div className="tab-panel">
      <div className="control-row">
        <h2 className="section-title blue" style={{ margin: 0 }}>{t("Hotfolders")}</h2>
        <button type="button" style={{ width: "auto" }} disabled={!presetsAnswered} onClick={add}>
          {`＋ ${t("Add hotfolder")}`}
        </button>
      </div>
      <p className="hint">{t("Drop artwork into the watch folder; quantity via filename suffix “_x12”. Output lands in the out folder; sources move to done/.")}</p>
      {folders.map((f) => {
        const ready = f.watchDir !== "" && f.outDir !== "";
        return (
          <div key={f.id} className="hotfolder-card" data-hotfolder={f.id}>
            <div className="control-row">
              <input type="text" aria-label="Name" style={{ width: 160 }} value={f.name} onChange={(e) => upsert({ ...f, name: e.target.value })} />
              <select aria-label="Preset" style={{ width: 180 }} value={f.presetId} onChange={(e) => upsert({ ...f, presetId: e.target.value })}>
                {presets.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
              <label className="checkbox-label" style={ready ? undefined : { opacity: 0.5 }} title={ready ? undefined : t("Set the watch and output folders first")}>
                <input type="checkbox" checked={f.enabled} disabled={!ready} onChange={(e) => upsert({ ...f, enabled: e.target.checked })} />
                {t("Active")}
              </label>
              <button type="button" className="secondary" aria-label={`Delete ${f.name}`} onClick={() => void remove(f.id)}>
                <Icon name="trash" />
              </button>
            </div>
            <div className="control-row">
              <button type="button" className="secondary btn-ic folder-button" title={f.watchDir || undefined} onClick={() => void chooseFolder(f, "watchDir")}>
                <Icon name="download" />{f.watchDir || t("Choose watch folder")}
              </button>
              <button type="button" className="secondary btn-ic folder-button" title={f.outDir || undefined} onClick={() => void chooseFolder(f, "outDir")}>
                <Icon name="upload" />{f.outDir || t("Choose output folder")}
              </button>
            </div>
          </div>
        );
      })}
      <h3 className="section-title teal" style={{ marginTop: 20 }}>{t("Activity")}</h3>
      <div className="hotfolder-log" role="log">
        {activity.length === 0 ? <div className="hint">{t("No logs present.")}</div> : activity.map((line, i) => <div key={i} className="log-line">{line}</div>)}
      </div>
    </div>
  );
}
