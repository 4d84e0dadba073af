// The interactive drawing of the job's sheets: zoom and pan, rulers and guides, selection by click
// or marquee, dragging with snapping (across sheets too) and the keyboard. Every change of the job
// goes to the job store as an action; the canvas keeps only its view, guides, snapping switch and
// the gesture in progress. It draws only when something it shows has changed, at most once a frame.
// The folder owns the drawing and its gestures; it calls no back-end command and knows nothing of
// nesting, previews or the workspace beyond the inputs it is given.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Icon } from "../controls/Icon";
import { useJob } from "../job/JobContext";
import type { Gutters, Margins } from "../job/geometry";
import type { JobItem, Placement, Sheet } from "../types";
import { checkerPattern, drawScene, type CutOverlay, type ItemLook, type Scene, type SheetBackground } from "./draw";
import { hitTest, keyOutcome, marqueeSelection, moveActions, offsetOf, type MovedPiece, type ScreenRect } from "./gestures";
import { CanvasPictures, type Picture } from "./images";
import { customerColors, drawingExtent, fitView, RULER_PX, sheetOffsets, wheelZoom, zoomText, type CanvasView } from "./view";

export interface SheetCanvasProps {
  /** Sheets in index order. */
  sheets: readonly Sheet[];
  /** Pieces in drawing order, later ones on top. */
  placements: readonly Placement[];
  marginsUm: Margins;
  guttersUm: Gutters;
  /** Group boundaries, measured from the top of the first sheet. */
  boundariesUm: readonly number[];
  bg: SheetBackground;
  densityBarsUm: number | null;
  densityBarsOffsetUm: number;
  /** "US" for inches on the rulers, anything else millimetres. */
  units: string;
  /** Turns the selection (and re-nests); without it the canvas turns the pieces itself. */
  onRotateSelection?: (() => void) | null;
  cut?: CutOverlay | null;
  /** Sheet index (as text) to a base64 PNG of that sheet's marks. */
  marksOverlays?: Readonly<Record<string, string>> | null;
}

interface Guides {
  v: number[];
  h: number[];
}

type DragState =
  | { kind: "guide"; axis: "v" | "h"; index: number }
  | { kind: "marquee"; rect: ScreenRect }
  | { kind: "move"; pieces: MovedPiece[]; sx: number; sy: number; moved: boolean }
  | { kind: "pan"; sx: number; sy: number; ox: number; oy: number };

/** A pointer within this many pixels of a guide picks it up. */
const GUIDE_GRAB_PX = 4;

function itemLooks(items: readonly JobItem[]): Map<string, ItemLook> {
  const colors = customerColors(items);
  return new Map(items.map((it) => [it.id, { artworkId: it.artworkId, bleedUm: it.bleedUm ?? 0, color: colors.get(it.id) ?? null }]));
}

/** True when a key goes to a field, a list or a text area (check boxes included). */
function typedIntoField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "SELECT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

