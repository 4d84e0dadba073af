// A zoomable view of one picture (the exact export render): the wheel zooms about the pointer
// between 1× and 8×, a drag pans while zoomed in, a double click resets.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

export interface OutputPreviewProps {
  /** A URL or data URL. */
  src: string;
  /** The colour or pattern under the picture's transparent parts. */
  bg: string;
  /** Told every new zoom factor. */
  onZoom?: (z: number) => void;
}

export const PREVIEW_WHEEL_STEP = 1.15;
export const PREVIEW_MAX_ZOOM = 8;

interface Zoom {
  z: number;
  x: number;
  y: number;
}

/** One wheel step about (cx, cy), measured from the viewer's centre; at 1× the offset returns to 0. */
export function previewWheel(cur: Zoom, deltaY: number, cx: number, cy: number): Zoom {
  const wanted = deltaY < 0 ? cur.z * PREVIEW_WHEEL_STEP : cur.z / PREVIEW_WHEEL_STEP;
  const z = Math.min(PREVIEW_MAX_ZOOM, wanted);
  if (z <= 1) return { z: 1, x: 0, y: 0 };
  const f = z / cur.z;
  return { z, x: cx - (cx - cur.x) * f, y: cy - (cy - cur.y) * f };
}

export function OutputPreview({ src, bg, onZoom }: OutputPreviewProps) {
  const { t } = useTranslation();
  const boxRef = useRef<HTMLDivElement>(null);
  const [zoom, setZoom] = useState<Zoom>({ z: 1, x: 0, y: 0 });
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  const onZoomRef = useRef(onZoom);
  onZoomRef.current = onZoom;
  const pan = useRef<{ sx: number; sy: number; x: number; y: number } | null>(null);

  const change = (next: Zoom) => {
    const before = zoomRef.current.z;
    zoomRef.current = next;
    setZoom(next);
    if (next.z !== before) onZoomRef.current?.(next.z);
  };
  const changeRef = useRef(change);
  changeRef.current = change;

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = box.getBoundingClientRect();
      const cx = e.clientX - r.left - r.width / 2;
      const cy = e.clientY - r.top - r.height / 2;
      changeRef.current(previewWheel(zoomRef.current, e.deltaY, cx, cy));
    };
    box.addEventListener("wheel", onWheel, { passive: false });
    return () => box.removeEventListener("wheel", onWheel);
  }, []);

  const zoomed = zoom.z > 1;
  return (
    <div
      ref={boxRef}
      className="output-preview"
      style={{ cursor: zoomed ? (pan.current ? "grabbing" : "grab") : "default" }}
      title={t("scroll = zoom · drag = pan · double-click = reset")}
      onPointerDown={(e) => {
        if (zoomRef.current.z <= 1 || e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        pan.current = { sx: e.clientX, sy: e.clientY, x: zoomRef.current.x, y: zoomRef.current.y };
      }}
      onPointerMove={(e) => {
        const p = pan.current;
        if (!p) return;
        change({ ...zoomRef.current, x: p.x + e.clientX - p.sx, y: p.y + e.clientY - p.sy });
      }}
      onPointerUp={(e) => {
        pan.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onDoubleClick={() => change({ z: 1, x: 0, y: 0 })}
    >
      <img
        className="output-preview-image"
        src={src}
        alt="output preview"
        draggable={false}
        style={{ background: bg, transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.z})` }}
      />
    </div>
  );
}
