// The Hotfolders tab: the watched folders and their activity; mounted for the whole main screen.
import { useTranslation } from "react-i18next";

export function HotfoldersTab() {
  const { t } = useTranslation();
  return (
    <div className="tab-panel">
      <h2 className="section-title blue">{t("Hotfolders")}</h2>
      <p className="hint">{t("Drop artwork into the watch folder; quantity via filename suffix “_x12”. Output lands in the out folder; sources move to done/.")}</p>
    </div>
  );
}
