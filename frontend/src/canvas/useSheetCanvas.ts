// What the canvas of the job's sheets does, for SheetCanvas to render: it holds the view, the
// guides, the snapping switch and the gesture in progress, follows the box and the floating
// controls around it, loads the pictures, and schedules the drawing: only when something drawn has
// changed, at most once a frame, the pieces kept drawn offscreen between frames and copied. Every
// change of the job goes to the job store as an action.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useJob } from "../job/JobContext";
import type { Gutters, Margins } from "../job/geometry";
import type { JobItem, Placement, Sheet } from "../types";
import { checkerPattern, drawOver, drawPieces, drawSheets, type CutOverlay, type ItemLook, type Scene, type SheetBackground } from "./draw";
import { CanvasPictures, type Picture } from "./images";
import { LAYER_MARGIN, PieceLayers } from "./pieceLayer";
import { useCanvasBox } from "./useCanvasBox";
import { useCanvasInput, type DragState, type GestureInputs, type Guides } from "./useCanvasInput";
import { customerColors, drawingExtent, fitView, sheetOffsets, type CanvasView, type ScreenBox } from "./view";

/** What the view renders: the refs of the box and the canvas, the canvas's handlers and the controls' inputs. */
export interface SheetCanvasModel {
  boxRef: RefObject<HTMLDivElement | null>;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  onPointerDown: (e: PointerEvent<HTMLCanvasElement>) => void;
  onPointerMove: (e: PointerEvent<HTMLCanvasElement>) => void;
  endGesture: (e: PointerEvent<HTMLCanvasElement>) => void;
  /** Fits the drawing to the box again, ending a zoom by hand. */
  fit: () => void;
  snap: boolean;
  setSnap: (on: boolean) => void;
  /** The scale drawn last, null before the first drawing. */
  shownScale: number | null;
}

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

declare global {
  interface Window {
    /** With the test hooks on: pieces drawn into a new layer a frame at most, to watch a layer drawn in slices. */
    __tessaranCanvasSlicePieces?: number;
  }
}

/** Runs `f` when the page is idle (or soon, where the browser cannot tell). */
function whenIdle(f: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => f(), { timeout: 1000 });
  else setTimeout(f, 50);
}

function itemLooks(items: readonly JobItem[]): Map<string, ItemLook> {
  const colors = customerColors(items);
  return new Map(items.map((it) => [it.id, { artworkId: it.artworkId, bleedUm: it.bleedUm ?? 0, color: colors.get(it.id) ?? null }]));
}

/**
 * The boxes of the controls that float over the canvas (marked `data-over-canvas`, in the work
 * area around it), in the canvas's pixels: the fitted drawing keeps clear of them.
 */
function floatingBoxes(box: HTMLElement): ScreenBox[] {
  const area = box.parentElement ?? box;
  const o = box.getBoundingClientRect();
  return [...area.querySelectorAll("[data-over-canvas]")]
    .map((el) => el.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.height > 0)
    .map((r) => ({ left: r.left - o.left, top: r.top - o.top, right: r.right - o.left, bottom: r.bottom - o.top }));
}

