// PDF pages rendered by the page through the import flow at 300 dpi, over the loopback transport
// with the real back end, beside poppler's rendering of the same page (`pdftoppm -r 300`): text
// in the standard fonts without embedded font files, Japanese text through a predefined CMap
// without an embedded font, a JPEG 2000 image, a JBIG2 image and a CMYK image in an ICC-based
// colour space. With the renderer's fonts and CMaps withheld from it, the text pages no longer
// agree. A job of the five pages exports sheet PDFs that qpdf accepts and that print every page.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeAll, type CommandBodies, exportThroughDialog, openWorkspace, qpdfCheck, SHOTS, type Server, useBrowser } from "./harness";
import { jbig2Band, MM_PT, type PdfObjects, rawPdf, type RawPdfPage } from "./pdf";
import { decodePng } from "./png";
import { agreement, type Agreement, AGREE, agrees, cropped, onWhite, type Rgb, readPpm, turnedBack } from "./raster";

const browser = useBrowser();
let server: Server;
let page: Page;
let pageErrors: string[];
let bodies: CommandBodies;
let dir: string;

afterEach(async () => {
  await closeAll(page, server);
  expect(pageErrors).toEqual([]);
});

async function open() {
  ({ server, page, pageErrors, bodies, dir } = await openWorkspace(browser()));
}

/** The renderer's worker and five pages at 300 dpi may take a while on a busy machine. */
const SLOW = { timeout: 150_000 };

/** The UTF-16BE code units of a text as PDF hex, what a UCS-2 CMap reads. */
const ucs2 = (text: string) => [...text].map((c) => c.charCodeAt(0).toString(16).padStart(4, "0")).join("");

const textPage: RawPdfPage = {
  widthPt: 70 * MM_PT,
  heightPt: 24 * MM_PT,
  content: "0 g BT /F1 13 Tf 8 42 Td (Helvetica: Tessaran 0123) Tj ET BT /F2 13 Tf 8 16 Td (Times: Gang sheets AaQq) Tj ET",
  resources: (o) => {
    const helvetica = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const times = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
    return `<< /Font << /F1 ${helvetica} 0 R /F2 ${times} 0 R >> >>`;
  },
};

// A CID-keyed font of the Adobe-Japan1 collection without a font file, named after the one
// Japanese font both renderers find on the machine; its codes go through UniJIS-UCS2-H.
const cjkPage: RawPdfPage = {
  widthPt: 44 * MM_PT,
  heightPt: 22 * MM_PT,
  content: `0 g BT /F1 14 Tf 8 34 Td <${ucs2("日本語の組版")}> Tj 0 -20 Td <${ucs2("東京都渋谷区")}> Tj ET`,
  resources: (o) => {
    const descriptor = o.add(
      "<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>",
    );
    const cid = o.add(
      `<< /Type /Font /Subtype /CIDFontType0 /BaseFont /IPAGothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /FontDescriptor ${descriptor} 0 R /DW 1000 >>`,
    );
    const font = o.add(`<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /UniJIS-UCS2-H /DescendantFonts [${cid} 0 R] >>`);
    return `<< /Font << /F1 ${font} 0 R >> >>`;
  },
};

/** A page of one image drawn over `box` (points from the bottom left). */
function imagePage(wMm: number, hMm: number, box: [number, number, number, number], image: (o: PdfObjects) => number): RawPdfPage {
  return {
    widthPt: wMm * MM_PT,
    heightPt: hMm * MM_PT,
    content: `q ${box[2]} 0 0 ${box[3]} ${box[0]} ${box[1]} cm /Im0 Do Q`,
    resources: (o) => `<< /XObject << /Im0 ${image(o)} 0 R >> >>`,
  };
}

/** A 48 × 48 colour ramp compressed losslessly with OpenJPEG's own encoder. */
function jpxPage(): RawPdfPage {
  const side = 48;
  const rgb: number[] = [];
  for (let y = 0; y < side; y++) for (let x = 0; x < side; x++) rgb.push(x * 5, y * 5, 200 - x * 2);
  writeFileSync(join(dir, "ramp.ppm"), Buffer.concat([Buffer.from(`P6\n${side} ${side}\n255\n`, "latin1"), Buffer.from(rgb)]));
  execFileSync("opj_compress", ["-i", join(dir, "ramp.ppm"), "-o", join(dir, "ramp.jp2")], { stdio: "ignore" });
  const jp2 = readFileSync(join(dir, "ramp.jp2"));
  return imagePage(40, 40, [14, 14, 85, 85], (o) => o.stream(`/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /Filter /JPXDecode`, jp2));
}

