// The System Logs tab: the job store's log, newest last; every line is shown as plain text.
import { useTranslation } from "react-i18next";
import { useJob } from "../job/JobContext";

export function SystemLogsTab() {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  return (
    <div className="logs-panel tab-panel">
      <div className="control-row">
        <h2 className="section-title orange">{t("System Logs")}</h2>
        <span className="spacer" />
        <button type="button" className="secondary" onClick={() => dispatch({ type: "clearLogs" })}>
          {t("Clear Log")}
        </button>
      </div>
      <div className="logs-list" role="log">
        {state.logs.length === 0 ? (
          <div className="hint">{t("No logs present.")}</div>
        ) : (
          state.logs.map((entry, i) => (
            <div key={i} className={`log-line log-${entry.level}`}>
              <span className="log-time">{entry.timestamp}</span> <span className="log-level">{entry.level.toUpperCase()}</span>{" "}
              <span className="log-message">{entry.message}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
