// Plain helpers of the PDF page module that need no renderer: the size a canvas can hold and
// base64 decoding.

/** The longest side a canvas of the supported web views holds. */
export const MAX_CANVAS_SIDE_PX = 32_767;
/** The most pixels a canvas of the supported web views holds (16384²). */
export const MAX_CANVAS_AREA_PX = 268_435_456;

/** Throws the refusal of a page whose raster a canvas cannot hold; returns when it fits. */
export function checkRasterSize(wPx: number, hPx: number, dpi: number): void {
  if (wPx <= MAX_CANVAS_SIDE_PX && hPx <= MAX_CANVAS_SIDE_PX && wPx * hPx <= MAX_CANVAS_AREA_PX) return;
  const mpx = Math.round((wPx * hPx) / 1e6);
  throw new Error(
    `page too large to render at ${dpi} dpi: ${wPx} × ${hPx} px (${mpx} Mpx); a page may have at most ${MAX_CANVAS_SIDE_PX} px a side and ${MAX_CANVAS_AREA_PX / 1e6} Mpx`,
  );
}

export function decodeBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
