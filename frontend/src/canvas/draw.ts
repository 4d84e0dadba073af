// One pass of drawing the sheet canvas: sheets, density bars, pieces with their thumbnails and
// outlines, marks overlays, cut lines, group boundaries, the empty-job hint, the marquee, the guides
// and the rulers, in that order, on a context already scaled to CSS pixels. It reads the scene it
// is given and nothing else. The canvas keeps the pieces drawn between frames (pieceLayer.ts) and
// draws the rest, which is cheap, every time.
import type { Margins } from "../job/geometry";
import type { Placement, Sheet } from "../types";
import type { ScreenRect } from "./gestures";
import type { Picture } from "./images";
import { RULER_PX, rulerLabel, rulerStep, type CanvasView } from "./view";

export type SheetBackground = "white" | "dark" | "checker";

/** Closed paths of [x, y] µm points in the unrotated piece box, by item id. */
export type CutOutlines = Record<string, [number, number][][]>;

export interface CutOverlay {
  shape: "bbox" | "contour";
  outlines: CutOutlines | null;
}

/** What the canvas knows of an item when drawing its pieces. */
export interface ItemLook {
  artworkId: string;
  bleedUm: number;
  color: string | null;
}

export interface Scene {
  width: number;
  height: number;
  view: CanvasView;
  sheets: readonly Sheet[];
  offsets: readonly number[];
  placements: readonly Placement[];
  margins: Margins;
  boundaries: readonly number[];
  bg: SheetBackground;
  densityBarsUm: number | null;
  densityBarsOffsetUm: number;
  units: string;
  cut: CutOverlay | null;
  /** The overlay picture of each sheet that has one. */
  overlays: ReadonlyMap<number, Picture>;
  thumb: (artworkId: string) => Picture | null;
  items: ReadonlyMap<string, ItemLook>;
  selected: ReadonlySet<string>;
  invalid: ReadonlySet<string>;
  /** The empty-job hint, or null when it is not shown. */
  hint: string | null;
  marquee: ScreenRect | null;
  guides: { v: readonly number[]; h: readonly number[] };
  /** The device pixel ratio, for the shadow's blur (which the transform does not scale). */
  dpr: number;
  checker: CanvasPattern | string;
}

const DENSITY_COLORS = ["#00ffff", "#ff00ff", "#ffff00", "#000000", "#ffffff"];
const TINT = "rgba(0, 122, 204, 0.25)";
const LOCK_SIGN = "🔒";
/** Lines reach this far beyond a box; boxes further off screen are not drawn. */
const CULL_PAD = 4;

/** The checker tile of the transparent background: #555 with two #6e6e6e squares. */
export function checkerPattern(ctx: CanvasRenderingContext2D): CanvasPattern | string {
  try {
    const tile = document.createElement("canvas");
    tile.width = 16;
    tile.height = 16;
    const t = tile.getContext("2d");
    if (!t) return "#555";
    t.fillStyle = "#555";
    t.fillRect(0, 0, 16, 16);
    t.fillStyle = "#6e6e6e";
    t.fillRect(0, 0, 8, 8);
    t.fillRect(8, 8, 8, 8);
    return ctx.createPattern(tile, "repeat") ?? "#555";
  } catch {
    return "#555";
  }
}

/** The unrotated size of a piece drawn turned by deg in its box, with the picture's aspect a. */
export function unrotatedSize(w: number, h: number, deg: number, aspect: number): { w: number; h: number } {
  const r = ((deg % 360) + 360) % 360;
  if (r === 0 || r === 180) return { w, h };
  if (r === 90 || r === 270) return { w: h, h: w };
  const rad = (r * Math.PI) / 180;
  const hb = w / (aspect * Math.abs(Math.cos(rad)) + Math.abs(Math.sin(rad)));
  return { w: aspect * hb, h: hb };
}

/** How far a piece's cut line lies inside its box: the bleed, at most to the middle; a negative bleed lies outside. */
export function cutInset(w: number, h: number, bleedUm: number): number {
  return Math.min(bleedUm, Math.max(0, (Math.min(w, h) - 1) / 2));
}