export function useSheetCanvas(props: SheetCanvasProps): SheetCanvasModel {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const { size, dpr } = useCanvasBox(boxRef);
  const [snap, setSnap] = useState(true);
  const [shownScale, setShownScale] = useState<number | null>(null);

  const view = useRef<CanvasView | null>(null);
  const manualView = useRef(false);
  const fittedFor = useRef("");
  const guides = useRef<Guides>({ v: [], h: [] });
  const drag = useRef<DragState | null>(null);
  const frame = useRef(0);
  const clearBoxes = useRef<ScreenBox[] | null>(null);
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

  /**
   * The view, fitted first when there is none yet, or when the size, the extent or the floating
   * controls' boxes changed and no one zoomed by hand.
   */
  const currentView = useCallback((): CanvasView | null => {
    const L = latest.current;
    if (!L.size || L.size.w <= 0 || L.size.h <= 0) return null;
    // A refit waits for the gesture in progress to end, so the drawing does not jump under the pointer.
    if (view.current && (manualView.current || drag.current)) return view.current;
    // measured when they change size (below), never per drawing: a measure here would lay out the
    // whole page again whenever cards came in between two drawings
    clearBoxes.current ??= boxRef.current ? floatingBoxes(boxRef.current) : null;
    const clear = clearBoxes.current ?? [];
    const key = `${L.size.w}x${L.size.h}:${L.extent.w}x${L.extent.h}:${clear.map((b) => [b.left, b.top, b.right, b.bottom].map(Math.round).join(",")).join(";")}`;
    if (!view.current || key !== fittedFor.current) {
      view.current = fitView(L.size.w, L.size.h, L.props.sheets, clear);
      fittedFor.current = key;
    }
    return view.current;
  }, []);

  const picturesRef = useRef<CanvasPictures | null>(null);
  const layersRef = useRef<PieceLayers | null>(null);
  if (!layersRef.current) layersRef.current = new PieceLayers();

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
    // Read by the browser tests: the scene drawn last and how its pieces are drawn.
    if (window.__tessaranTestHooks === true) Object.assign(canvas, { tessaranPieces: { scene, drawPieces } });
    const sx = bw / L.size.w;
    const sy = bh / L.size.h;
    ctx.setTransform(sx, 0, 0, sy, 0, 0);
    const t0 = performance.now();
    // The pieces come from the layers kept between frames; the rest is drawn every time.
    ctx.clearRect(0, 0, L.size.w, L.size.h);
    drawSheets(ctx, scene, { left: 0, top: 0, right: L.size.w, bottom: L.size.h });
    const layers = layersRef.current;
    if (layers && window.__tessaranTestHooks === true) layers.slicePieces = window.__tessaranCanvasSlicePieces ?? Infinity;
    const more = layers?.paint(ctx, scene, sx, sy, bw, bh, pictures?.version ?? 0) ?? false;
    drawOver(ctx, scene);
    const ms = performance.now() - t0;
    d.count++;
    // Read by the browser tests: how often and how long the canvas drew, how many pieces are still
    // to be drawn before the picture is exact, how many pictures it decoded, and the view drawn
    // (scale, origin).
    canvas.dataset.draws = String(d.count);
    canvas.dataset.drawMs = ms.toFixed(3);
    canvas.dataset.pending = String(layers?.pending ?? 0);
    canvas.dataset.decoded = String(pictures?.decoded ?? 0);
    canvas.dataset.view = `${v.scale} ${v.ox} ${v.oy}`;
    setShownScale(v.scale);
    // a layer drawn in slices goes on in the next frame; at rest, the surfaces for the next zoom
    // levels are readied while the page is idle
    if (more) requestDrawRef.current();
    else if (layers?.cold) whenIdle(() => warmLayers(bw, bh));
  }, [currentView]);

  const warmLayers = useCallback((bw: number, bh: number) => {
    const layers = layersRef.current;
    if (layers && canvasRef.current && layers.warm(bw + 2 * LAYER_MARGIN, bh + 2 * LAYER_MARGIN)) whenIdle(() => warmLayers(bw, bh));
  }, []);

  const requestDraw = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      draw();
    });
  }, [draw]);
  const requestDrawRef = useRef(requestDraw);
  requestDrawRef.current = requestDraw;

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // A floating control that changes its size (another language, the export's progress), or the
  // canvas's own box, may call for a new fit: they are measured again once the page has been laid
  // out, and the next drawing uses that.
  useEffect(() => {
    const box = boxRef.current;
    const area = box?.parentElement;
    if (!box || !area || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => {
      clearBoxes.current = floatingBoxes(box);
      requestDraw();
    });
    watch.observe(box);
    area.querySelectorAll("[data-over-canvas]").forEach((el) => watch.observe(el));
    return () => watch.disconnect();
  }, [requestDraw]);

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
  useEffect(() => () => {
    picturesRef.current?.clear();
    layersRef.current?.clear();
  }, []);

  // Draw again whenever something drawn changed.
  useEffect(requestDraw, [
    requestDraw, props.sheets, props.placements, props.marginsUm, props.boundariesUm, props.bg, props.densityBarsUm,
    props.densityBarsOffsetUm, props.units, props.cut, looks, selected, invalid, hint, size, dpr,
  ]);

  const read = useCallback((): GestureInputs => {
    const L = latest.current;
    return {
      sheets: L.props.sheets, placements: L.props.placements, marginsUm: L.props.marginsUm, guttersUm: L.props.guttersUm,
      offsets: L.offsets, selected: L.selected, selection: L.state.selection, snap: L.snap, dispatch: L.dispatch,
      onRotateSelection: L.props.onRotateSelection,
    };
  }, []);
  const { onPointerDown, onPointerMove, endGesture } = useCanvasInput(
    { canvas: canvasRef, view, manualView, drag, guides }, read, currentView, requestDraw,
  );

  const fit = () => {
    manualView.current = false;
    view.current = null;
    requestDraw();
  };

  return { boxRef, canvasRef, onPointerDown, onPointerMove, endGesture, fit, snap, setSnap, shownScale };
}
