// What the workspace shows of the imports: how far the running ones are (beside the import
// buttons), and the files that failed, each with its reason on a line of its own, kept until the
// operator closes the list (a later failure adds its lines).
import { useTranslation } from "react-i18next";
import type { ImportProgress } from "./importFlows";

export function ImportFailures({ failures, onClose }: { failures: readonly string[]; onClose: () => void }) {
  const { t } = useTranslation();
  if (failures.length === 0) return null;
  return (
    <div className="import-failures" role="alert" aria-label={t("Import failed")}>
      <div className="import-failures-head">
        <strong>{t("Import failed")}</strong>
        <button type="button" className="secondary" title={t("Close")} aria-label={t("Close")} onClick={onClose}>×</button>
      </div>
      <ul>
        {failures.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
    </div>
  );
}

/** "Importing… done/total" with its bar, while an import runs. */
export function ImportProgressLine({ progress }: { progress: ImportProgress | null }) {
  const { t } = useTranslation();
  if (!progress) return null;
  const text = `${t("Importing…")} ${progress.done}/${progress.total}`;
  return (
    <div className="import-progress" role="status">
      <span>{text}</span>
      <progress max={progress.total} value={progress.done} aria-label={text} />
    </div>
  );
}