function jbig2Page(): RawPdfPage {
  return imagePage(40, 30, [14, 10, 84, 56], (o) =>
    o.stream("/Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", jbig2Band()),
  );
}

/** Ghostscript's CMYK profile (Debian's libgs-common), the colour space of a 4 × 4 grid of patches. */
const CMYK_PROFILE = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const PATCHES: [number, number, number, number][] = [
  [255, 0, 0, 0], [0, 255, 0, 0], [0, 0, 255, 0], [0, 0, 0, 255],
  [255, 255, 0, 0], [0, 255, 255, 0], [255, 0, 255, 0], [128, 128, 128, 0],
  [64, 0, 0, 0], [0, 64, 0, 0], [0, 0, 64, 0], [0, 0, 0, 64],
  [200, 100, 30, 10], [30, 200, 100, 20], [100, 30, 200, 40], [20, 40, 60, 160],
];

function cmykPage(): RawPdfPage {
  const side = 32; // patches of 8 × 8 samples
  const samples: number[] = [];
  for (let y = 0; y < side; y++) for (let x = 0; x < side; x++) samples.push(...PATCHES[(y >> 3) * 4 + (x >> 3)]);
  return imagePage(40, 40, [14, 14, 85, 85], (o) => {
    const icc = o.stream("/N 4 /Alternate /DeviceCMYK", readFileSync(CMYK_PROFILE));
    return o.stream(`/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace [/ICCBased ${icc} 0 R] /BitsPerComponent 8`, Buffer.from(samples));
  });
}

interface Rendered {
  mine: Rgb;
  poppler: Rgb;
}

/** Imports `pages` as one PDF through the open dialog and pairs each page's render with poppler's. */
async function importAndRender(name: string, pages: RawPdfPage[]): Promise<Rendered[]> {
  const path = join(dir, name);
  writeFileSync(path, rawPdf(pages));
  await page.evaluate((p) => {
    window.__tessaranScriptedDialogs = [p];
  }, [path]);
  await page.getByRole("button", { name: "Import files" }).click();
  const logs = () => page.evaluate(() => window.__tessaranJob!.state.logs.map((l) => l.message));
  await expect.poll(async () => (await logs()).some((l) => l.startsWith(`${name}: imported `)), SLOW).toBe(true);
  expect(await logs()).toContain(`${name}: imported ${pages.length}/${pages.length} pages`);
  const rendered = bodies("import_rendered").filter((b) => b.sourcePath === path);
  expect(rendered.map((b) => b.sourcePage)).toEqual(pages.map((_, i) => i + 1));
  return rendered.map((b, i) => {
    const out = join(dir, `${name}-${i + 1}`);
    execFileSync("pdftoppm", ["-r", "300", "-f", String(i + 1), "-l", String(i + 1), "-singlefile", path, out]);
    return { mine: onWhite(decodePng(Buffer.from(b.pngB64 as string, "base64"))), poppler: readPpm(readFileSync(`${out}.ppm`)) };
  });
}

/** Each page's agreement, with both renders kept beside the screenshots for a look. */
function agreements(rendered: Rendered[], labels: string[], tag: string): Record<string, Agreement> {
  return Object.fromEntries(
    rendered.map((r, i) => {
      writeFileSync(join(SHOTS, `pdf-${tag}-${labels[i]}.ppm`), r.mine.ppm());
      writeFileSync(join(SHOTS, `pdf-${tag}-${labels[i]}-poppler.ppm`), r.poppler.ppm());
      return [labels[i], agreement(r.mine, r.poppler)];
    }),
  );
}

/** A length on the sheet or the page in whole pixels at 300 dpi. */
const px300 = (um: number) => Math.round((um * 300) / 25_400);

/** Exports the job on screen through the export dialog into `out`; the sheet PDFs written, by sheet index. */
async function exportJob(out: string): Promise<Map<number, string>> {
  const scriptFolder = () =>
    page.evaluate((a) => {
      window.__tessaranScriptedDialogs = a;
    }, [[out]]);
  await exportThroughDialog(page, out, "fidelity", scriptFolder, SLOW.timeout);
  const sheets = new Map<number, string>();
  for (const f of readdirSync(out)) {
    const m = /_seg(\d+)_\d+\.pdf$/.exec(f);
    if (m) sheets.set(Number(m[1]) - 1, join(out, f));
  }
  return sheets;
}

