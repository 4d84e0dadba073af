// The Stats tab: the last 30 days of exports, the job archive and the recent exports. Made afresh
// on every visit, so it reloads its lists each time.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialogs } from "../bridge";
import { commands } from "../generated/commands";
import { useFailure } from "../controls/notices";
import { Icon } from "../controls/Icon";
import { counted } from "../i18n";
import type { Units } from "../job/units";
import { fixedText } from "../controls/numberText";
import { archivedJobName, localDateTime, recentExports, statCards, type ArchiveEntry, type HistoryRecord } from "./stats";

const ignore = () => undefined;

export function StatsTab({ units, onOpenJob }: { units: Units; onOpenJob: (path: string) => void }) {
  const { t, i18n } = useTranslation();
  const [history, setHistory] = useState<HistoryRecord[]>([]);
  const [archive, setArchive] = useState<ArchiveEntry[]>([]);
  const [nowS] = useState(() => Math.floor(Date.now() / 1000));

  const reload = useCallback(() => {
    commands.listHistory().then((l) => setHistory(Array.isArray(l) ? l : []), ignore);
    commands.listArchive().then(
      (l) => setArchive(Array.isArray(l) ? l : []),
      () => setArchive([]),
    );
  }, []);
  useEffect(reload, [reload]);

  const failed = useFailure();
  const cards = useMemo(() => statCards(history, nowS, units, i18n.language), [history, nowS, units, i18n.language]);
  const rows = useMemo(() => recentExports(history), [history]);

  const exportCsv = async () => {
    const path = await dialogs.save({ filters: [{ name: "CSV", extensions: ["csv"] }], title: t("Save history CSV as"), defaultPath: "history.csv" });
    if (path) await commands.exportHistoryCsv({ path }).catch((e: unknown) => failed("history CSV: ", e));
  };
  const clearList = async () => {
    if (!(await dialogs.confirm(t("Delete the whole export history? Statistics reset too.")))) return;
    await commands.clearHistory().catch((e: unknown) => failed("clear history: ", e));
    reload();
  };
  const deleteArchived = (path: string) => {
    commands.deleteArchived({ path }).catch((e: unknown) => failed("archive: ", e)).finally(reload);
  };

  return (
    <div className="tab-panel">
      <h2 className="section-title purple">{t("Last 30 days")}</h2>
      <div className="stats-cards">
        {cards.map((c) => (
          <div key={c.label} className="stat-card" data-stat={c.label}>
            <div className="stat-label" style={c.label.endsWith("²") ? { textTransform: "none" } : undefined}>{t(c.label)}</div>
            <div className="stat-value">{c.value}</div>
          </div>
        ))}
      </div>

      <h3 className="section-title teal">{t("Job archive")}</h3>
      <div className="archive-list">
        {archive.length === 0 ? (
          <p className="hint">{t("No archived jobs yet.")}</p>
        ) : (
          archive.map((a) => (
            <div key={a.path} className="stats-row archive-row">
              <span title={a.name}>{archivedJobName(a.name)}</span>
              <span className="dim">{localDateTime(a.modified)}</span>
              <span className="spacer" />
              <button type="button" className="secondary" onClick={() => onOpenJob(a.path)}>
                {t("Open")}
              </button>
              <button type="button" className="secondary" aria-label={`Delete ${archivedJobName(a.name)}`} onClick={() => deleteArchived(a.path)}>
                <Icon name="trash" />
              </button>
            </div>
          ))
        )}
      </div>

      <div className="control-row" style={{ marginTop: 20 }}>
        <h3 className="section-title blue" style={{ margin: 0 }}>{t("Recent exports")}</h3>
        {history.length > 0 && (
          <>
            <button type="button" className="secondary" style={{ width: "auto" }} onClick={() => void exportCsv()}>
              {t("Export CSV")}
            </button>
            <button type="button" className="secondary btn-ic" style={{ width: "auto" }} onClick={() => void clearList()}>
              <Icon name="trash" />{t("Clear list")}
            </button>
          </>
        )}
      </div>
      <div className="history-list">
        {rows.map((h, i) => (
          <div key={i} className="stats-row history-row">
            <span className="dim" style={{ width: 150, flex: "none" }}>{localDateTime(h.ts)}</span>
            <span>{h.jobName}</span>
            <span className="dim">{h.presetName}</span>
            <span>{counted(t, h.sheets, "sheets")}</span>
            <span>{`${Math.floor(h.wastePct * 100 + 0.5)}%`}</span>
            <span className="teal">{`${fixedText(h.materialCost / 100, 2, i18n.language)} ${h.currency}`}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
