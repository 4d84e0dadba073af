// The PDF page module, loaded on the first PDF import: opens a PDF file read through the back end
// and renders its pages to PNG in the page. The renderer parses in its own worker and takes what a
// PDF may leave out from folders at the root of the page's origin: the standard fonts (a PDF may
// name Helvetica or Times without embedding them), the packed CMaps of the CJK character
// collections, and the colour profile for device CMYK. Its decoders are WebAssembly modules from
// the codec folder (colour management has no other form; JPEG 2000 and JBIG2 fall back to their
// slower script forms where a web view compiles no WebAssembly). PDFs come from customers: no
// script of a PDF is run and the renderer evaluates no text.
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { commands } from "../generated/commands";
import { checkRasterSize, decodeBase64 } from "./pdfRaster";

export const CODEC_FOLDER = "pdfjs-codecs/";
export const FONT_FOLDER = "pdfjs-fonts/";
export const CMAP_FOLDER = "pdfjs-cmaps/";
export const ICC_FOLDER = "pdfjs-iccs/";
export const DEFAULT_DPI = 300;

export interface RenderedPage {
  pngB64: string;
  widthMm: number;
  heightMm: number;
}

export interface OpenedPdf {
  pages: number;
  renderPage: (page: number, dpi?: number) => Promise<RenderedPage>;
  destroy: () => Promise<void>;
}

/** An absolute URL below the page's origin (the renderer resolves its files against its worker). */
function originUrl(path: string): string {
  return new URL(path, window.location.origin + "/").href;
}

/** Opens the PDF at `path` for rendering. */
export async function openPdf(path: string): Promise<OpenedPdf> {
  const b64 = await commands.readFileB64({ path });
  if (typeof b64 !== "string") throw new Error("read_file_b64: no file content");
  return openPdfBytes(decodeBase64(b64));
}

/** Opens PDF bytes (read through the back end, or handed over by the hot-folder road). */
export async function openPdfBytes(data: Uint8Array): Promise<OpenedPdf> {
  GlobalWorkerOptions.workerSrc = new URL(workerUrl, import.meta.url).href;
  const params = {
    data,
    wasmUrl: originUrl(CODEC_FOLDER),
    useWasm: true,
    standardFontDataUrl: originUrl(FONT_FOLDER),
    // The standard fonts from the renderer's own files, never from whatever fonts the machine has
    // under those names, so a page renders the same on every machine.
    useSystemFonts: false,
    cMapUrl: originUrl(CMAP_FOLDER),
    cMapPacked: true,
    iccUrl: originUrl(ICC_FOLDER),
    // No form scripts, no XFA, and no evaluated text: a switch that older renderers read, kept
    // off here so that a renderer update cannot turn evaluation on unnoticed.
    isEvalSupported: false,
    enableXfa: false,
    stopAtErrors: false,
  };
  const task = getDocument(params);
  let doc: PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (e) {
    await task.destroy().catch(() => undefined); // ends the worker of a file that did not open
    throw e;
  }
  return {
    pages: doc.numPages,
    renderPage: (n, dpi = DEFAULT_DPI) => renderPage(doc, n, dpi),
    destroy: () => task.destroy(),
  };
}

async function renderPage(doc: PDFDocumentProxy, n: number, dpi: number): Promise<RenderedPage> {
  const page = await doc.getPage(n);
  try {
    const box = page.getViewport({ scale: 1 });
    const view = page.getViewport({ scale: dpi / 72 });
    const w = Math.max(1, Math.round(view.width));
    const h = Math.max(1, Math.round(view.height));
    // Refused before any pixel is allocated: a canvas this large would fail or come out blank.
    checkRasterSize(w, h, dpi);
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no 2d context");
    try {
      await page.render({ canvas: null, canvasContext: ctx, viewport: view, background: "rgba(0,0,0,0)" }).promise;
      const url = canvas.toDataURL("image/png");
      const comma = url.indexOf(",");
      if (!url.startsWith("data:image/png") || comma < 0) throw new Error(`the ${w} × ${h} px page could not be encoded as PNG`);
      return { pngB64: url.slice(comma + 1), widthMm: (box.width * 25.4) / 72, heightMm: (box.height * 25.4) / 72 };
    } finally {
      canvas.width = 0; // hands the pixels back at once
      canvas.height = 0;
    }
  } finally {
    page.cleanup();
  }
}
