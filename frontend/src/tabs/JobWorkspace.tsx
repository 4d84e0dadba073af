// The Job tab: the editor of the job held by the job store, on the edited material preset. The
// sidebar, the sheet canvas, the artworks panel and the status bar are built inside this frame.
import { useEffect, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { SheetCanvas } from "../canvas/SheetCanvas";
import type { SheetBackground } from "../canvas/draw";
import { useJob } from "../job/JobContext";
import { presetGutters, presetMargins } from "../job/geometry";
import type { Units } from "../job/units";
import type { MaterialPreset, Placement, Sheet } from "../types";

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

/** The height of the one sheet shown for a roll before anything is nested. */
const EMPTY_ROLL_HEIGHT_UM = 400_000;
const NO_BOUNDARIES: number[] = [];
const NO_PLACEMENTS: Placement[] = [];

/** The stored background choice of the sheets: "white", "dark", anything else the checker. */
function storedPreviewBg(): SheetBackground {
  try {
    const v = window.localStorage.getItem("previewBg");
    return v === "white" || v === "dark" ? v : "checker";
  } catch {
    return "checker";
  }
}

export function JobWorkspace({ editedPreset, units }: JobWorkspaceProps) {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const margins = useMemo(() => presetMargins(editedPreset), [editedPreset]);
  const gutters = useMemo(() => presetGutters(editedPreset), [editedPreset]);
  const emptySheets = useMemo<Sheet[]>(
    () => [{ index: 0, widthUm: editedPreset.widthUm, heightUm: editedPreset.heightUm ?? EMPTY_ROLL_HEIGHT_UM, usedAreaUm2: 0 }],
    [editedPreset],
  );
  const bg = useMemo(storedPreviewBg, []);
  const nest = state.nest;
  useEffect(() => {
    dispatch({
      type: "setSheetParams",
      params: {
        widthUm: editedPreset.widthUm,
        heightUm: editedPreset.maxSegmentLengthUm ?? editedPreset.heightUm ?? null,
        marginsUm: margins,
        roll: true,
        trimSegments: editedPreset.autoTrimSegments ?? true,
      },
    });
  }, [editedPreset, margins, dispatch]);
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
        <div className="work-area">
          <SheetCanvas
            sheets={nest ? nest.sheets : emptySheets}
            placements={nest ? nest.placements : NO_PLACEMENTS}
            marginsUm={margins}
            guttersUm={gutters}
            boundariesUm={nest ? nest.groupBoundariesUm : NO_BOUNDARIES}
            bg={bg}
            densityBarsUm={null}
            densityBarsOffsetUm={0}
            units={units.unitLabel === "in" ? "US" : "SI"}
          />
        </div>
      </main>
    </div>
  );
}