describe("PDF pages beside poppler's rendering", { timeout: 300_000 }, () => {
  it("text in the standard fonts, Japanese through UniJIS-UCS2-H, JPEG 2000, JBIG2 and ICC-based CMYK agree with poppler at 300 dpi", async () => {
    await open();
    const codecs = new Set<string>();
    page.on("request", (r) => {
      const m = /\/(pdfjs-[a-z]+\/[^/?]+)$/.exec(r.url());
      if (m) codecs.add(m[1]);
    });
    const labels = ["text", "cjk", "jpx", "jbig2", "cmyk"];
    const found = agreements(await importAndRender("fidelity.pdf", [textPage, cjkPage, jpxPage(), jbig2Page(), cmykPage()]), labels, "full");
    console.log("agreement with poppler:", JSON.stringify(found));
    expect(labels.filter((l) => !agrees(found[l]))).toEqual([]);
    // the renderer's own files did the work: its fonts, the packed CMap, and its WebAssembly decoders
    for (const f of ["pdfjs-fonts/LiberationSans-Regular.ttf", "pdfjs-fonts/FoxitSerif.pfb", "pdfjs-cmaps/UniJIS-UCS2-H.bcmap", "pdfjs-codecs/openjpeg.wasm", "pdfjs-codecs/jbig2.wasm", "pdfjs-codecs/qcms_bg.wasm"]) {
      expect(codecs).toContain(f);
    }
    expect([...codecs].filter((f) => f.includes("nowasm"))).toEqual([]);
  });

  it("without the renderer's fonts and CMaps the text pages disagree with poppler", async () => {
    await open();
    await page.route(/\/pdfjs-(fonts|cmaps)\//, (route) => route.abort());
    const found = agreements(await importAndRender("withheld.pdf", [textPage, cjkPage]), ["text", "cjk"], "withheld");
    console.log("agreement with poppler, fonts and CMaps withheld:", JSON.stringify(found));
    expect([agrees(found.text), agrees(found.cjk)]).toEqual([false, false]);
    expect(found.text.inkShare).toBeLessThan(AGREE.ink);
    expect(found.cjk.inkMine).toBeLessThan(0.001); // no CMap, no text
  });

  // Each placed piece is cut out of poppler's render of its sheet PDF at 300 dpi, turned upright and
  // held against poppler's render of its own page (the part the piece shows), with the agreement
  // above: a page printed blank, without its text or with another page's content has its ink
  // pixels disagree and fails.
  it("a job of the five pages exports sheet PDFs that pass qpdf --check and print every page as poppler renders it", async () => {
    await open();
    const labels = ["text", "cjk", "jpx", "jbig2", "cmyk"];
    const rendered = await importAndRender("job.pdf", [textPage, cjkPage, jpxPage(), jbig2Page(), cmykPage()]);
    const job = () => page.evaluate(() => {
      const s = window.__tessaranJob!.state;
      return { artworks: s.artworks, items: s.items, nest: s.nest };
    });
    await expect.poll(async () => (await job()).nest?.placements.length ?? 0, SLOW).toBe(labels.length);
    const { artworks, items, nest } = await job();
    expect(nest!.unplacedItems).toEqual([]);
    const out = join(dir, "out");
    mkdirSync(out);
    const sheets = await exportJob(out);
    const byIndex = (a: number, b: number) => a - b;
    expect([...sheets.keys()].sort(byIndex)).toEqual(nest!.sheets.map((s) => s.index).sort(byIndex));
    for (const path of sheets.values()) qpdfCheck(path);

    const found: Record<string, Agreement> = {};
    const turns: Record<string, number> = {};
    for (const p of nest!.placements) {
      const art = artworks.find((a) => a.id === items.find((i) => i.id === p.itemId)!.artworkId)!;
      const label = labels[art.sourcePage! - 1];
      expect(p.rotationDeg % 90).toBe(0);
      const crop = join(dir, `sheet-${label}`);
      const [x, y, w, h] = [px300(p.xUm), px300(p.yUm), px300(p.wUm), px300(p.hUm)];
      execFileSync("pdftoppm", ["-r", "300", "-x", String(x), "-y", String(y), "-W", String(w), "-H", String(h), "-singlefile", sheets.get(p.sheetIndex)!, crop]);
      const piece = turnedBack(readPpm(readFileSync(`${crop}.ppm`)), p.rotationDeg / 90);
      const own = rendered[art.sourcePage! - 1].poppler;
      const b = art.transparentBoundsUm;
      const shown = b ? cropped(own, px300(b.x), px300(b.y), px300(b.w), px300(b.h)) : own;
      writeFileSync(join(SHOTS, `pdf-sheet-${label}.ppm`), piece.ppm());
      found[label] = agreement(piece, shown);
      turns[label] = p.rotationDeg;
    }
    console.log("sheet pieces beside their pages' own render:", JSON.stringify(found), "turned by:", JSON.stringify(turns));
    expect(Object.keys(found).sort()).toEqual([...labels].sort());
    expect(labels.filter((l) => !agrees(found[l]))).toEqual([]);
  });
});