export function SheetCanvas(props: SheetCanvasProps) {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const [dpr, setDpr] = useState(() => (typeof window !== "undefined" && window.devicePixelRatio) || 1);
  const [snap, setSnap] = useState(true);
  const [shownScale, setShownScale] = useState<number | null>(null);

  const view = useRef<CanvasView | null>(null);
  const manualView = useRef(false);
  const fittedFor = useRef("");
  const guides = useRef<Guides>({ v: [], h: [] });
  const drag = useRef<DragState | null>(null);
  const frame = useRef(0);
  const drawn = useRef({ count: 0, checker: null as CanvasPattern | string | null, ctx: null as CanvasRenderingContext2D | null });

  const offsets = useMemo(() => sheetOffsets(props.sheets), [props.sheets]);
  const extent = useMemo(() => drawingExtent(props.sheets, offsets), [props.sheets, offsets]);
  const looks = useMemo(() => itemLooks(state.items), [state.items]);
  const selected = useMemo(() => new Set(state.selection), [state.selection]);
  const invalid = useMemo(() => new Set([...state.invalid, ...state.overlapInvalid]), [state.invalid, state.overlapInvalid]);
  const hint = props.placements.length === 0 && state.items.length === 0 ? t("Drag artwork files here or press Import") : null;

  // What the handlers and the drawing read: always the latest render's values.
  const latest = useRef({ props, state, dispatch, offsets, extent, looks, selected, invalid, hint, snap, size, dpr });
  latest.current = { props, state, dispatch, offsets, extent, looks, selected, invalid, hint, snap, size, dpr };

  /** The view, fitted first when there is none yet, or when the size or extent changed and no one zoomed by hand. */
  const currentView = useCallback((): CanvasView | null => {
    const L = latest.current;
    if (!L.size || L.size.w <= 0 || L.size.h <= 0) return null;
    const key = `${L.size.w}x${L.size.h}:${L.extent.w}x${L.extent.h}`;
    // A refit waits for the gesture in progress to end, so the drawing does not jump under the pointer.
    if (!view.current || (!manualView.current && key !== fittedFor.current && !drag.current)) {
      view.current = fitView(L.size.w, L.size.h, L.props.sheets);
      fittedFor.current = key;
    }
    return view.current;
  }, []);

  const picturesRef = useRef<CanvasPictures | null>(null);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    const L = latest.current;
    const v = currentView();
    if (!canvas || !L.size || !v) return;
    const bw = Math.max(1, Math.round(L.size.w * L.dpr));
    const bh = Math.max(1, Math.round(L.size.h * L.dpr));
    if (canvas.width !== bw) canvas.width = bw;
    if (canvas.height !== bh) canvas.height = bh;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const d = drawn.current;
    if (d.ctx !== ctx || d.checker === null) {
      d.ctx = ctx;
      d.checker = checkerPattern(ctx);
    }
    const pictures = picturesRef.current;
    const overlays = new Map<number, Picture>();
    for (const [key, b64] of Object.entries(L.props.marksOverlays ?? {})) {
      const i = Number(key);
      const pic = pictures?.overlay(b64);
      if (Number.isInteger(i) && pic) overlays.set(i, pic);
    }
    const dg = drag.current;
    const scene: Scene = {
      width: L.size.w,
      height: L.size.h,
      view: v,
      sheets: L.props.sheets,
      offsets: L.offsets,
      placements: L.props.placements,
      margins: L.props.marginsUm,
      boundaries: L.props.boundariesUm,
      bg: L.props.bg,
      densityBarsUm: L.props.densityBarsUm,
      densityBarsOffsetUm: L.props.densityBarsOffsetUm,
      units: L.props.units,
      cut: L.props.cut ?? null,
      overlays,
      thumb: (id) => pictures?.thumb(id) ?? null,
      items: L.looks,
      selected: L.selected,
      invalid: L.invalid,
      hint: L.hint,
      marquee: dg?.kind === "marquee" ? dg.rect : null,
      guides: guides.current,
      dpr: L.dpr,
      checker: d.checker,
    };
    ctx.setTransform(bw / L.size.w, 0, 0, bh / L.size.h, 0, 0);
    const t0 = performance.now();
    drawScene(ctx, scene);
    const ms = performance.now() - t0;
    d.count++;
    // Read by the browser tests: how often and how long the canvas drew, how many pictures it decoded.
    canvas.dataset.draws = String(d.count);
    canvas.dataset.drawMs = ms.toFixed(3);
    canvas.dataset.decoded = String(pictures?.decoded ?? 0);
    setShownScale(v.scale);
  }, [currentView]);

  const requestDraw = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      draw();
    });
  }, [draw]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // Pictures: one per artwork thumbnail and per overlay text, each finished load drawing again.
  if (!picturesRef.current) picturesRef.current = new CanvasPictures(() => requestDraw());
  useEffect(() => {
    const paths = new Map<string, string>();
    for (const a of state.artworks) if (a.thumbPath) paths.set(a.id, a.thumbPath);
    picturesRef.current?.syncThumbs(paths);
    requestDraw();
  }, [state.artworks, requestDraw]);
  useEffect(() => {
    picturesRef.current?.syncOverlays(Object.values(props.marksOverlays ?? {}));
    requestDraw();
  }, [props.marksOverlays, requestDraw]);
  useEffect(() => () => picturesRef.current?.clear(), []);

  // Follow the container's size, and the device pixel ratio.
  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setSize((old) => (old && old.w === width && old.h === height ? old : { w: width, h: height }));
      setDpr(window.devicePixelRatio || 1);
    });
    ro.observe(box);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(`(resolution: ${dpr}dppx)`);
    const onChange = () => setDpr(window.devicePixelRatio || 1);
    mq.addEventListener?.("change", onChange);
    return () => mq.removeEventListener?.("change", onChange);
  }, [dpr]);

  // Draw again whenever something drawn changed.
  useEffect(requestDraw, [
    requestDraw, props.sheets, props.placements, props.marginsUm, props.boundariesUm, props.bg, props.densityBarsUm,
    props.densityBarsOffsetUm, props.units, props.cut, looks, selected, invalid, hint, size, dpr,
  ]);

  const position = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };

  const onPointerDown = (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0) return;
    const v = currentView();
    if (!v) return;
    const { px, py } = position(e);
    const L = latest.current;
    const g = guides.current;
    if (py < RULER_PX && px >= RULER_PX) {
      guides.current = { ...g, v: [...g.v, (px - v.ox) / v.scale] };
      drag.current = { kind: "guide", axis: "v", index: g.v.length };
      requestDraw();
      return;
    }
    if (px < RULER_PX && py >= RULER_PX) {
      guides.current = { ...g, h: [...g.h, (py - v.oy) / v.scale] };
      drag.current = { kind: "guide", axis: "h", index: g.h.length };
      requestDraw();
      return;
    }
    const nearV = g.v.findIndex((x) => Math.abs(v.ox + x * v.scale - px) <= GUIDE_GRAB_PX);
    if (nearV >= 0) {
      drag.current = { kind: "guide", axis: "v", index: nearV };
      return;
    }
    const nearH = g.h.findIndex((y) => Math.abs(v.oy + y * v.scale - py) <= GUIDE_GRAB_PX);
    if (nearH >= 0) {
      drag.current = { kind: "guide", axis: "h", index: nearH };
      return;
    }
    if (e.shiftKey) {
      drag.current = { kind: "marquee", rect: { x0: px, y0: py, x1: px, y1: py } };
      requestDraw();
      return;
    }
    const placements = L.props.placements;
    const hit = hitTest(v, L.offsets, placements, px, py);
    if (hit) {
      const wasSelected = L.selected.has(hit.id);
      if (!wasSelected) L.dispatch({ type: "setSelection", selection: [hit.id] });
      const moving = wasSelected ? [hit, ...placements.filter((p) => p.id !== hit.id && L.selected.has(p.id))] : [hit];
      const pieces = moving.map((p) => ({ id: p.id, x: p.xUm, z: offsetOf(L.offsets, p.sheetIndex) + p.yUm, sheetIndex: p.sheetIndex }));
      drag.current = { kind: "move", pieces, sx: px, sy: py, moved: false };
      return;
    }
    if (L.state.selection.length > 0) L.dispatch({ type: "setSelection", selection: [] });
    drag.current = { kind: "pan", sx: px, sy: py, ox: v.ox, oy: v.oy };
  };

  const onPointerMove = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const dg = drag.current;
    const v = view.current;
    if (!dg || !v) return;
    const { px, py } = position(e);
    const L = latest.current;
    if (dg.kind === "pan") {
      view.current = { scale: v.scale, ox: dg.ox + px - dg.sx, oy: dg.oy + py - dg.sy };
      requestDraw();
    } else if (dg.kind === "guide") {
      const g = guides.current;
      const list = (dg.axis === "v" ? g.v : g.h).slice();
      list[dg.index] = dg.axis === "v" ? (px - v.ox) / v.scale : (py - v.oy) / v.scale;
      guides.current = dg.axis === "v" ? { ...g, v: list } : { ...g, h: list };
      requestDraw();
    } else if (dg.kind === "marquee") {
      dg.rect = { ...dg.rect, x1: px, y1: py };
      requestDraw();
    } else {
      const dx = (px - dg.sx) / v.scale;
      const dy = (py - dg.sy) / v.scale;
      if (!dg.moved && dx === 0 && dy === 0) return;
      const actions = moveActions(
        {
          sheets: L.props.sheets, offsets: L.offsets, placements: L.props.placements, margins: L.props.marginsUm,
          gutters: L.props.guttersUm, guides: guides.current, snap: L.snap, scale: v.scale,
        },
        dg.pieces, dx, dy, !dg.moved,
      );
      if (!actions) return;
      dg.moved = true;
      for (const a of actions) L.dispatch(a);
    }
  };

  const endGesture = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const dg = drag.current;
    if (!dg) return;
    drag.current = null;
    const { px, py } = position(e);
    const L = latest.current;
    if (dg.kind === "guide") {
      // A vertical guide dropped on the left ruler, or a horizontal one on the top ruler, goes.
      const dropped = dg.axis === "v" ? px < RULER_PX : py < RULER_PX;
      if (dropped) {
        const g = guides.current;
        guides.current = dg.axis === "v" ? { ...g, v: g.v.filter((_, i) => i !== dg.index) } : { ...g, h: g.h.filter((_, i) => i !== dg.index) };
      }
    } else if (dg.kind === "marquee" && view.current) {
      L.dispatch({ type: "setSelection", selection: marqueeSelection(view.current, L.offsets, L.props.placements, dg.rect) });
    }
    // A refit held back during the gesture, the marquee or a guide: all need a new picture.
    requestDraw();
  };

  // Wheel zoom about the pointer; the page itself must not scroll, so the listener is not passive.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.deltaY === 0) return;
      const v = currentView();
      if (!v) return;
      const r = canvas.getBoundingClientRect();
      manualView.current = true;
      view.current = wheelZoom(v, e.deltaY, e.clientX - r.left, e.clientY - r.top);
      requestDraw();
    };
    canvas.addEventListener("wheel", onWheel, { passive: false });
    return () => canvas.removeEventListener("wheel", onWheel);
  }, [currentView, requestDraw]);

  // The keyboard, on the window: not while typing into a field, a dialog is open or the canvas is hidden.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const canvas = canvasRef.current;
      if (!canvas || canvas.getClientRects().length === 0) return;
      if (typedIntoField(e.target) || document.querySelector('[aria-modal="true"]')) return;
      const L = latest.current;
      const out = keyOutcome(
        e, L.state.selection, L.props.placements, L.props.sheets, L.props.marginsUm, Boolean(L.props.onRotateSelection),
      );
      if (!out) return;
      if (out.prevent) e.preventDefault();
      for (const a of out.actions) L.dispatch(a);
      if (out.rotate) L.props.onRotateSelection?.();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const fit = () => {
    manualView.current = false;
    view.current = null;
    requestDraw();
  };

  return (
    <div className="sheet-canvas" ref={boxRef}>
      <canvas
        ref={canvasRef}
        className="sheet-canvas-surface"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endGesture}
        onPointerLeave={endGesture}
      />
      <div className="canvas-controls">
        <button type="button" className="canvas-control" title={t("Zoom to fit")} aria-label={t("Zoom to fit")} onClick={fit}>
          <Icon name="fit" />
        </button>
        <label className="canvas-snap" title={t("Snap to margins and piece edges")}>
          <input type="checkbox" checked={snap} onChange={(e) => setSnap(e.target.checked)} />
          {t("Snap")}
        </label>
        <span className="canvas-zoom" title={t("Zoom (100% = real size on a 96 dpi screen)")}>
          {shownScale === null ? "" : zoomText(shownScale)}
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
    </div>
  );
}