/** A rectangle of the canvas in CSS pixels: what a pass has to cover. */
export interface Region {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

type Visible = (x: number, y: number, w: number, h: number) => boolean;
type SheetRect = (i: number) => { x: number; y: number; w: number; h: number };

/** Whether a box (or lines reaching a little beyond it) shows in the region. */
const visibleIn = (region: Region): Visible => (x, y, w, h) =>
  x <= region.right + CULL_PAD && y <= region.bottom + CULL_PAD && x + w >= region.left - CULL_PAD && y + h >= region.top - CULL_PAD;

/** Where sheet i lies on screen. */
function sheetRectOf(sc: Scene): SheetRect {
  const { scale: s, ox, oy } = sc.view;
  return (i) => ({ x: ox, y: oy + sc.offsets[i] * s, w: sc.sheets[i].widthUm * s, h: sc.sheets[i].heightUm * s });
}

export function drawScene(ctx: CanvasRenderingContext2D, sc: Scene): void {
  const all = { left: 0, top: 0, right: sc.width, bottom: sc.height };
  ctx.clearRect(0, 0, sc.width, sc.height);
  drawSheets(ctx, sc, all);
  drawPieces(ctx, sc, all);
  drawOver(ctx, sc);
}

/** The sheets with their fill, shadow and margins, and the density bars, each where it reaches into `region`. */
export function drawSheets(ctx: CanvasRenderingContext2D, sc: Scene, region: Region): void {
  const s = sc.view.scale;
  const fill = sc.bg === "white" ? "#ffffff" : sc.bg === "dark" ? "#181818" : sc.checker;
  const sheetRect = sheetRectOf(sc);
  const visible = visibleIn(region);

  // Sheets and their margins.
  const m = sc.margins;
  const anyMargin = m.top > 0 || m.right > 0 || m.bottom > 0 || m.left > 0;
  for (let i = 0; i < sc.sheets.length; i++) {
    const r = sheetRect(i);
    if (!visible(r.x - 30, r.y - 30, r.w + 60, r.h + 60)) continue;
    // The shadow is cast by a plain fill: a blurred shadow of a patterned fill costs a whole
    // extra layer, hundreds of milliseconds a frame in a software renderer.
    ctx.save();
    ctx.shadowColor = "rgba(0,0,0,0.6)";
    ctx.shadowBlur = 14 * sc.dpr;
    ctx.fillStyle = typeof fill === "string" ? fill : "#555";
    ctx.fillRect(r.x, r.y, r.w, r.h);
    ctx.restore();
    if (typeof fill !== "string") {
      ctx.fillStyle = fill;
      ctx.fillRect(r.x, r.y, r.w, r.h);
    }
    if (anyMargin) {
      ctx.save();
      ctx.strokeStyle = "#8ab4d8";
      ctx.lineWidth = 1;
      ctx.setLineDash([6, 4]);
      ctx.strokeRect(r.x + m.left * s, r.y + m.top * s, r.w - (m.left + m.right) * s, r.h - (m.top + m.bottom) * s);
      ctx.restore();
    }
  }

  drawDensityBars(ctx, sc, sheetRect, region);
}

/** The rest of a pass, over the pieces: marks overlays, cut lines, group boundaries, the hint, the marquee, the guides and the rulers. */
export function drawOver(ctx: CanvasRenderingContext2D, sc: Scene): void {
  const { width, height } = sc;
  const { scale: s, ox, oy } = sc.view;
  const sheetRect = sheetRectOf(sc);
  const visible = visibleIn({ left: 0, top: 0, right: width, bottom: height });

  for (const [i, picture] of sc.overlays) {
    if (!sc.sheets[i]) continue;
    const r = sheetRect(i);
    ctx.drawImage(picture.image, r.x, r.y, r.w, r.h);
  }

  if (sc.cut) drawCutLines(ctx, sc, sc.cut, visible);

  if (sc.boundaries.length > 0 && sc.sheets.length > 0) {
    ctx.save();
    ctx.strokeStyle = "#e57373";
    ctx.lineWidth = 1.5;
    ctx.setLineDash([10, 6]);
    ctx.beginPath();
    for (const b of sc.boundaries) {
      const y = oy + b * s;
      ctx.moveTo(ox, y);
      ctx.lineTo(ox + sc.sheets[0].widthUm * s, y);
    }
    ctx.stroke();
    ctx.restore();
  }

  if (sc.hint !== null && sc.sheets.length > 0) {
    const r = sheetRect(0);
    ctx.save();
    ctx.font = "14px sans-serif";
    ctx.fillStyle = sc.bg === "white" ? "#777" : "#a5a5a5";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(sc.hint, r.x + r.w / 2, r.y + r.h / 2);
    ctx.restore();
  }

  if (sc.marquee) {
    const q = sc.marquee;
    const x = Math.min(q.x0, q.x1);
    const y = Math.min(q.y0, q.y1);
    const w = Math.abs(q.x1 - q.x0);
    const h = Math.abs(q.y1 - q.y0);
    ctx.fillStyle = "rgba(0, 122, 204, 0.15)";
    ctx.fillRect(x, y, w, h);
    ctx.strokeStyle = "#007acc";
    ctx.lineWidth = 1;
    ctx.strokeRect(x, y, w, h);
  }

  if (sc.guides.v.length > 0 || sc.guides.h.length > 0) {
    ctx.save();
    ctx.strokeStyle = "rgba(77, 208, 225, 0.85)";
    ctx.lineWidth = 1;
    ctx.setLineDash([5, 4]);
    ctx.beginPath();
    for (const v of sc.guides.v) {
      const x = ox + v * s;
      ctx.moveTo(x, 0);
      ctx.lineTo(x, height);
    }
    for (const g of sc.guides.h) {
      const y = oy + g * s;
      ctx.moveTo(0, y);
      ctx.lineTo(width, y);
    }
    ctx.stroke();
    ctx.restore();
  }

  drawRulers(ctx, sc);
}

function drawDensityBars(ctx: CanvasRenderingContext2D, sc: Scene, sheetRect: SheetRect, region: Region): void {
  const d = sc.densityBarsUm ?? 0;
  if (!(d > 0)) return;
  const s = sc.view.scale;
  const off = Math.max(0, sc.densityBarsOffsetUm);
  for (let i = 0; i < sc.sheets.length; i++) {
    const sheet = sc.sheets[i];
    const r = sheetRect(i);
    // Only the squares in the region: from the first whose bottom is below its top edge.
    const first = Math.max(0, Math.floor((region.top - r.y) / (d * s)));
    for (let k = first; k * d < sheet.heightUm; k++) {
      const y = r.y + k * d * s;
      if (y > region.bottom) break;
      const h = Math.min(d, sheet.heightUm - k * d) * s;
      ctx.fillStyle = DENSITY_COLORS[k % DENSITY_COLORS.length];
      ctx.fillRect(r.x + off * s, y, d * s, h);
      ctx.fillRect(r.x + (sheet.widthUm - off - d) * s, y, d * s, h);
    }
  }
}

/** A piece's box on screen, in CSS pixels. */
export function pieceBox(sc: Scene, p: Placement): { x: number; y: number; w: number; h: number } {
  const { scale: s, ox, oy } = sc.view;
  return { x: ox + p.xUm * s, y: oy + ((sc.offsets[p.sheetIndex] ?? 0) + p.yUm) * s, w: p.wUm * s, h: p.hUm * s };
}

/**
 * The pieces in list order, each where it reaches into `region`: thumbnail (or tint), outline and
 * lock sign. The part of a pass the canvas keeps drawn between frames (pieceLayer.ts).
 *
 * With many pieces in view a pass is mostly the context's own cost per call, so each piece takes
 * as few as give the same pixels: a style is set only when it changes, and a turned thumbnail is
 * drawn without a save and restore, the context's transform set back in one call.
 */
/**
 * Draws the pieces that reach into `region`, in order: all of them, or placements `from` up to
 * `to` (a layer drawn in slices).
 */
export function drawPieces(ctx: CanvasRenderingContext2D, sc: Scene, region: Region, from = 0, to = sc.placements.length): void {
  const visible = visibleIn(region);
  const { scale: s, ox, oy } = sc.view;
  const m = ctx.getTransform();
  const base: Affine = [m.a, m.b, m.c, m.d, m.e, m.f];
  let fill = "";
  let stroke = "";
  let lineWidth = -1;
  let font = "";
  const all = sc.placements;
  const end = Math.min(to, all.length);
  for (let i = from; i < end; i++) {
    const p = all[i];
    const x = ox + p.xUm * s;
    const y = oy + ((sc.offsets[p.sheetIndex] ?? 0) + p.yUm) * s;
    const w = p.wUm * s;
    const h = p.hUm * s;
    if (!visible(x, y, w, h)) continue;
    const look = sc.items.get(p.itemId);
    const picture = look ? sc.thumb(look.artworkId) : null;
    if (picture) drawThumb(ctx, base, picture, x, y, w, h, p.rotationDeg);
    else {
      if (fill !== TINT) ctx.fillStyle = fill = TINT;
      ctx.fillRect(x, y, w, h);
    }
    const invalid = sc.invalid.has(p.id);
    const selected = sc.selected.has(p.id);
    const color = invalid ? "#ff5555" : p.locked ? "#ffb74d" : selected ? "#007acc" : (look?.color ?? "rgba(0,0,0,0.25)");
    const lw = invalid || selected ? 2.5 : p.locked ? 2 : 1;
    if (color !== stroke) ctx.strokeStyle = stroke = color;
    if (lw !== lineWidth) ctx.lineWidth = lineWidth = lw;
    ctx.strokeRect(x, y, w, h);
    if (p.locked && w > 14) {
      if (font !== LOCK_FONT) ctx.font = font = LOCK_FONT;
      if (fill !== LOCK_COLOR) ctx.fillStyle = fill = LOCK_COLOR;
      ctx.fillText(LOCK_SIGN, x + 3, y + 14);
    }
  }
}

const LOCK_FONT = "12px sans-serif";
const LOCK_COLOR = "#ffb74d";

/** A context's transform: a, b, c, d, e, f. */
type Affine = [number, number, number, number, number, number];

/**
 * The thumbnail in its box, turned by deg about the box's middle; the context's transform is `base`
 * before and after. The turn is the context's own (a matrix made here with cos 90° as computed,
 * 6e-17, is not axis-aligned and is drawn a little otherwise).
 */
function drawThumb(ctx: CanvasRenderingContext2D, base: Affine, pic: Picture, x: number, y: number, w: number, h: number, deg: number): void {
  const r = ((deg % 360) + 360) % 360;
  if (r === 0) {
    ctx.drawImage(pic.image, x, y, w, h);
    return;
  }
  const u = unrotatedSize(w, h, r, pic.width / Math.max(1, pic.height));
  ctx.translate(x + w / 2, y + h / 2);
  ctx.rotate((r * Math.PI) / 180);
  ctx.drawImage(pic.image, -u.w / 2, -u.h / 2, u.w, u.h);
  ctx.setTransform(base[0], base[1], base[2], base[3], base[4], base[5]);
}

function drawCutLines(ctx: CanvasRenderingContext2D, sc: Scene, cut: CutOverlay, visible: Visible): void {
  const s = sc.view.scale;
  ctx.save();
  ctx.strokeStyle = "#ec0fbf";
  ctx.lineWidth = 1.5;
  ctx.setLineDash([7, 4]);
  ctx.beginPath();
  for (const p of sc.placements) {
    const { x, y, w, h } = pieceBox(sc, p);
    const look = sc.items.get(p.itemId);
    const bleed = look?.bleedUm ?? 0;
    if (!visible(x - Math.abs(bleed) * s, y - Math.abs(bleed) * s, w + 2 * Math.abs(bleed) * s, h + 2 * Math.abs(bleed) * s)) continue;
    const paths = cut.shape === "contour" ? cut.outlines?.[p.itemId] : undefined;
    if (paths && paths.length > 0) {
      const picture = look ? sc.thumb(look.artworkId) : null;
      const aspect = picture ? picture.width / Math.max(1, picture.height) : 1;
      const u = unrotatedSize(p.wUm, p.hUm, p.rotationDeg, aspect);
      const rad = ((((p.rotationDeg % 360) + 360) % 360) * Math.PI) / 180;
      const cos = Math.cos(rad);
      const sin = Math.sin(rad);
      const cx = x + w / 2;
      const cy = y + h / 2;
      for (const path of paths) {
        if (path.length < 3) continue;
        for (let k = 0; k < path.length; k++) {
          const lx = (path[k][0] - u.w / 2) * s;
          const ly = (path[k][1] - u.h / 2) * s;
          const px = cx + lx * cos - ly * sin;
          const py = cy + lx * sin + ly * cos;
          if (k === 0) ctx.moveTo(px, py);
          else ctx.lineTo(px, py);
        }
        ctx.closePath();
      }
    } else {
      const inset = cutInset(p.wUm, p.hUm, bleed) * s;
      ctx.rect(x + inset, y + inset, w - 2 * inset, h - 2 * inset);
    }
  }
  ctx.stroke();
  ctx.restore();
}

function drawRulers(ctx: CanvasRenderingContext2D, sc: Scene): void {
  const { width, height } = sc;
  const { scale: s, ox, oy } = sc.view;
  const band = RULER_PX;
  ctx.save();
  ctx.fillStyle = "rgba(24, 24, 24, 0.92)";
  ctx.fillRect(band, 0, width - band, band);
  ctx.fillRect(0, band, band, height - band);
  ctx.strokeStyle = "#3a3a3a";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(band, band - 0.5);
  ctx.lineTo(width, band - 0.5);
  ctx.moveTo(band - 0.5, band);
  ctx.lineTo(band - 0.5, height);
  ctx.stroke();

  const k = rulerStep(s, sc.units);
  ctx.font = "9px sans-serif";
  ctx.fillStyle = "#9a9a9a";
  ctx.strokeStyle = "#5a5a5a";
  ctx.textBaseline = "alphabetic";
  const ticks = new Path2D();
  // Top ruler: drawing x.
  ctx.textAlign = "left";
  eachTick(ox, s, k, width, (v, x) => {
    ticks.moveTo(x, band - 6);
    ticks.lineTo(x, band);
    ctx.fillText(rulerLabel(v, sc.units), x + 3, 9);
  });
  // Left ruler: drawing y, through the gaps between sheets too; labels read from bottom to top.
  ctx.textAlign = "right";
  eachTick(oy, s, k, height, (v, y) => {
    ticks.moveTo(band - 6, y);
    ticks.lineTo(band, y);
    ctx.save();
    ctx.translate(9, y + 3);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(rulerLabel(v, sc.units), 0, 0);
    ctx.restore();
  });
  ctx.stroke(ticks);
  ctx.fillStyle = "rgba(24, 24, 24, 1)";
  ctx.fillRect(0, 0, band, band);
  ctx.restore();
}

/**
 * The ticks of one ruler, every k µm from the multiple of k at or before the band's inner corner
 * to the far edge, those within the corner left out: the value and its screen position.
 */
function eachTick(origin: number, s: number, k: number, end: number, visit: (v: number, at: number) => void): void {
  for (let i = Math.floor((RULER_PX - origin) / s / k); ; i++) {
    const at = origin + i * k * s;
    if (at > end) break;
    if (at >= RULER_PX) visit(i * k, at);
  }
}
