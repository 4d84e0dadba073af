// The interactive drawing of the job's sheets: zoom and pan, rulers and guides, selection by click
// or marquee, dragging with snapping (across sheets too) and the keyboard. Every change of the job
// goes to the job store as an action; the canvas keeps only its view, guides, snapping switch and
// the gesture in progress. It draws only when something it shows has changed, at most once a frame.
// The folder owns the drawing and its gestures; it calls no back-end command and knows nothing of
// nesting, previews or the workspace beyond the inputs it is given. What stays from frame to
// frame (the pieces at a zoom level) is kept drawn offscreen and copied. This is the view: what it
// does is useSheetCanvas's.
import { useTranslation } from "react-i18next";
import { CanvasControls } from "./CanvasControls";
import { useSheetCanvas, type SheetCanvasProps } from "./useSheetCanvas";

export type { SheetCanvasProps } from "./useSheetCanvas";

export function SheetCanvas(props: SheetCanvasProps) {
  const { t } = useTranslation();
  const c = useSheetCanvas(props);
  return (
    <div className="sheet-canvas" ref={c.boxRef}>
      <canvas
        ref={c.canvasRef}
        className="sheet-canvas-surface"
        // a stop of the Tab order: focused, it takes the arrows, R, L and Delete as a click would
        tabIndex={0}
        aria-label={t("Sheet layout")}
        onPointerDown={c.onPointerDown}
        onPointerMove={c.onPointerMove}
        onPointerUp={c.endGesture}
        onPointerLeave={c.endGesture}
      />
      <CanvasControls onFit={c.fit} snap={c.snap} onSnap={c.setSnap} scale={c.shownScale} />
    </div>
  );
}
