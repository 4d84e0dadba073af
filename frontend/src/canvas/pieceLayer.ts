// The pieces of the sheet canvas kept drawn between frames in offscreen layers, one per zoom level
// lately shown, each a little larger than the canvas. The sheets under them are drawn every frame,
// so the background's pattern stays where the screen has it. A pan by whole pixels copies the
// layer at its new place; a change of the selection, of the invalid pieces or of a few placements
// draws again only the pixels of the pieces that changed, every piece that reaches into them drawn
// in its order under a pixel-aligned clip.
//
// A new zoom level (or a pan past a layer's edge) is drawn into a new layer in slices, a few
// milliseconds of pieces a frame, so that no frame of a zoom holds the page for long; until the
// layer is whole, the frame shows the nearest layer already drawn, scaled to the new level, and
// then the exact pieces. Any other new look (an item's colour, a thumbnail that came) is drawn
// straight onto the canvas, and a layer is made for it on the second frame that wants it.
import type { Placement } from "../types";
import { drawPieces, pieceBox, type Region, type Scene } from "./draw";

/** How far a layer reaches past each edge of the canvas, in device pixels: room for a pan. */
export const LAYER_MARGIN = 160;
/** Layers kept: the zoom levels lately shown. */
const KEPT_LAYERS = 3;
/** Changed pieces drawn again one by one; past this many, in one rectangle round them all. */
const MAX_PATCHES = 24;
/** A piece's outline (2.5 px at most) and its smoothing reach this far past its box; the lock sign reaches further. */
const OUTLINE_PAD = 3;
const LOCK_PAD = 24;
/** Offsets that differ from whole pixels by less than this are whole pixels. */
const PIXEL_EPSILON = 1e-6;
/** The time a frame spends drawing pieces into a layer that is not whole yet, in ms. */
const SLICE_MS = 10;
/** Pieces drawn between two looks at the clock. */
const SLICE_CHUNK = 200;

/** Everything the pieces' pixels depend on besides the position of the view. */
interface Look {
  scale: number;
  sx: number;
  sy: number;
  offsets: Scene["offsets"];
  items: Scene["items"];
  pictures: number;
}

const sameOffsets = (a: readonly number[], b: readonly number[]) => a === b || (a.length === b.length && a.every((v, i) => v === b[i]));

/** The same pieces, drawn at another zoom level perhaps. */
const sameLookAnyScale = (a: Look, b: Look) =>
  a.sx === b.sx && a.sy === b.sy && a.items === b.items && a.pictures === b.pictures && sameOffsets(a.offsets, b.offsets);

const sameLook = (a: Look, b: Look) => a.scale === b.scale && sameLookAnyScale(a, b);

/** A layer still being drawn in slices: what it is drawn from, and the placement it goes on from. */
interface Slicing {
  placements: readonly Placement[];
  selected: ReadonlySet<string>;
  invalid: ReadonlySet<string>;
  next: number;
}

interface Layer {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  look: Look;
  /** The device position of the drawing's origin in the layer. */
  ax: number;
  ay: number;
  placements: readonly Placement[];
  selected: ReadonlySet<string>;
  invalid: ReadonlySet<string>;
  used: number;
  /** Set while the layer is not whole yet. */
  slicing: Slicing | null;
}

/** A rectangle of a layer in device pixels: [x0, x1) × [y0, y1). */
interface Patch {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/**
 * A canvas for a layer. Its pixels are read back (a pixel, to raster each slice as it is drawn),
 * so it is kept in memory the browser reads cheaply.
 */
function newSurface(): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } | null {
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  return ctx ? { canvas, ctx } : null;
}

