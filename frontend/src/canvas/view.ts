// The sheet canvas's view: where the stacked sheets lie on screen, its fitting and wheel zoom, the
// zoom figure, the ruler's step and labels, and the customer colours of the outlines. Plain
// functions of numbers and records; nothing here touches the page or the job store.
import type { JobItem, Sheet } from "../types";

/** Screen pixels per micrometre, and the screen position of the drawing's origin. */
export interface CanvasView {
  scale: number;
  ox: number;
  oy: number;
}

/** The gap between two stacked sheets. */
export const SHEET_GAP_UM = 20_000;
/** Width of the rulers along the top and left edges, in screen pixels. */
export const RULER_PX = 20;
export const MIN_SCALE = 0.000001;
export const MAX_SCALE = 0.1;
export const WHEEL_STEP = 1.12;
/** The scale at which one inch is 96 screen pixels: the zoom figure's 100%. */
export const REAL_SIZE_SCALE = 96 / 25_400;

/** The drawing y of the top of each sheet: sheet 0 at 0, each next one a gap below the last. */
export function sheetOffsets(sheets: readonly Sheet[]): number[] {
  const offsets: number[] = [];
  let y = 0;
  for (const s of sheets) {
    offsets.push(y);
    y += s.heightUm + SHEET_GAP_UM;
  }
  return offsets;
}

/** The drawing's width (widest sheet) and height (to the end of the last sheet), each at least 1 µm. */
export function drawingExtent(sheets: readonly Sheet[], offsets: readonly number[]): { w: number; h: number } {
  let w = 1;
  for (const s of sheets) if (s.widthUm > w) w = s.widthUm;
  const last = sheets.length - 1;
  const h = last >= 0 ? offsets[last] + sheets[last].heightUm : 1;
  return { w, h: Math.max(1, h) };
}

/** A box in canvas pixels: a control floating over the canvas. */
export interface ScreenBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The room kept between a fitted drawing and a floating control it steps round. */
export const CONTROL_GAP_PX = 6;

const overlaps = (a: ScreenBox, b: ScreenBox) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);

/**
 * The view that shows the whole drawing at 90% of the canvas, centred, and clear of the floating
 * controls in `clear`. Where the centred fit would lie under one, the drawing steps round the
 * controls, each beside it (narrower) or above or below it (shorter): it fills the room left,
 * still 5% off the canvas's own edges and `CONTROL_GAP_PX` off a control's, centred in it. Of the
 * ways that keep clear of them all the largest wins (the centred fit when none does).
 */
export function fitView(width: number, height: number, sheets: readonly Sheet[], clear: readonly ScreenBox[] = []): CanvasView {
  const { w, h } = drawingExtent(sheets, sheetOffsets(sheets));
  const fitIn = (r: ScreenBox): CanvasView => {
    const scale = Math.min((r.right - r.left) / w, (r.bottom - r.top) / h);
    return { scale, ox: (r.left + r.right - w * scale) / 2, oy: (r.top + r.bottom - h * scale) / 2 };
  };
  const drawn = (v: CanvasView): ScreenBox => ({ left: v.ox, top: v.oy, right: v.ox + w * v.scale, bottom: v.oy + h * v.scale });
  const canvasRoom = (): ScreenBox => ({ left: 0.05 * width, top: 0.05 * height, right: 0.95 * width, bottom: 0.95 * height });
  const whole = fitIn(canvasRoom());
  if (!clear.some((b) => overlaps(drawn(whole), b))) return whole;
  let best: CanvasView | null = null;
  // each control is left alone (0), stepped round beside it (1), or above or below it (2)
  for (let way = 0; way < 3 ** clear.length; way++) {
    const room = canvasRoom();
    clear.forEach((b, i) => {
      const choice = Math.floor(way / 3 ** i) % 3;
      if (choice === 1) {
        if (b.left + b.right > width) room.right = Math.min(room.right, b.left - CONTROL_GAP_PX);
        else room.left = Math.max(room.left, b.right + CONTROL_GAP_PX);
      } else if (choice === 2) {
        if (b.top + b.bottom < height) room.top = Math.max(room.top, b.bottom + CONTROL_GAP_PX);
        else room.bottom = Math.min(room.bottom, b.top - CONTROL_GAP_PX);
      }
    });
    if (room.right - room.left <= 1 || room.bottom - room.top <= 1) continue;
    const v = fitIn(room);
    if (clear.some((b) => overlaps(drawn(v), b))) continue;
    if (!best || v.scale > best.scale) best = v;
  }
  return best ?? whole;
}

/** One wheel step about the point (cx, cy): away from the user (negative delta) zooms in. */
export function wheelZoom(view: CanvasView, deltaY: number, cx: number, cy: number): CanvasView {
  const wanted = deltaY < 0 ? view.scale * WHEEL_STEP : view.scale / WHEEL_STEP;
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, wanted));
  const f = scale / view.scale;
  return { scale, ox: cx - (cx - view.ox) * f, oy: cy - (cy - view.oy) * f };
}

/** The zoom figure: 100% when an inch is 96 pixels. */
export function zoomText(scale: number): string {
  return `${Math.floor((scale / REAL_SIZE_SCALE) * 100 + 0.5)}%`;
}

const STEP_FACTORS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];
const MIN_TICK_PX = 60;

/** The ruler's tick step in µm: the first of 1, 2, 5 … 1000 mm (or inches) at least 60 px long. */
export function rulerStep(scale: number, units: string): number {
  const u = units === "US" ? 25_400 : 1_000;
  for (const f of STEP_FACTORS) if (f * u * scale >= MIN_TICK_PX) return f * u;
  return 1000 * u;
}

/** A tick's value in millimetres (or inches), at most two decimals, no trailing zeros. */
export function rulerLabel(um: number, units: string): string {
  const v = um / (units === "US" ? 25_400 : 1_000);
  const r = Math.round(v * 100) / 100;
  return String(r === 0 ? 0 : r);
}

/**
 * The outline colour of each item's pieces by customer: the distinct non-empty customers in item
 * order, spread round the hue circle; none at all with fewer than two customers.
 */
export function customerColors(items: readonly JobItem[]): Map<string, string> {
  const order = new Map<string, number>();
  for (const it of items) if (it.customer && !order.has(it.customer)) order.set(it.customer, order.size);
  const colors = new Map<string, string>();
  if (order.size < 2) return colors;
  for (const it of items) {
    const i = it.customer ? order.get(it.customer) : undefined;
    if (i !== undefined) colors.set(it.id, `hsl(${(i * 137.508) % 360}, 70%, 60%)`);
  }
  return colors;
}
