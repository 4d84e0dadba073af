// The controls over the canvas: zoom to fit, the snapping switch, the zoom shown, and the
// keyboard shortcuts.
import { useTranslation } from "react-i18next";
import { Icon } from "../controls/Icon";
import { zoomText } from "./view";

export interface CanvasControlsProps {
  onFit: () => void;
  snap: boolean;
  onSnap: (on: boolean) => void;
  /** The scale last drawn, none before the first drawing. */
  scale: number | null;
}

export function CanvasControls({ onFit, snap, onSnap, scale }: CanvasControlsProps) {
  const { t } = useTranslation();
  return (
    <div className="canvas-controls" data-over-canvas>
      <button type="button" className="canvas-control" title={t("Zoom to fit")} aria-label={t("Zoom to fit")} onClick={onFit}>
        <Icon name="fit" />
      </button>
      <label className="canvas-snap" title={t("Snap to margins and piece edges")}>
        <input type="checkbox" checked={snap} onChange={(e) => onSnap(e.target.checked)} />
        {t("Snap")}
      </label>
      <span className="canvas-zoom" title={t("Zoom (100% = real size on a 96 dpi screen)")}>
        {scale === null ? "" : zoomText(scale)}
      </span>
      <button
        type="button"
        className="canvas-control"
        title={`${t("Keyboard shortcuts")} (?)`}
        aria-label={t("Keyboard shortcuts")}
        onClick={() => window.dispatchEvent(new Event("tq:show-shortcuts"))}
      >
        <Icon name="help" />
      </button>
    </div>
  );
}