export class PieceLayers {
  private layers: Layer[] = [];
  /** Surfaces readied in idle time for the layers still to come. */
  private spares: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }[] = [];
  private clock = 0;
  /** The look of the last frame drawn without a layer. */
  private direct: Look | null = null;

  /** Pieces still to be drawn before the canvas shows its exact picture (0 when at rest). */
  pending = 0;
  /** Pieces drawn into each new layer a frame at most; for tests that watch a layer drawn in slices. */
  slicePieces = Infinity;

  /**
   * Draws the pieces of `sc` onto `ctx`, a canvas of bw × bh device pixels, sx × sy of them to a
   * CSS pixel, whose transform is scale(sx, sy) and stays so. `pictures` changes whenever a
   * thumbnail comes or goes. Returns true when the frame shows a layer not yet whole: the caller
   * draws another frame, and so on until this returns false.
   */
  paint(ctx: CanvasRenderingContext2D, sc: Scene, sx: number, sy: number, bw: number, bh: number, pictures: number): boolean {
    const look: Look = { scale: sc.view.scale, sx, sy, offsets: sc.offsets, items: sc.items, pictures };
    const ox = sc.view.ox * sx;
    const oy = sc.view.oy * sy;
    let layer: Layer | null = null;
    let dx = 0;
    let dy = 0;
    for (const l of this.layers) {
      if (!sameLook(l.look, look)) continue;
      const fx = l.ax - ox;
      const fy = l.ay - oy;
      const ix = Math.round(fx);
      const iy = Math.round(fy);
      if (Math.abs(fx - ix) > PIXEL_EPSILON || Math.abs(fy - iy) > PIXEL_EPSILON) continue;
      if (ix < 0 || iy < 0 || ix + bw > l.canvas.width || iy + bh > l.canvas.height) continue;
      layer = l;
      dx = ix;
      dy = iy;
      break;
    }
    if (!layer) {
      const source = this.nearest(look);
      if (source) {
        // A zoom step or a pan past the edge: a new layer, drawn in slices from here on.
        source.used = ++this.clock;
        layer = this.fresh(bw + 2 * LAYER_MARGIN, bh + 2 * LAYER_MARGIN, source);
      }
      if (!layer) {
        // A look seen for the first time and no layer of the same pieces to show meanwhile is drawn
        // straight onto the canvas; a layer is made for it when a second frame wants it.
        const again = this.direct !== null && sameLook(this.direct, look);
        layer = again ? this.fresh(bw + 2 * LAYER_MARGIN, bh + 2 * LAYER_MARGIN, null) : null;
        if (!layer) {
          this.direct = look;
          this.pending = 0;
          drawPieces(ctx, sc, { left: 0, top: 0, right: sc.width, bottom: sc.height });
          return false;
        }
      }
      this.direct = null;
      dx = LAYER_MARGIN;
      dy = LAYER_MARGIN;
      layer.look = look;
      layer.ax = ox + dx;
      layer.ay = oy + dy;
      layer.slicing = { placements: sc.placements, selected: sc.selected, invalid: sc.invalid, next: 0 };
      layer.ctx.setTransform(1, 0, 0, 1, 0, 0);
      layer.ctx.clearRect(0, 0, layer.canvas.width, layer.canvas.height);
      if (!source) {
        this.slice(layer, sc, dx, dy, Infinity);
      }
    }
    layer.used = ++this.clock;
    if (layer.slicing) {
      this.slice(layer, sc, dx, dy, performance.now() + SLICE_MS);
      if (layer.slicing) {
        this.pending = layer.slicing.placements.length - layer.slicing.next;
        this.preview(ctx, look, ox, oy, sx, sy, layer);
        return true;
      }
    } else {
      this.update(layer, sc, look, dx, dy);
    }
    this.pending = 0;
    layer.placements = sc.placements;
    layer.selected = sc.selected;
    layer.invalid = sc.invalid;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(layer.canvas, dx, dy, bw, bh, 0, 0, bw, bh);
    ctx.setTransform(sx, 0, 0, sy, 0, 0);
    return false;
  }

  /**
   * For idle time: readies one more surface of w × h device pixels for a layer still to come (a
   * browser gives a canvas its pixels at its first drawing, a long moment that a zoom step should
   * not wait for). Returns true while more are wanted.
   */
  warm(w: number, h: number): boolean {
    if (this.layers.length + this.spares.length >= KEPT_LAYERS) return false;
    const surface = newSurface();
    if (!surface) return false;
    surface.canvas.width = w;
    surface.canvas.height = h;
    surface.ctx.clearRect(0, 0, 1, 1);
    surface.ctx.getImageData(0, 0, 1, 1);
    this.spares.push(surface);
    return this.layers.length + this.spares.length < KEPT_LAYERS;
  }

  /** Whether `warm` has work to do. */
  get cold(): boolean {
    return this.layers.length > 0 && this.layers.length + this.spares.length < KEPT_LAYERS;
  }

  /** Drops every layer (the canvas goes). */
  clear(): void {
    for (const l of [...this.layers, ...this.spares]) {
      l.canvas.width = 0;
      l.canvas.height = 0;
    }
    this.layers = [];
    this.spares = [];
    this.direct = null;
    this.pending = 0;
  }

  /** The whole layer of the same pieces lately shown, at whatever zoom level: what a zoom shows until its own layer is whole. */
  private nearest(look: Look): Layer | null {
    let best: Layer | null = null;
    for (const l of this.layers) {
      if (l.slicing || !sameLookAnyScale(l.look, look)) continue;
      if (!best || l.used > best.used) best = l;
    }
    return best;
  }

  /**
   * More of a layer still being drawn: its pieces in order from where the last slice stopped, until
   * the deadline. Once the last is drawn, the changes since its slicing began are drawn as for any
   * whole layer.
   */
  private slice(layer: Layer, sc: Scene, dx: number, dy: number, deadline: number): void {
    const sl = layer.slicing;
    if (!sl) return;
    const c = layer.ctx;
    const { sx, sy } = layer.look;
    const from = { ...sc, placements: sl.placements, selected: sl.selected, invalid: sl.invalid };
    const region: Region = { left: -dx / sx, top: -dy / sy, right: (layer.canvas.width - dx) / sx, bottom: (layer.canvas.height - dy) / sy };
    const end = Math.min(sl.placements.length, sl.next + this.slicePieces);
    c.setTransform(sx, 0, 0, sy, dx, dy);
    // The browser may only record drawing calls and raster them when the layer is next used, so
    // each chunk is rastered at once (a pixel read) and the clock read after that.
    while (sl.next < end) {
      const to = Math.min(end, sl.next + SLICE_CHUNK);
      drawPieces(c, from, region, sl.next, to);
      sl.next = to;
      if (deadline !== Infinity) {
        c.getImageData(0, 0, 1, 1);
        if (performance.now() > deadline) break;
      }
    }
    if (sl.next < sl.placements.length) return;
    layer.slicing = null;
    layer.placements = sl.placements;
    layer.selected = sl.selected;
    layer.invalid = sl.invalid;
    this.update(layer, sc, layer.look, dx, dy);
  }

  /**
   * For the frames of a layer not yet whole: the layer shown last, scaled from its zoom level to
   * the view's (the parts it does not reach stay empty for that moment).
   */
  private preview(ctx: CanvasRenderingContext2D, look: Look, ox: number, oy: number, sx: number, sy: number, drawing: Layer): void {
    let source: Layer | null = null;
    for (const l of this.layers) {
      if (l === drawing || l.slicing || !sameLookAnyScale(l.look, look)) continue;
      if (!source || l.used > source.used) source = l;
    }
    if (!source) return;
    const k = look.scale / source.look.scale;
    ctx.setTransform(k, 0, 0, k, ox - source.ax * k, oy - source.ay * k);
    ctx.drawImage(source.canvas, 0, 0);
    ctx.setTransform(sx, 0, 0, sy, 0, 0);
  }

  /**
   * A layer of w × h device pixels: a new one while fewer than KEPT_LAYERS exist, else the least
   * lately used other than `keep`.
   */
  private fresh(w: number, h: number, keep: Layer | null): Layer | null {
    let layer: Layer | undefined;
    if (this.layers.length < KEPT_LAYERS) {
      const surface = this.spares.pop() ?? newSurface();
      if (!surface) return null;
      layer = { ...surface, look: null as unknown as Look, ax: 0, ay: 0, placements: [], selected: new Set(), invalid: new Set(), used: 0, slicing: null };
      this.layers.push(layer);
    } else {
      layer = this.layers.filter((l) => l !== keep).reduce((a, b) => (a.used <= b.used ? a : b));
      layer.slicing = null;
    }
    if (layer.canvas.width !== w) layer.canvas.width = w;
    if (layer.canvas.height !== h) layer.canvas.height = h;
    return layer;
  }

  /** The pieces that changed since the layer was drawn, drawn again; or all of it. */
  private update(layer: Layer, sc: Scene, look: Look, dx: number, dy: number): void {
    const whole = [{ x0: 0, y0: 0, x1: layer.canvas.width, y1: layer.canvas.height }];
    const changed: Placement[] = [];
    if (layer.placements !== sc.placements) {
      if (layer.placements.length !== sc.placements.length) return this.redraw(layer, sc, dx, dy, whole);
      for (let i = 0; i < sc.placements.length; i++) {
        const was = layer.placements[i];
        const now = sc.placements[i];
        if (was === now) continue;
        changed.push(was, now);
        // a new nest, say: everything is drawn again anyway
        if (changed.length > 4 * MAX_PATCHES) return this.redraw(layer, sc, dx, dy, whole);
      }
    }
    if (layer.selected !== sc.selected || layer.invalid !== sc.invalid) {
      for (const p of sc.placements) {
        if (layer.selected.has(p.id) !== sc.selected.has(p.id) || layer.invalid.has(p.id) !== sc.invalid.has(p.id)) changed.push(p);
      }
    }
    if (changed.length === 0) return;
    const w = layer.canvas.width;
    const h = layer.canvas.height;
    const patches: Patch[] = [];
    for (const p of changed) {
      const b = pieceBox(sc, p);
      const pad = OUTLINE_PAD;
      const right = b.x + b.w + pad + (p.locked ? LOCK_PAD : 0);
      const bottom = b.y + b.h + pad + (p.locked ? LOCK_PAD : 0);
      const patch = {
        x0: Math.max(0, Math.floor((b.x - pad) * look.sx + dx)),
        y0: Math.max(0, Math.floor((b.y - pad) * look.sy + dy)),
        x1: Math.min(w, Math.ceil(right * look.sx + dx)),
        y1: Math.min(h, Math.ceil(bottom * look.sy + dy)),
      };
      if (patch.x1 > patch.x0 && patch.y1 > patch.y0) patches.push(patch);
    }
    if (patches.length > MAX_PATCHES) {
      const all = patches.reduce((a, b) => ({ x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) }));
      return this.redraw(layer, sc, dx, dy, [all]);
    }
    this.redraw(layer, sc, dx, dy, patches);
  }

  /** Each patch of the layer cleared and drawn again, with the layer at (dx, dy) from the canvas's origin. */
  private redraw(layer: Layer, sc: Scene, dx: number, dy: number, patches: readonly Patch[]): void {
    const c = layer.ctx;
    const { sx, sy } = layer.look;
    for (const q of patches) {
      const region: Region = { left: (q.x0 - dx) / sx, top: (q.y0 - dy) / sy, right: (q.x1 - dx) / sx, bottom: (q.y1 - dy) / sy };
      c.save();
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.clearRect(q.x0, q.y0, q.x1 - q.x0, q.y1 - q.y0);
      c.beginPath();
      c.rect(q.x0, q.y0, q.x1 - q.x0, q.y1 - q.y0);
      c.clip();
      c.setTransform(sx, 0, 0, sy, dx, dy);
      drawPieces(c, sc, region);
      c.restore();
    }
  }
}
