// The bar at the top of the main screen: logo and name, the four tabs, shortcuts and settings.
import { useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import logo from "../assets/logo.png";
import { Icon } from "../controls/Icon";
import { SettingsDropdown, type SettingsPanelProps } from "./SettingsDropdown";

export type TabId = "job" | "hotfolders" | "stats" | "logs";

export const TABS: { id: TabId; label: string }[] = [
  { id: "job", label: "Job" },
  { id: "hotfolders", label: "Hotfolders" },
  { id: "stats", label: "Stats" },
  { id: "logs", label: "System Logs" },
];

export interface AppHeaderProps extends SettingsPanelProps {
  activeTab: TabId;
  onTab: (tab: TabId) => void;
  onShowShortcuts: () => void;
}

export function AppHeader({ activeTab, onTab, onShowShortcuts, ...settings }: AppHeaderProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const group = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (group.current && !group.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <header className="app-header">
      <div className="app-title">
        <img src={logo} width={20} height={20} alt="" />
        Tessaran
      </div>
      <nav className="tabs" role="tablist">
        {TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={tab.id === activeTab}
            className={`tab-button${tab.id === activeTab ? " active" : ""}`}
            onClick={() => onTab(tab.id)}
          >
            {t(tab.label)}
          </button>
        ))}
      </nav>
      <div className="header-actions" ref={group}>
        <button type="button" className="secondary btn-ic" title={t("Keyboard shortcuts") + " (?)"} aria-label={t("Keyboard shortcuts")} onClick={onShowShortcuts}>
          <Icon name="help" />
        </button>
        <button type="button" className="secondary btn-ic" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          <Icon name="settings" />
          {t("Settings")}
        </button>
        {open && <SettingsDropdown {...settings} />}
      </div>
    </header>
  );
}
