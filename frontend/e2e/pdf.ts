// A small PDF written byte by byte for the browser tests: pages of a given size in millimetres,
// each with one filled rectangle, and a correct cross-reference table.

export function simplePdf(pages: { widthMm: number; heightMm: number; rgb?: [number, number, number] }[]): Buffer {
  const pt = (mm: number) => ((mm * 72) / 25.4).toFixed(2);
  const objects: string[] = [];
  const pageIds = pages.map((_, i) => 3 + i * 2);
  objects.push("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push(`<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pages.length} >>`);
  pages.forEach((p, i) => {
    const [r, g, b] = p.rgb ?? [0.9, 0.2, 0.2];
    const w = Number(pt(p.widthMm));
    const h = Number(pt(p.heightMm));
    const content = `${r} ${g} ${b} rg ${(w * 0.1).toFixed(2)} ${(h * 0.1).toFixed(2)} ${(w * 0.8).toFixed(2)} ${(h * 0.8).toFixed(2)} re f\n`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${pt(p.widthMm)} ${pt(p.heightMm)}] /Contents ${pageIds[i] + 1} 0 R /Resources << >> >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}endstream`);
  });
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}
