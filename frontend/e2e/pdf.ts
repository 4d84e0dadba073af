// Small PDF files for the browser tests, written in memory: pages of given sizes, each with a
// filled box and optionally one image of its own encoding (JPEG 2000, JBIG2), or pages of their
// own content and resources.
export interface PdfImage {
  filter: "JPXDecode" | "JBIG2Decode";
  width: number;
  height: number;
  /** PDF colour space; JBIG2 images are 1-bit DeviceGray. */
  colorSpace: "DeviceRGB" | "DeviceGray";
  bitsPerComponent: number;
  data: Buffer;
}

export interface PdfPageSpec {
  widthPt: number;
  heightPt: number;
  /** An image drawn over the box (x, y, w, h) in points from the bottom left. */
  image?: { img: PdfImage; box: [number, number, number, number] };
}

export const MM_PT = 72 / 25.4;

/** The objects of a PDF being written: each added body gets the next object number. */
export interface PdfObjects {
  add(body: Buffer | string): number;
  /** A stream object of the dictionary entries `dict` (without /Length) and `data`. */
  stream(dict: string, data: Buffer | string): number;
}

/** A page of its own content stream; `resources` adds what the page needs and names it. */
export interface RawPdfPage {
  widthPt: number;
  heightPt: number;
  content: string;
  resources?: (objects: PdfObjects) => string;
}

/** A PDF of the given pages: catalog, page tree, the pages' objects, cross-reference table. */
export function rawPdf(pages: RawPdfPage[]): Buffer {
  const objects: Buffer[] = [];
  const add = (body: Buffer | string) => {
    objects.push(typeof body === "string" ? Buffer.from(body, "latin1") : body);
    return objects.length;
  };
  const stream = (dict: string, data: Buffer | string) => {
    const bytes = typeof data === "string" ? Buffer.from(data, "latin1") : data;
    return add(Buffer.concat([Buffer.from(`<< ${dict} /Length ${bytes.length} >>\nstream\n`, "latin1"), bytes, Buffer.from("\nendstream", "latin1")]));
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add(""); // the page tree, written once the pages are known
  const kids: number[] = [];
  for (const p of pages) {
    const resources = p.resources ? `/Resources ${p.resources({ add, stream })}` : "";
    const content = stream("", p.content);
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${p.widthPt} ${p.heightPt}] /Contents ${content} 0 R ${resources} >>`));
  }
  objects[1] = Buffer.from(`<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`, "latin1");
  const parts: Buffer[] = [Buffer.from("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let offset = parts[0].length;
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, "latin1"), body, Buffer.from("\nendobj\n", "latin1")]);
    offsets.push(offset);
    offset += chunk.length;
    parts.push(chunk);
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, "0000000000 65535 f \n", ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`)].join("");
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${offset}\n%%EOF\n`, "latin1"));
  return Buffer.concat(parts);
}

export function pdf(pages: PdfPageSpec[]): Buffer {
  return rawPdf(
    pages.map((p) => {
      let content = `0.2 0.6 0.2 rg 10 10 ${p.widthPt - 20} ${p.heightPt - 20} re f\n`;
      if (!p.image) return { widthPt: p.widthPt, heightPt: p.heightPt, content };
      const { img, box } = p.image;
      content += `q ${box[2]} 0 0 ${box[3]} ${box[0]} ${box[1]} cm /Im0 Do Q\n`;
      const resources = (o: PdfObjects) => {
        const im = o.stream(`/Type /XObject /Subtype /Image /Width ${img.width} /Height ${img.height} /ColorSpace /${img.colorSpace} /BitsPerComponent ${img.bitsPerComponent} /Filter /${img.filter}`, img.data);
        return `<< /XObject << /Im0 ${im} 0 R >> >>`;
      };
      return { widthPt: p.widthPt, heightPt: p.heightPt, content, resources };
    }),
  );
}

/** Bits written most significant first, the last byte filled with zeros. */
class Bits {
  private bytes: number[] = [];
  private n = 0;
  put(bits: string) {
    for (const b of bits) {
      if (this.n % 8 === 0) this.bytes.push(0);
      if (b === "1") this.bytes[this.bytes.length - 1] |= 0x80 >> this.n % 8;
      this.n++;
    }
  }
  buffer() {
    return Buffer.from(this.bytes);
  }
}

const u32 = (v: number) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(v, 0);
  return b;
};

/** A JBIG2 segment header (one-byte page association, no referred segments) and its data. */
function segment(number: number, type: number, data: Buffer): Buffer {
  return Buffer.concat([u32(number), Buffer.from([type, 0x00, 0x01]), u32(data.length), data]);
}

/**
 * An embedded JBIG2 stream of a 16 × 16 bitmap whose left 8 columns are black: a page, one
 * immediate generic region coded with MMR (T.6), the end of the page.
 */
export function jbig2HalfBlack(): Buffer {
  const W = 16;
  const H = 16;
  const mmr = new Bits();
  // first row against the white line above: horizontal mode, white run 0, black run 8, then V0
  mmr.put("001" + "00110101" + "000101" + "1");
  // every further row equals the one above: three vertical-0 codes
  for (let y = 1; y < H; y++) mmr.put("111");
  const page = Buffer.concat([u32(W), u32(H), u32(0), u32(0), Buffer.from([0x00]), Buffer.from([0x00, 0x00])]);
  const region = Buffer.concat([u32(W), u32(H), u32(0), u32(0), Buffer.from([0x00]), Buffer.from([0x01]), mmr.buffer()]);
  return Buffer.concat([segment(0, 48, page), segment(1, 38, region), segment(2, 49, Buffer.alloc(0))]);
}

/**
 * An embedded JBIG2 stream of a 48 × 32 bitmap holding a black band 8 pixels wide that starts at
 * column 4 on the first row and moves one column right on every row below (a parallelogram): one
 * immediate generic region coded with MMR, its rows after the first in vertical modes.
 */
export function jbig2Band(): Buffer {
  const W = 48;
  const H = 32;
  const mmr = new Bits();
  // first row: horizontal mode with a white run of 4 and a black run of 8, then V0 to the end
  mmr.put("001" + "1011" + "000101" + "1");
  // each further row: both edges one column right of the row above (VR1, VR1), then V0
  for (let y = 1; y < H; y++) mmr.put("011" + "011" + "1");
  const page = Buffer.concat([u32(W), u32(H), u32(0), u32(0), Buffer.from([0x00]), Buffer.from([0x00, 0x00])]);
  const region = Buffer.concat([u32(W), u32(H), u32(0), u32(0), Buffer.from([0x00]), Buffer.from([0x01]), mmr.buffer()]);
  return Buffer.concat([segment(0, 48, page), segment(1, 38, region), segment(2, 49, Buffer.alloc(0))]);
}
