// The System Logs tab: the job store's log, oldest first, kept scrolled to its newest line; every
// line is shown as plain text.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useJob } from "../job/JobContext";
import type { LogEntry } from "../job/reducer";

/** A log box: "[time] [LEVEL] message" per entry, errors in red, "No logs present." when empty. */
export function LogLines({ entries }: { entries: readonly LogEntry[] }) {
  const { t } = useTranslation();
  if (entries.length === 0) return <div className="hint">{t("No logs present.")}</div>;
  return (
    <>
      {entries.map((entry, i) => (
        <div key={i} className={`log-line log-${entry.level}`} style={{ color: entry.level === "error" ? "#ff5555" : "#fff" }}>
          <span className="log-time" style={{ color: "#888" }}>{`[${entry.timestamp}]`}</span>{" "}
          <b className="log-level">{`[${entry.level.toUpperCase()}]`}</b> <span className="log-message">{entry.message}</span>
        </div>
      ))}
    </>
  );
}

export function SystemLogsTab() {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state.logs]);
  return (
    <div className="logs-panel tab-panel">
      <div className="control-row">
        <h2 className="section-title orange">{t("System Logs")}</h2>
        <span className="spacer" />
        <button type="button" className="secondary" onClick={() => dispatch({ type: "clearLogs" })}>
          {t("Clear Log")}
        </button>
      </div>
      <div className="logs-list" role="log" ref={list}>
        <LogLines entries={state.logs} />
      </div>
    </div>
  );
}
