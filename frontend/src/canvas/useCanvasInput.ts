// The canvas's input: pointer gestures (guides pulled from the rulers, marquee selection,
// dragging pieces with snapping, panning), wheel zoom about the pointer and the keyboard. The
// gestures change only the view, the guides and the gesture in progress that the canvas holds in
// refs; every change of the job goes to the store as an action.
import { useEffect, useLayoutEffect, type PointerEvent, type RefObject } from "react";
import type { JobDispatch } from "../job/JobContext";
import type { Gutters, Margins } from "../job/geometry";
import type { Placement, Sheet } from "../types";
import { hitTest, keyOutcome, marqueeSelection, moveActions, offsetOf, type MovedPiece, type ScreenRect } from "./gestures";
import { RULER_PX, wheelZoom, type CanvasView } from "./view";

export interface Guides {
  v: number[];
  h: number[];
}

export type DragState =
  | { kind: "guide"; axis: "v" | "h"; index: number }
  | { kind: "marquee"; rect: ScreenRect }
  | { kind: "move"; pieces: MovedPiece[]; sx: number; sy: number; moved: boolean }
  | { kind: "pan"; sx: number; sy: number; ox: number; oy: number };

/** What the gestures read of the latest render. */
export interface GestureInputs {
  sheets: readonly Sheet[];
  placements: readonly Placement[];
  marginsUm: Margins;
  guttersUm: Gutters;
  offsets: readonly number[];
  selected: ReadonlySet<string>;
  selection: readonly string[];
  snap: boolean;
  dispatch: JobDispatch;
  onRotateSelection?: (() => void) | null;
}

/** The canvas's refs the input reads and changes. */
export interface CanvasRefs {
  canvas: RefObject<HTMLCanvasElement | null>;
  view: { current: CanvasView | null };
  /** Set once the operator zoomed: no refit follows a change of size. */
  manualView: { current: boolean };
  drag: { current: DragState | null };
  guides: { current: Guides };
}

/** A pointer within this many pixels of a guide picks it up. */
const GUIDE_GRAB_PX = 4;

/** True when a key goes to a field, a list or a text area (check boxes included). */
function typedIntoField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "SELECT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

/**
 * The pointer handlers of the canvas element, with the wheel and keyboard listeners installed.
 * `currentView` gives the view (fitted first when due), `read` the latest render's inputs.
 */
export function useCanvasInput(refs: CanvasRefs, read: () => GestureInputs, currentView: () => CanvasView | null, requestDraw: () => void) {
  const { canvas: canvasRef, view, manualView, drag, guides } = refs;

  const position = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };

  const onPointerDown = (e: PointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0) return;
    // the keys that follow a press belong to the canvas, out of any field that had the focus
    e.currentTarget.focus({ preventScroll: true });
    const v = currentView();
    if (!v) return;
    const { px, py } = position(e);
    const L = read();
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
    const placements = L.placements;
    const hit = hitTest(v, L.offsets, placements, px, py);
    if (hit) {
      const wasSelected = L.selected.has(hit.id);
      if (!wasSelected) L.dispatch({ type: "setSelection", selection: [hit.id] });
      const moving = wasSelected ? [hit, ...placements.filter((p) => p.id !== hit.id && L.selected.has(p.id))] : [hit];
      const pieces = moving.map((p) => ({ id: p.id, x: p.xUm, z: offsetOf(L.offsets, p.sheetIndex) + p.yUm, sheetIndex: p.sheetIndex }));
      drag.current = { kind: "move", pieces, sx: px, sy: py, moved: false };
      return;
    }
    if (L.selection.length > 0) L.dispatch({ type: "setSelection", selection: [] });
    drag.current = { kind: "pan", sx: px, sy: py, ox: v.ox, oy: v.oy };
  };

  const onPointerMove = (e: PointerEvent<HTMLCanvasElement>) => {
    const dg = drag.current;
    const v = view.current;
    if (!dg || !v) return;
    const { px, py } = position(e);
    const L = read();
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
          sheets: L.sheets, offsets: L.offsets, placements: L.placements, margins: L.marginsUm,
          gutters: L.guttersUm, guides: guides.current, snap: L.snap, scale: v.scale,
        },
        dg.pieces, dx, dy, !dg.moved,
      );
      if (!actions) return;
      dg.moved = true;
      for (const a of actions) L.dispatch(a);
    }
  };

  const endGesture = (e: PointerEvent<HTMLCanvasElement>) => {
    const dg = drag.current;
    if (!dg) return;
    drag.current = null;
    const { px, py } = position(e);
    const L = read();
    if (dg.kind === "guide") {
      // A vertical guide dropped on the left ruler, or a horizontal one on the top ruler, goes.
      const dropped = dg.axis === "v" ? px < RULER_PX : py < RULER_PX;
      if (dropped) {
        const g = guides.current;
        guides.current = dg.axis === "v" ? { ...g, v: g.v.filter((_, i) => i !== dg.index) } : { ...g, h: g.h.filter((_, i) => i !== dg.index) };
      }
    } else if (dg.kind === "marquee" && view.current) {
      L.dispatch({ type: "setSelection", selection: marqueeSelection(view.current, L.offsets, L.placements, dg.rect) });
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
  }, [canvasRef, manualView, view, currentView, requestDraw]);

  // The keyboard, on the window: not while typing into a field, a dialog is open or the canvas is
  // hidden. Attached as the canvas is put in the page, so no key pressed on a shown canvas is lost.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const canvas = canvasRef.current;
      if (!canvas || canvas.getClientRects().length === 0) return;
      if (typedIntoField(e.target) || document.querySelector('[aria-modal="true"]')) return;
      const L = read();
      const out = keyOutcome(e, L.selection, L.placements, L.sheets, L.marginsUm, Boolean(L.onRotateSelection));
      if (!out) return;
      if (out.prevent) e.preventDefault();
      for (const a of out.actions) L.dispatch(a);
      if (out.rotate) L.onRotateSelection?.();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // `read` reads the canvas's latest-render ref: the listener stays for the canvas's life
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { onPointerDown, onPointerMove, endGesture };
}
