// Team lines ("Name,Number") and the drawing of one name-and-number piece at 300 DPI.

export interface TeamEntry {
  name: string;
  number: string;
}

/** One entry per non-empty line: name and number split at a comma, semicolon or tab. */
export function parseTeamLines(text: string): TeamEntry[] {
  const out: TeamEntry[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    const parts = line.split(/[,;\t]/);
    let name = (parts[0] ?? "").trim();
    let number = (parts[1] ?? "").trim();
    // a line of digits alone is a number without a name ("12" prints as the number 12)
    if (parts.length === 1 && /^\d+$/.test(name)) [name, number] = ["", name];
    if (name !== "" || number !== "") out.push({ name, number });
  }
  return out;
}

export interface TeamStyle {
  font: string;
  numberHeightMm: number;
  nameHeightMm: number;
  color: string;
}

/** Pixels per millimetre at 300 DPI. */
export const PX_PER_MM = 300 / 25.4;
const GAP_MM = 8;

/** Draws the entry (name in capitals above the number) and gives the piece's size in mm. */
export function renderTeamPiece(entry: TeamEntry, style: TeamStyle, canvas: HTMLCanvasElement, k: number): { widthMm: number; heightMm: number } {
  const c = PX_PER_MM * k;
  const pn = style.numberHeightMm * c;
  const pm = style.nameHeightMm * c;
  const gap = GAP_MM * c;
  const name = entry.name.toUpperCase();
  const ctx = canvas.getContext("2d");
  const font = (px: number) => `${px}px "${style.font}"`;
  const measure = (text: string, px: number) => {
    if (!ctx || text === "") return 0;
    ctx.font = font(px);
    return ctx.measureText(text).width;
  };
  const w = Math.ceil(Math.max(entry.number ? measure(entry.number, pn) : 0, name ? measure(name, pm) : 0, 10) + 4);
  const h = Math.ceil((name ? pm * 1.15 + gap : 0) + (entry.number ? pn * 1.05 : 0) + 4);
  canvas.width = w;
  canvas.height = h;
  if (ctx) {
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = style.color;
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    let y = 2;
    if (name) {
      ctx.font = font(pm);
      ctx.fillText(name, w / 2, y);
      y += pm * 1.15 + gap;
    }
    if (entry.number) {
      ctx.font = font(pn);
      ctx.fillText(entry.number, w / 2, y);
    }
  }
  return { widthMm: w / c, heightMm: h / c };
}

/** The file name an entry is imported under. */
export function teamPieceName(e: TeamEntry): string {
  return `${e.name || "num"}_${e.number}.png`;
}

/** Letters and digits of any script, "-" and "." stay; every other character becomes "_". */
export function safeFileText(s: string): string {
  return Array.from(s, (ch) => (/[\p{L}\p{N}.-]/u.test(ch) ? ch : "_")).join("");
}
