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

/**
 * The families a piece is drawn in when the chosen font is not on the machine: bold sans faces
 * that the Debian set-up installs ("Arial Black", the default, is not among them).
 */
export const TEAM_FALLBACK_FONTS = '"DejaVu Sans", "Liberation Sans", "Noto Sans", sans-serif';

const PROBE_TEXT = "mmmmmmmmmmlli10WQ@#";

/**
 * Whether the canvas draws `family` with a face of its own: a text measured in it (then a
 * generic family) differs in width from the generic family alone, for monospace or for serif.
 */
export function fontAvailable(ctx: CanvasRenderingContext2D, family: string): boolean {
  for (const generic of ["monospace", "serif"]) {
    ctx.font = `72px ${generic}`;
    const base = ctx.measureText(PROBE_TEXT).width;
    ctx.font = `72px "${family}", ${generic}`;
    if (ctx.measureText(PROBE_TEXT).width !== base) return true;
  }
  return false;
}

/** The canvas font of a text `px` high: the chosen family when the machine has it, else the bold fallback. */
export function teamFont(family: string, available: boolean, px: number): string {
  return available ? `${px}px "${family}", ${TEAM_FALLBACK_FONTS}` : `bold ${px}px ${TEAM_FALLBACK_FONTS}`;
}

/** Draws the entry (name in capitals above the number) and gives the piece's size in mm. */
export function renderTeamPiece(entry: TeamEntry, style: TeamStyle, canvas: HTMLCanvasElement, k: number): { widthMm: number; heightMm: number } {
  const c = PX_PER_MM * k;
  const pn = style.numberHeightMm * c;
  const pm = style.nameHeightMm * c;
  const gap = GAP_MM * c;
  const name = entry.name.toUpperCase();
  const ctx = canvas.getContext("2d");
  // quotes and backslashes would end the family's name inside the font text
  const family = style.font.replace(/["\\]/g, "").trim();
  const available = ctx !== null && family !== "" && fontAvailable(ctx, family);
  const font = (px: number) => teamFont(family, available, px);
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
