// Comparing two renderings of one page: RGB pictures on white, read from the page's PNG and from
// poppler's PPM, and how far they agree.
export interface Rgb {
  w: number;
  h: number;
  /** Three bytes a pixel, rows top first. */
  data: Uint8Array;
  ppm: () => Buffer;
}

function rgb(w: number, h: number, data: Uint8Array): Rgb {
  return { w, h, data, ppm: () => Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`, "latin1"), data]) };
}

/** An RGBA picture composed over white, as it would print on a white sheet. */
export function onWhite(img: { w: number; h: number; at: (x: number, y: number) => number[] }): Rgb {
  const data = new Uint8Array(img.w * img.h * 3);
  for (let y = 0; y < img.h; y++) {
    for (let x = 0; x < img.w; x++) {
      const [r, g, b, a] = img.at(x, y);
      const o = (y * img.w + x) * 3;
      data[o] = Math.round((r * a + 255 * (255 - a)) / 255);
      data[o + 1] = Math.round((g * a + 255 * (255 - a)) / 255);
      data[o + 2] = Math.round((b * a + 255 * (255 - a)) / 255);
    }
  }
  return rgb(img.w, img.h, data);
}

/** A binary PPM (P6, 8 bits), as pdftoppm writes it. */
export function readPpm(file: Buffer): Rgb {
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(file.toString("latin1", 0, 64));
  if (!head) throw new Error("not an 8-bit binary PPM");
  const w = Number(head[1]);
  const h = Number(head[2]);
  return rgb(w, h, new Uint8Array(file.subarray(head[0].length, head[0].length + w * h * 3)));
}

/**
 * The tolerance: both pictures are smoothed with a 7 × 7 box (0.6 mm at 300 dpi: what separates
 * two renderers' anti-aliasing and a standard font's clone from the clone poppler takes), and a
 * pixel agrees when no channel of the two differs by more than `distance` (of 255; qcms and lcms2
 * converting one CMYK profile differ by up to 41 on saturated patches). The pages agree when
 * `all` of every pixel and `ink` of the ink pixels (those that are not white, within `white`, in
 * either picture before smoothing) agree, so text counts by its own pixels, not by the paper
 * around it.
 */
export const AGREE = { radius: 3, distance: 48, white: 24, all: 0.98, ink: 0.95 };

export interface Agreement {
  sizeMatches: boolean;
  /** Share of all pixels that agree. */
  allShare: number;
  /** Share of the ink pixels that agree. */
  inkShare: number;
  /** Share of the pixels that are ink in poppler's picture, and in the page's. */
  inkPoppler: number;
  inkMine: number;
}

export const agrees = (a: Agreement) => a.sizeMatches && a.allShare >= AGREE.all && a.inkShare >= AGREE.ink;

/** Each channel averaged over a (2r + 1)² box, clipped at the edges, through a summed-area table. */
function smooth(img: Rgb, w: number, h: number, r: number): Float64Array {
  const out = new Float64Array(w * h * 3);
  const sum = new Float64Array((w + 1) * (h + 1));
  for (let c = 0; c < 3; c++) {
    for (let y = 0; y < h; y++) {
      let row = 0;
      for (let x = 0; x < w; x++) {
        row += img.data[(y * img.w + x) * 3 + c];
        sum[(y + 1) * (w + 1) + x + 1] = sum[y * (w + 1) + x + 1] + row;
      }
    }
    for (let y = 0; y < h; y++) {
      const y0 = Math.max(0, y - r);
      const y1 = Math.min(h, y + r + 1);
      for (let x = 0; x < w; x++) {
        const x0 = Math.max(0, x - r);
        const x1 = Math.min(w, x + r + 1);
        const s = sum[y1 * (w + 1) + x1] - sum[y0 * (w + 1) + x1] - sum[y1 * (w + 1) + x0] + sum[y0 * (w + 1) + x0];
        out[(y * w + x) * 3 + c] = s / ((y1 - y0) * (x1 - x0));
      }
    }
  }
  return out;
}

/** How far `mine` agrees with `poppler` over the area both cover (their sizes may differ by rounding). */
export function agreement(mine: Rgb, poppler: Rgb): Agreement {
  const w = Math.min(mine.w, poppler.w);
  const h = Math.min(mine.h, poppler.h);
  const a = smooth(mine, w, h, AGREE.radius);
  const b = smooth(poppler, w, h, AGREE.radius);
  const isInk = (img: Rgb, x: number, y: number) => {
    const o = (y * img.w + x) * 3;
    return Math.min(img.data[o], img.data[o + 1], img.data[o + 2]) < 255 - AGREE.white;
  };
  let agree = 0;
  let ink = 0;
  let inkAgree = 0;
  let inkMine = 0;
  let inkPoppler = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 3;
      const same = Math.max(Math.abs(a[o] - b[o]), Math.abs(a[o + 1] - b[o + 1]), Math.abs(a[o + 2] - b[o + 2])) <= AGREE.distance;
      const m = isInk(mine, x, y);
      const p = isInk(poppler, x, y);
      if (same) agree++;
      if (m) inkMine++;
      if (p) inkPoppler++;
      if (m || p) {
        ink++;
        if (same) inkAgree++;
      }
    }
  }
  const n = w * h;
  const round = (v: number) => Math.round(v * 10_000) / 10_000;
  return {
    sizeMatches: Math.abs(mine.w - poppler.w) <= 1 && Math.abs(mine.h - poppler.h) <= 1,
    allShare: round(agree / n),
    inkShare: round(ink ? inkAgree / ink : 1),
    inkPoppler: round(inkPoppler / n),
    inkMine: round(inkMine / n),
  };
}

/** The part of `img` from (x, y), `w` × `h` pixels, clipped to the picture. */
export function cropped(img: Rgb, x: number, y: number, w: number, h: number): Rgb {
  const x0 = Math.max(0, Math.min(img.w, x));
  const y0 = Math.max(0, Math.min(img.h, y));
  const cw = Math.max(0, Math.min(img.w - x0, w));
  const ch = Math.max(0, Math.min(img.h - y0, h));
  const data = new Uint8Array(cw * ch * 3);
  for (let row = 0; row < ch; row++) data.set(img.data.subarray(((y0 + row) * img.w + x0) * 3, ((y0 + row) * img.w + x0 + cw) * 3), row * cw * 3);
  return rgb(cw, ch, data);
}

/** `img` turned counter-clockwise by `quarters` quarter turns. */
export function turnedBack(img: Rgb, quarters: number): Rgb {
  let out = img;
  for (let q = ((quarters % 4) + 4) % 4; q > 0; q--) {
    const { w, h, data } = out;
    const next = new Uint8Array(w * h * 3);
    // the new picture is h wide and w high; its (x, y) is the old (w - 1 - y, x)
    for (let y = 0; y < w; y++) for (let x = 0; x < h; x++) next.set(data.subarray(((x * w) + (w - 1 - y)) * 3, ((x * w) + (w - 1 - y)) * 3 + 3), (y * h + x) * 3);
    out = rgb(h, w, next);
  }
  return out;
}
