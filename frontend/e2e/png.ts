// Small RGBA PNG files for the browser tests' thumbnails, made in memory.
import { deflateSync, inflateSync } from "node:zlib";

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const body = Buffer.concat([head.subarray(4), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body), 0);
  return Buffer.concat([head.subarray(0, 4), body, crc]);
}

/** A PNG of w × h pixels whose colour at (x, y) is rgba(x, y); with `dpi` it states that resolution. */
export function png(w: number, h: number, rgba: (x: number, y: number) => [number, number, number, number], dpi?: number): Buffer {
  const raw = Buffer.alloc(h * (1 + 4 * w));
  for (let y = 0; y < h; y++) {
    const row = y * (1 + 4 * w);
    raw[row] = 0;
    for (let x = 0; x < w; x++) raw.set(rgba(x, y), row + 1 + 4 * x);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    ...(dpi ? [chunk("pHYs", physChunk(dpi))] : []),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", new Uint8Array(0)),
  ]);
}

/**
 * A thumbnail-like picture: a disc of one hue on a transparent ground, with a white bar along its
 * top so that a turned piece shows which way it faces.
 */
export function artworkPng(w: number, h: number, hue: number): Buffer {
  const [r, g, b] = hsl(hue);
  const cx = w / 2;
  const cy = h / 2;
  const rad = Math.min(w, h) * 0.46;
  return png(w, h, (x, y) => {
    if (y < h * 0.12 && x > w * 0.1 && x < w * 0.9) return [255, 255, 255, 255];
    const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
    return d <= rad ? [r, g, b, 255] : [0, 0, 0, 0];
  });
}

function hsl(hue: number): [number, number, number] {
  const f = (n: number) => {
    const k = (n + hue / 30) % 12;
    return Math.round(255 * (0.5 - 0.4 * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function physChunk(dpi: number): Buffer {
  const b = Buffer.alloc(9);
  const perMetre = Math.round(dpi / 0.0254);
  b.writeUInt32BE(perMetre, 0);
  b.writeUInt32BE(perMetre, 4);
  b[8] = 1; // metres
  return b;
}

/** The pixels of an 8-bit RGBA PNG (as the canvas writes them), row by row. */
export function decodePng(file: Buffer): { w: number; h: number; at: (x: number, y: number) => number[] } {
  let pos = 8;
  let w = 0;
  let h = 0;
  const idat: Buffer[] = [];
  while (pos < file.length) {
    const len = file.readUInt32BE(pos);
    const type = file.toString("ascii", pos + 4, pos + 8);
    const data = file.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 6 || data[12] !== 0) throw new Error("only 8-bit RGBA PNG without interlace is read here");
    } else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = 4 * w;
  const out = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? out[y * stride + i - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? out[(y - 1) * stride + i - 4] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const pred = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + i] = (line[i] + pred) & 0xff;
    }
  }
  return { w, h, at: (x, y) => [...out.subarray(y * stride + 4 * x, y * stride + 4 * x + 4)] };
}
