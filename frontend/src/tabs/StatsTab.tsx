// The Stats tab: the last 30 days of exports, the job archive and the recent exports.
import { useTranslation } from "react-i18next";
import type { Units } from "../job/units";

export function StatsTab(_props: { units: Units; onOpenJob: (path: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="tab-panel">
      <h2 className="section-title purple">{t("Last 30 days")}</h2>
      <h3 className="section-title teal">{t("Job archive")}</h3>
      <p className="hint">{t("No archived jobs yet.")}</p>
    </div>
  );
}
