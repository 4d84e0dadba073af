// The Job tab: the editor of the job held by the job store, on the edited material preset. The
// sidebar, the sheet canvas, the artworks panel and the status bar are built inside this frame.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useJob } from "../job/JobContext";
import { presetMargins } from "../job/geometry";
import type { Units } from "../job/units";
import type { MaterialPreset } from "../types";

export interface JobWorkspaceProps {
  presets: MaterialPreset[];
  selectedPresetId: string;
  editedPreset: MaterialPreset;
  onEditedPreset: (p: MaterialPreset) => void;
  onSelectPreset: (id: string) => void;
  units: Units;
  markupBp: number;
  setupFeeMinor: number;
  shopName: string;
  ripDir: string;
  exportNamePattern: string;
  pathToOpen: string | null;
  onPathOpened: () => void;
}

export function JobWorkspace({ editedPreset, units }: JobWorkspaceProps) {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  useEffect(() => {
    dispatch({
      type: "setSheetParams",
      params: {
        widthUm: editedPreset.widthUm,
        heightUm: editedPreset.maxSegmentLengthUm ?? editedPreset.heightUm ?? null,
        marginsUm: presetMargins(editedPreset),
        roll: true,
        trimSegments: editedPreset.autoTrimSegments ?? true,
      },
    });
  }, [editedPreset, dispatch]);
  return (
    <div className="job-workspace">
      <aside className="sidebar">
        <section className="sidebar-section accent-blue">
          <h3 className="section-title blue">{t("PRESET")}</h3>
          <div className="preset-name">{editedPreset.name}</div>
          <div className="hint">{`${t("Width")}: ${units.format(editedPreset.widthUm)} ${units.unitLabel}`}</div>
        </section>
        <section className="sidebar-section accent-teal">
          <h3 className="section-title teal">{t("ARTWORKS")}</h3>
          {state.items.length === 0 ? (
            <div className="hint">{t("No artworks yet. Import PNG/JPG files.")}</div>
          ) : (
            <ul className="item-list">
              {state.items.map((item) => {
                const art = state.artworks.find((a) => a.id === item.artworkId);
                return <li key={item.id}>{`${art?.name ?? item.artworkId} × ${item.quantity}`}</li>;
              })}
            </ul>
          )}
        </section>
      </aside>
      <main className="preview-area">
        <div className="preview-canvas-container empty-drop">{t("Drag artwork files here or press Import")}</div>
      </main>
    </div>
  );
}
